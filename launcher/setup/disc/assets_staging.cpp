#include "launcher/setup/disc/assets_staging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include "launcher/files/open/folder.h"
#include "launcher/files/open/new_folder.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/io/swap.h"
#include "launcher/setup/folders/install.h"

namespace install {

namespace {

files::Folder OpenGameFolder(QString* error) {
    QDir().mkpath(GameDir());  // an open that fails then says why
    return files::Folder::OpenRoot(QFileInfo(GameDir()).canonicalFilePath(), error);
}

QByteArray Name(const QString& path) { return QFile::encodeName(QFileInfo(path).fileName()); }

}  // namespace

QString AssetsStaging() { return Assets() + ".part"; }

bool RemoveAssetsStaging(QString* error) {
    const files::Folder game = OpenGameFolder(error);
    return game.valid() && files::RemoveTree(game, Name(AssetsStaging()), error);
}

files::Folder MakeAssetsStaging(QString* error) {
    const files::Folder game = OpenGameFolder(error);
    if (!game.valid() || !files::RemoveTree(game, Name(AssetsStaging()), error)) return {};
    // Made by this call: nothing that stood or appears at the name is written into.
    const files::Folder made = files::MakeNewFolder(game, Name(AssetsStaging()), error);
    if (!made.valid()) return {};
    return files::Folder::Adopt(::fcntl(made.fd(), F_DUPFD_CLOEXEC, 0), AssetsStaging());
}

bool SwapInAssets(QString* error, QString* leftover) {
    const files::Folder game = OpenGameFolder(error);
    return game.valid() && files::SwapIn(game, Name(AssetsStaging()), Name(Assets()),
                                         Name(Assets() + ".old"), error, leftover);
}

}  // namespace install
