#include "launcher/setup/work_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "launcher/setup/install.h"

namespace install {

namespace {

constexpr char kMarkerText[] =
    "VarrowLauncher made this folder for the compiler and the setup tool's build files. "
    "\"Remove compiler\" on the launcher's Launcher tab deletes the whole folder.\n";

bool RemovePath(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

}  // namespace

QString WorkMarker() { return WorkDir() + "/.varrow-launcher-work"; }

void ClaimWorkDir() {
    const QString work = WorkDir();
    if (QFileInfo::exists(work) || QFileInfo(work).isSymLink()) return;
    if (!QDir().mkpath(work)) return;  // the setup tool then reports what it cannot write
    QSaveFile marker(WorkMarker());
    if (marker.open(QIODevice::WriteOnly)) {
        marker.write(kMarkerText);
        marker.commit();
    }
}

QStringList WorkParts() {
    const QFileInfo work(WorkDir());
    if (!work.isDir() || work.isSymLink()) return {};
    if (QFileInfo(WorkMarker()).isFile()) return {WorkDir()};
    QStringList parts;
    for (const QString& path : {CompilerDir(), CompilerDir() + ".new"}) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) parts << path;
    }
    return parts;
}

qint64 WorkBytes() {
    qint64 total = 0;
    for (const QString& part : WorkParts()) total += FolderSize(part);
    return total;
}

bool RemoveWork() {
    bool ok = true;
    for (const QString& part : WorkParts()) ok = RemovePath(part) && ok;
    // rmdir removes only empty folders: the user's own files keep theirs.
    QDir().rmdir(QFileInfo(CompilerDir()).absolutePath());
    QDir().rmdir(WorkDir());
    return ok;
}

}  // namespace install
