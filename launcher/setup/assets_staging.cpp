/*
 * Removes the assets staging folder ("<assets>.part") or swaps it in for the assets, working
 * through an open descriptor on the game folder rather than by full path. Each call opens the game
 * folder afresh, making it first if missing, and passes only bare entry names below it.
 */
#include "launcher/setup/assets_staging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "launcher/files/folder.h"
#include "launcher/files/remove.h"
#include "launcher/files/swap.h"
#include "launcher/setup/install.h"

namespace install {

namespace {

files::Folder OpenGameFolder(QString* error) {
    QDir().mkpath(GameDir());  // an open that fails then says why
    return files::Folder::OpenRoot(QFileInfo(GameDir()).canonicalFilePath(), error);
}

// Keeps only the last name of path, in the file system's encoding, because every entry is named
// relative to the opened game folder.
QByteArray Name(const QString& path) { return QFile::encodeName(QFileInfo(path).fileName()); }

}  // namespace

QString AssetsStaging() { return Assets() + ".part"; }

bool RemoveAssetsStaging(QString* error) {
    const files::Folder game = OpenGameFolder(error);
    return game.valid() && files::RemoveTree(game, Name(AssetsStaging()), error);
}

bool SwapInAssets(QString* error, QString* leftover) {
    const files::Folder game = OpenGameFolder(error);
    return game.valid() && files::SwapIn(game, Name(AssetsStaging()), Name(Assets()),
                                         Name(Assets() + ".old"), error, leftover);
}

}  // namespace install
