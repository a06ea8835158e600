#include "launcher/setup/work_folder.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "launcher/setup/install.h"

namespace install {

namespace {

// The note ends at the first empty line; the list of entries follows, one a line.
constexpr char kMarkerNote[] =
    "VarrowLauncher made this folder for the compiler and the setup tool's build files. "
    "\"Remove compiler\" on the launcher's Launcher tab removes the compiler folder and what is "
    "listed below, which the launcher and the setup tool put here; files you add stay.\n";

bool Present(const QFileInfo& info) { return info.exists() || info.isSymLink(); }

bool RealFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

bool RemovePath(const QString& path) {
    if (RealFolder(path)) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// The compiler folders and the marker are the launcher's by name, so they are not listed.
bool KnownByName(const QString& relative) {
    const QString compiler = QDir(WorkDir()).relativeFilePath(CompilerDir());
    for (const QString& own : {compiler + "/", compiler + ".new/"}) {
        if ((relative + "/").startsWith(own)) return true;
    }
    return relative == QFileInfo(WorkMarker()).fileName();
}

// A listed entry is used only when it names a place inside the work folder reached through
// real folders: a hand-edited list ("../x") or a folder the user swapped for a link must not
// lead a removal outside.
QString ListedPath(const QString& entry) {
    const QString relative = entry.endsWith('/') ? entry.chopped(1) : entry;
    const QStringList parts = relative.split('/');
    QString path = WorkDir();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty() || parts[i] == "." || parts[i] == "..") return {};
        if (!RealFolder(path)) return {};
        path += "/" + parts[i];
    }
    return path;
}

QStringList ReadList() {
    QFile marker(WorkMarker());
    if (!marker.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(marker.readAll());
    const qsizetype list = text.indexOf("\n\n");
    if (list < 0) return {};  // a marker of an older launcher holds the note alone
    return text.mid(list + 2).split('\n', Qt::SkipEmptyParts);
}

void WriteList(QStringList entries) {
    entries.sort();
    QByteArray text = kMarkerNote;
    text += "\n";
    for (const QString& entry : entries) text += entry.toUtf8() + "\n";
    QSaveFile marker(WorkMarker());
    if (!marker.open(QIODevice::WriteOnly)) return;  // the list then stays as it was
    marker.write(text);
    marker.commit();
}

void Collect(const QString& folder, const QString& prefix, WorkEntries& entries) {
    const QFileInfoList children = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& child : children) {
        const QString relative = prefix + child.fileName();
        if (KnownByName(relative)) continue;
        if (child.isDir() && !child.isSymLink()) {
            entries.insert(relative + "/");
            Collect(child.filePath(), relative + "/", entries);
        } else {
            entries.insert(relative);
        }
    }
}

qint64 PartBytes(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) return 0;
    if (info.isDir()) return FolderSize(path);
    return info.isFile() ? info.size() : 0;
}

}  // namespace

QString WorkMarker() { return WorkDir() + "/.varrow-launcher-work"; }

void ClaimWorkDir() {
    const QString work = WorkDir();
    if (Present(QFileInfo(work))) return;
    if (!QDir().mkpath(work)) return;  // the setup tool then reports what it cannot write
    WriteList({});
}

bool WorkClaimed() { return RealFolder(WorkDir()) && QFileInfo(WorkMarker()).isFile(); }

WorkEntries WorkContents() {
    WorkEntries entries;
    if (RealFolder(WorkDir())) Collect(WorkDir(), {}, entries);
    return entries;
}

void RecordWork(const WorkEntries& before) {
    if (!WorkClaimed()) return;
    WorkEntries listed;
    for (const QString& entry : ReadList()) {
        const QString path = ListedPath(entry);
        if (!path.isEmpty() && Present(QFileInfo(path))) listed.insert(entry);
    }
    const WorkEntries after = WorkContents();
    for (const QString& entry : after) {
        // A name with a line break cannot be listed; it is left in place.
        if (!before.contains(entry) && !entry.contains('\n') && !entry.contains('\r'))
            listed.insert(entry);
    }
    WriteList(listed.values());
}

QStringList WorkParts() {
    if (!RealFolder(WorkDir())) return {};
    QStringList parts;
    for (const QString& path : {CompilerDir(), CompilerDir() + ".new"}) {
        if (Present(QFileInfo(path))) parts << path;
    }
    if (!WorkClaimed()) return parts;
    for (const QString& entry : ReadList()) {
        if (entry.endsWith('/')) continue;  // folders go once they are empty
        const QString path = ListedPath(entry);
        if (!path.isEmpty() && Present(QFileInfo(path))) parts << path;
    }
    return parts;
}

qint64 WorkBytes() {
    qint64 total = 0;
    for (const QString& part : WorkParts()) total += PartBytes(part);
    return total;
}

bool RemoveWork() {
    bool ok = true;
    const bool claimed = WorkClaimed();
    for (const QString& part : WorkParts()) ok = RemovePath(part) && ok;
    if (claimed) {
        // The deepest folders first; rmdir removes only empty ones, so the user's files keep
        // theirs.
        QStringList folders;
        for (const QString& entry : ReadList()) {
            const QString path = entry.endsWith('/') ? ListedPath(entry) : QString();
            if (!path.isEmpty()) folders << path;
        }
        std::sort(folders.begin(), folders.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& folder : folders) QDir().rmdir(folder);
    }
    QDir().rmdir(QFileInfo(CompilerDir()).absolutePath());
    if (claimed) {
        RecordWork(WorkContents());  // keeps listing only what is left
        if (QDir(WorkDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot) ==
            QStringList{QFileInfo(WorkMarker()).fileName()})
            QFile::remove(WorkMarker());
    }
    QDir().rmdir(WorkDir());
    return ok;
}

}  // namespace install
