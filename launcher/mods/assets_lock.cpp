#include "launcher/mods/assets_lock.h"

#include <QFile>
#include <QObject>

#include <sys/stat.h>

namespace mods {

namespace {

// Whether path still leads to the folder held open (the user's link at the root followed).
bool StillThere(const QString& path, const files::Folder& root) {
    struct stat named, held;
    return ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
           ::fstat(root.fd(), &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

}  // namespace

HeldAssets HeldAssets::Attempt(const QString& assets, bool wait, bool* busy, QString* error) {
    *busy = false;
    // A folder put in place while this one waited (a new extraction) is the one to change: the
    // lock is taken again there.
    for (;;) {
        HeldAssets held;
        held.path_ = assets;
        held.root_ = files::Folder::OpenRoot(assets, error);
        if (!held.root_.valid()) return {};
        files::FolderLock::Outcome outcome;
        held.lock_ = files::FolderLock::Take(held.root_, wait, &outcome, error);
        if (outcome == files::FolderLock::Outcome::kBusy) *busy = true;
        if (!held.held()) return {};
        if (StillThere(assets, held.root_)) return held;
    }
}

HeldAssets HeldAssets::Take(const QString& assets, const std::function<bool()>& waiting,
                            QString* error, bool* stopped) {
    if (stopped) *stopped = false;
    bool busy = false;
    for (;;) {
        HeldAssets held = Attempt(assets, !waiting, &busy, error);
        if (!busy) return held;
        if (!waiting()) {
            if (stopped) *stopped = true;
            if (error) *error = WaitStoppedText(assets);
            return {};
        }
    }
}

HeldAssets HeldAssets::TryTake(const QString& assets, bool* busy, QString* error) {
    return Attempt(assets, false, busy, error);
}

QString BusyText(const QString& assets) {
    return QObject::tr("Another launcher is changing the game's files in %1. Waiting for it to "
                       "finish…")
        .arg(assets);
}

QString WaitStoppedText(const QString& assets) {
    return QObject::tr("Stopped waiting for the other launcher to finish with %1. Nothing was "
                       "changed.")
        .arg(assets);
}

}  // namespace mods
