#include "launcher/setup/folders/install.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/io/move.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/io/write.h"
#include "launcher/settings/ini.h"

namespace install {

namespace {

constexpr char kKitKey[] = "game/kit";
constexpr char kPortableText[] =
    "This file keeps the game's settings, saves, logs and caches in this folder.\n";

}  // namespace

QString Root() {
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (!appimage.isEmpty()) return QFileInfo(appimage).absolutePath();
    return QCoreApplication::applicationDirPath();
}

QString IniFile() { return Root() + "/launcher.ini"; }
QString GameDir() { return Root() + "/game"; }
QString Assets() { return GameDir() + "/assets"; }
QString ModsDir() { return Root() + "/mods"; }
QString WorkDir() { return Root() + "/build"; }
QString GameExe() { return GameDir() + "/Game"; }
QString CompilerDir() { return WorkDir() + "/toolchain/linux-linux"; }

QString FindShipped(const QString& exe_dir, const QString& app_dir, const QString& name) {
    QStringList candidates{exe_dir + "/" + name};
    if (!app_dir.isEmpty()) {
        candidates << app_dir + "/usr/share/varrow-launcher/" + name
                   << app_dir + "/usr/share/doc/varrow-launcher/" + name;
    }
    candidates << exe_dir + "/../share/varrow-launcher/" + name
               << exe_dir + "/../share/doc/varrow-launcher/" + name;
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return {};
}

QString Shipped(const QString& name) {
    return FindShipped(QCoreApplication::applicationDirPath(), qEnvironmentVariable("APPDIR"), name);
}

QString SetupTool() {
    const QString shipped = Shipped("setup-linux");
    return shipped.isEmpty() ? Root() + "/setup-linux" : shipped;
}

QString LicensesDir() { return Shipped("licenses"); }

bool GameBuilt() { return QFileInfo(GameExe()).isFile(); }

bool GamescopeSession() {
    return qEnvironmentVariableIsSet("GAMESCOPE_WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains("gamescope", Qt::CaseInsensitive);
}

qint64 FolderSize(const QString& dir) {
    // Without FollowSymlinks the iterator does not descend through linked folders, and
    // NoSymLinks keeps linked files out of the listing.
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (info.isFile() && !info.isSymLink()) total += info.size();
    }
    return total;
}

void MakePortable() {
    // Failures stay silent: without the marker the game simply uses the per-user folders.
    if (!QDir().mkpath(GameDir())) return;
    QString ignored;
    const files::Folder game =
        files::Folder::OpenRoot(QFileInfo(GameDir()).canonicalFilePath(), &ignored);
    if (!game.valid()) return;
    const QByteArray name = "portable.txt";
    files::Kind kind = files::Kind::kMissing;
    if (!files::Look(game, name, &kind, &ignored) || kind != files::Kind::kMissing) return;
    // Written whole beside the name, then moved there only while nothing stands at it: an
    // existing file is never rewritten, and a link that appears there meanwhile is neither
    // written through nor replaced.
    const QByteArray staged = name + ".launcher-new";
    if (!files::WriteFile(game, staged, kPortableText, &ignored)) return;
    if (!files::Move(game, staged, game, name, files::Replace::kNo, &ignored))
        files::RemoveEntry(game, staged, &ignored);
}

QString HashFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    // Streamed in blocks: the setup tool is large and need not sit in memory whole. A read
    // error gives no digest rather than the digest of part of the file.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0) return {};
        if (got == 0) break;
        hash.addData(QByteArrayView(block.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString KitId() {
    static const QString kit = HashFile(SetupTool());
    return kit;
}

void MarkKitBuilt() {
    const QString kit = KitId();
    if (!kit.isEmpty()) ini::Write(kKitKey, kit);
}

bool StampDiffers(const QString& kit) {
    if (kit.isEmpty()) return false;
    return ini::Read(kKitKey).toString() != kit;
}

bool KitChanged() { return GameBuilt() && StampDiffers(KitId()); }

}  // namespace install
