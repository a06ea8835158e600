#include "launcher/setup/disc/assets_staging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/open/new_folder.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/io/swap.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"

namespace install {

namespace {

files::Folder OpenGameFolder(QString* error) {
    QDir().mkpath(GameDir());  // an open that fails then says why
    return files::Folder::OpenRoot(QFileInfo(GameDir()).canonicalFilePath(), error);
}

QByteArray Name(const QString& path) { return QFile::encodeName(QFileInfo(path).fileName()); }

// Inside a linked assets folder: the staging folder, and the old entries while they are swapped.
constexpr char kLinkedStaging[] = ".launcher-extract";
constexpr char kLinkedAside[] = ".launcher-old";

QString SideStaging() { return Assets() + ".part"; }

// Whether the game folder's "assets" is a link (looked at, never followed).
bool AssetsLinked(const files::Folder& game, bool* linked, QString* error) {
    files::Kind kind = files::Kind::kMissing;
    if (!files::Look(game, Name(Assets()), &kind, error)) return false;
    *linked = kind == files::Kind::kLink;
    return true;
}

// The folder a linked assets folder leads to, followed once. One that leads nowhere is the
// user's files out of reach (a disc not plugged in): the extraction must not land elsewhere.
files::Folder OpenLinked(QString* error) {
    const QString unreachable = paths::UnreachableLink(Assets());
    if (!unreachable.isEmpty()) {
        if (error) {
            *error = unreachable + " " +
                     QCoreApplication::translate(
                         "install",
                         "Connect the disc it is on and try again, or remove the link to "
                         "extract into %1.")
                         .arg(QDir::toNativeSeparators(GameDir()));
        }
        return {};
    }
    return files::Folder::OpenRoot(Assets(), error);
}

}  // namespace

QString AssetsStaging() {
    return QFileInfo(Assets()).isSymLink() ? Assets() + "/" + kLinkedStaging : SideStaging();
}

bool RemoveAssetsStaging(QString* error) {
    const files::Folder game = OpenGameFolder(error);
    bool linked = false;
    if (!game.valid() || !files::RemoveTree(game, Name(SideStaging()), error) ||
        !AssetsLinked(game, &linked, error))
        return false;
    if (!linked) return true;
    // A link that leads nowhere now holds nothing this launcher could reach or remove.
    if (!paths::UnreachableLink(Assets()).isEmpty()) return true;
    const files::Folder assets = files::Folder::OpenRoot(Assets(), error);
    return assets.valid() && files::RemoveTree(assets, kLinkedStaging, error);
}

files::Folder MakeAssetsStaging(QString* error) {
    const files::Folder game = OpenGameFolder(error);
    bool linked = false;
    if (!game.valid() || !AssetsLinked(game, &linked, error)) return {};
    const files::Folder place = linked ? OpenLinked(error) : files::Folder();
    if (linked && !place.valid()) return {};
    const files::Folder& parent = linked ? place : game;
    const QByteArray name = linked ? QByteArray(kLinkedStaging) : Name(SideStaging());
    if (!files::RemoveTree(parent, name, error)) return {};
    // Made by this call: nothing that stood or appears at the name is written into.
    const files::Folder made = files::MakeNewFolder(parent, name, error);
    if (!made.valid()) return {};
    return files::Folder::Adopt(::fcntl(made.fd(), F_DUPFD_CLOEXEC, 0), parent.PathOf(name));
}

bool SwapInAssets(const QByteArray& keep, QString* error, QString* leftover) {
    const files::Folder game = OpenGameFolder(error);
    bool linked = false;
    if (!game.valid() || !AssetsLinked(game, &linked, error)) return false;
    if (!linked) {
        return files::SwapIn(game, Name(SideStaging()), Name(Assets()), Name(Assets() + ".old"),
                             error, leftover);
    }
    const files::Folder assets = OpenLinked(error);
    return assets.valid() &&
           files::SwapContents(assets, kLinkedStaging, kLinkedAside, keep, error, leftover);
}

}  // namespace install
