#include "launcher/setup/folders/work_folder.h"

#include <algorithm>
#include <optional>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QObject>
#include <QtDebug>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/open/new_folder.h"
#include "launcher/files/io/read.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/tree/walk.h"
#include "launcher/files/io/write.h"
#include "launcher/setup/folders/install.h"

namespace install {

namespace {

// The note ends at the first empty line; the list of entries follows, one a line.
constexpr char kMarkerNote[] =
    "VarrowLauncher made this folder for the compiler and the setup tool's build files. "
    "\"Remove compiler\" on the launcher's Launcher tab removes the compiler folder and what is "
    "listed below, which the launcher and the setup tool put here; files you add stay.\n";
// A list longer than this is not one the launcher wrote.
constexpr qint64 kMarkerLimit = 64 << 20;

QByteArray MarkerName() { return QFile::encodeName(QFileInfo(WorkMarker()).fileName()); }

// The compiler folder's place below the work folder: its parent folder and its name.
struct CompilerPlace {
    QByteArray parent;  // "toolchain"
    QByteArray name;    // "linux-linux"
    QByteArray staging() const { return name + ".new"; }
};

CompilerPlace Compiler() {
    const QByteArray relative = QFile::encodeName(QDir(WorkDir()).relativeFilePath(CompilerDir()));
    const qsizetype slash = relative.lastIndexOf('/');
    return {relative.left(slash), relative.mid(slash + 1)};
}

// Each message once per run of the launcher: the compiler line asks again at every refresh.
void WarnOnce(const QString& message) {
    static QMutex lock;
    static QSet<QString> said;
    const QMutexLocker locker(&lock);
    if (said.contains(message)) return;
    said.insert(message);
    qWarning().noquote() << message;
}

// The install folder and the work folder in it, both open. The install folder is followed to
// wherever the user keeps it, and so is a link the user made at the work folder's name (a
// "build" moved to another disc): each is resolved once, here. Below them nothing is followed;
// a work folder that is a file, or a link that leads nowhere, leaves work invalid.
struct Opened {
    files::Folder root;
    files::Folder work;
};

Opened OpenWork() {
    Opened opened;
    const QFileInfo work(WorkDir());
    const QString root = QFileInfo(work.path()).canonicalFilePath();
    if (root.isEmpty()) return opened;
    QString error;
    opened.root = files::Folder::OpenRoot(root, &error);
    if (!opened.root.valid()) {
        WarnOnce(error);
        return opened;
    }
    const QByteArray name = QFile::encodeName(work.fileName());
    files::Kind kind = files::Kind::kMissing;
    if (!files::Look(opened.root, name, &kind, &error)) {
        WarnOnce(error);
        return opened;
    }
    if (kind == files::Kind::kMissing) return opened;
    opened.work = kind == files::Kind::kLink
                      ? files::Folder::OpenRoot(opened.root.PathOf(name), &error)
                      : opened.root.Open(name, &error);
    if (!opened.work.valid())
        WarnOnce(error + " " + QObject::tr("Nothing in it is the launcher's; it is left alone."));
    return opened;
}

// The entries the marker lists, or nothing when the folder is not the launcher's: no marker, or
// a marker that is not a regular file (a link, a folder), which is refused and never followed.
std::optional<QList<QByteArray>> ReadList(const files::Folder& work) {
    QByteArray text;
    QString error;
    bool missing = false;
    if (!files::ReadFile(work, MarkerName(), kMarkerLimit, &text, &error, &missing)) {
        if (!missing)
            WarnOnce(error + " " + QObject::tr("The folder is not taken as the launcher's."));
        return std::nullopt;
    }
    QList<QByteArray> entries;
    const qsizetype list = text.indexOf("\n\n");
    if (list < 0) return entries;  // a marker of an older launcher holds the note alone
    for (const QByteArray& entry : text.mid(list + 2).split('\n'))
        if (!entry.isEmpty()) entries.append(entry);
    return entries;
}

// Written beside the marker and renamed over it through the folder's descriptor.
void WriteList(const files::Folder& work, QList<QByteArray> entries) {
    std::sort(entries.begin(), entries.end());
    QByteArray text = kMarkerNote;
    text += "\n";
    for (const QByteArray& entry : entries) text += entry + "\n";
    QString error;
    if (!files::WriteFile(work, MarkerName(), text, &error)) WarnOnce(error);
}

// A listed entry: its folder's path below the work folder, its name, and whether it was listed
// as a folder (a trailing "/"). A hand-edited list ("../x", "/x") gives nothing.
struct Listed {
    QByteArray folder;
    QByteArray name;
    bool is_folder = false;
};

std::optional<Listed> Split(const QByteArray& entry) {
    Listed listed;
    listed.is_folder = entry.endsWith('/');
    const QByteArray relative = listed.is_folder ? entry.chopped(1) : entry;
    const QList<QByteArray> parts = relative.split('/');
    for (const QByteArray& part : parts)
        if (part.isEmpty() || part == "." || part == "..") return std::nullopt;
    listed.name = parts.last();
    listed.folder = parts.mid(0, parts.size() - 1).join('/');
    return listed;
}

// Calls act with the open folder that holds a listed entry; a folder on the way that is a link
// (or anything but a folder) is not entered, and act is not called.
template <typename Act>
void AtListed(const files::Folder& work, const Listed& listed, Act act) {
    if (listed.folder.isEmpty()) {
        act(work);
        return;
    }
    QString error;
    const files::Folder parent = work.Open(listed.folder, &error);
    if (parent.valid()) act(parent);
}

files::Kind KindAt(const files::Folder& folder, const QByteArray& name, qint64* size = nullptr) {
    files::Kind kind = files::Kind::kMissing;
    struct stat info {};
    QString error;
    if (!files::Look(folder, name, &kind, &error, &info)) return files::Kind::kMissing;
    if (size) *size = kind == files::Kind::kFile ? qint64(info.st_size) : 0;
    return kind;
}

bool IsCompiler(const QByteArray& relative) {
    const CompilerPlace compiler = Compiler();
    return relative == compiler.parent + "/" + compiler.name ||
           relative == compiler.parent + "/" + compiler.staging();
}

// What the work folder holds outside the compiler folders and the marker, walked through
// descriptors: a link is listed as a file and never entered. A name that a line of the list
// cannot hold (a line break) is left out, and so left in place.
WorkEntries Contents(const files::Folder& work) {
    WorkEntries entries;
    const QByteArray marker = MarkerName();
    QString error;
    files::Walk(
        work,
        [&](const files::WalkEntry& entry) {
            if (entry.relative == marker || IsCompiler(entry.relative)) return false;
            if (entry.relative.contains('\n') || entry.relative.contains('\r')) return false;
            if (entry.kind == files::Kind::kFolder) {
                entries.insert(entry.relative + "/");
                return true;
            }
            entries.insert(entry.relative);
            return false;
        },
        &error);
    return entries;
}

// The listed entries that still stand in the folder (in any form).
QList<QByteArray> StillThere(const files::Folder& work, const QList<QByteArray>& entries) {
    QList<QByteArray> left;
    for (const QByteArray& entry : entries) {
        const std::optional<Listed> listed = Split(entry);
        if (!listed) continue;
        AtListed(work, *listed, [&](const files::Folder& parent) {
            if (KindAt(parent, listed->name) != files::Kind::kMissing) left.append(entry);
        });
    }
    return left;
}

// Sums the regular files below an open folder, links neither followed nor counted.
qint64 TreeBytes(const files::Folder& folder) {
    qint64 total = 0;
    QString error;
    files::Walk(
        folder,
        [&](const files::WalkEntry& entry) {
            if (entry.kind == files::Kind::kFile) {
                qint64 size = 0;
                KindAt(entry.parent, entry.name, &size);
                total += size;
            }
            return entry.kind == files::Kind::kFolder;
        },
        &error);
    return total;
}

// Calls visit(path, bytes) for each part of the work folder that is the launcher's and exists:
// the compiler folder and its staging folder, and in a claimed folder the files its marker
// lists (an entry listed as a file that is now a folder is none of them).
template <typename Visit>
void EachPart(const files::Folder& work, Visit visit) {
    const CompilerPlace compiler = Compiler();
    QString error;
    const files::Folder parent = work.Open(compiler.parent, &error);
    if (parent.valid()) {
        for (const QByteArray& name : {compiler.name, compiler.staging()}) {
            const files::Kind kind = KindAt(parent, name);
            if (kind == files::Kind::kMissing) continue;
            qint64 bytes = 0;
            if (kind == files::Kind::kFolder) {
                const files::Folder inner = parent.Open(name, &error);
                if (inner.valid()) bytes = TreeBytes(inner);
            }
            visit(WorkDir() + "/" + QFile::decodeName(compiler.parent + "/" + name), bytes);
        }
    }
    const std::optional<QList<QByteArray>> entries = ReadList(work);
    if (!entries) return;
    for (const QByteArray& entry : *entries) {
        const std::optional<Listed> listed = Split(entry);
        if (!listed || listed->is_folder) continue;  // folders go once they are empty
        AtListed(work, *listed, [&](const files::Folder& folder) {
            qint64 bytes = 0;
            const files::Kind kind = KindAt(folder, listed->name, &bytes);
            if (kind != files::Kind::kMissing && kind != files::Kind::kFolder)
                visit(WorkDir() + "/" + QFile::decodeName(entry), bytes);
        });
    }
}

}  // namespace

QString WorkMarker() { return WorkDir() + "/.varrow-launcher-work"; }

void ClaimWorkDir() {
    const QFileInfo work(WorkDir());
    if (!QDir().mkpath(work.path())) return;  // the setup tool then reports what it cannot write
    QString error;
    const files::Folder root =
        files::Folder::OpenRoot(QFileInfo(work.path()).canonicalFilePath(), &error);
    if (!root.valid()) {
        WarnOnce(error);
        return;
    }
    // Only a folder this call makes is the launcher's: one that stands there already, or
    // appears meanwhile, is not claimed.
    bool existed = false;
    const files::Folder made =
        files::MakeNewFolder(root, QFile::encodeName(work.fileName()), &error, &existed);
    if (!made.valid()) {
        if (!existed) WarnOnce(error);
        return;
    }
    WriteList(made, {});
}

files::Folder OpenWorkFolder(QString* error) {
    const QFileInfo work(WorkDir());
    if (!QDir().mkpath(work.path())) {
        if (error) *error = QObject::tr("Could not make the folder %1").arg(work.path());
        return {};
    }
    const files::Folder root =
        files::Folder::OpenRoot(QFileInfo(work.path()).canonicalFilePath(), error);
    if (!root.valid()) return {};
    const QByteArray name = QFile::encodeName(work.fileName());
    files::Kind kind = files::Kind::kMissing;
    if (!files::Look(root, name, &kind, error)) return {};
    if (kind == files::Kind::kLink) return files::Folder::OpenRoot(root.PathOf(name), error);
    return root.Make(name, error);
}

bool WorkClaimed() {
    const Opened opened = OpenWork();
    return opened.work.valid() && ReadList(opened.work).has_value();
}

WorkEntries WorkContents() {
    const Opened opened = OpenWork();
    if (!opened.work.valid()) return {};
    return Contents(opened.work);
}

void RecordWork(const WorkEntries& before) {
    const Opened opened = OpenWork();
    if (!opened.work.valid()) return;
    const std::optional<QList<QByteArray>> entries = ReadList(opened.work);
    if (!entries) return;
    QList<QByteArray> listed = StillThere(opened.work, *entries);
    for (const QByteArray& entry : Contents(opened.work))
        if (!before.contains(entry) && !listed.contains(entry)) listed.append(entry);
    WriteList(opened.work, listed);
}

QStringList WorkParts() {
    const Opened opened = OpenWork();
    if (!opened.work.valid()) return {};
    QStringList parts;
    EachPart(opened.work, [&](const QString& path, qint64) { parts << path; });
    return parts;
}

qint64 WorkBytes() {
    const Opened opened = OpenWork();
    if (!opened.work.valid()) return 0;
    qint64 total = 0;
    EachPart(opened.work, [&](const QString&, qint64 bytes) { total += bytes; });
    return total;
}

bool RemoveWork() {
    const Opened opened = OpenWork();
    if (!opened.work.valid()) return true;  // nothing there is the launcher's
    const files::Folder& work = opened.work;
    bool ok = true;
    QString error;
    const auto failed = [&](const QString& message) {
        WarnOnce(message);
        ok = false;
    };

    // The compiler folders, known by name. Their parent is entered only when it is a real
    // folder; in either of their places a link is removed as a link.
    const CompilerPlace compiler = Compiler();
    {
        const files::Folder parent = work.Open(compiler.parent, &error);
        if (parent.valid()) {
            for (const QByteArray& name : {compiler.name, compiler.staging()})
                if (!files::RemoveTree(parent, name, &error)) failed(error);
        } else if (KindAt(work, compiler.parent) == files::Kind::kLink) {
            WarnOnce(error);
        }
    }

    const std::optional<QList<QByteArray>> entries = ReadList(work);
    if (entries) {
        // Files first; an entry listed as a file that is now a folder is not the launcher's
        // (unlinkat refuses a folder, also one that took the name a moment ago).
        QList<Listed> folders;
        for (const QByteArray& entry : *entries) {
            const std::optional<Listed> listed = Split(entry);
            if (!listed) continue;
            if (listed->is_folder) {
                folders.append(*listed);
                continue;
            }
            AtListed(work, *listed, [&](const files::Folder& parent) {
                if (KindAt(parent, listed->name) == files::Kind::kFolder) return;
                if (!files::RemoveEntry(parent, listed->name, &error)) failed(error);
            });
        }
        // The deepest folders first; only empty ones go, so the user's files keep theirs.
        std::sort(folders.begin(), folders.end(), [](const Listed& a, const Listed& b) {
            return a.folder.count('/') + !a.folder.isEmpty() >
                   b.folder.count('/') + !b.folder.isEmpty();
        });
        for (const Listed& listed : folders) {
            AtListed(work, listed, [&](const files::Folder& parent) {
                files::RemoveEmptyFolder(parent, listed.name, &error);
            });
        }
    }
    files::RemoveEmptyFolder(work, compiler.parent, &error);

    if (entries) {
        WriteList(work, StillThere(work, *entries));  // keeps listing only what is left
        QList<QByteArray> left;
        files::List(work, [&](const QByteArray& name, files::Kind) { left.append(name); }, &error);
        if (left == QList<QByteArray>{MarkerName()}) files::RemoveEntry(work, MarkerName(), &error);
    }
    files::RemoveEmptyFolder(opened.root, QFile::encodeName(QFileInfo(WorkDir()).fileName()),
                             &error);
    return ok;
}

}  // namespace install
