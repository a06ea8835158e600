#pragma once
// One change at a time to an assets folder. Every flow that changes the game's extracted files
// (a mods sync with the cache clear after it, the decensor swap, the extraction's swap) holds
// the lock of the assets folder itself while it works, so two launchers, or two flows of one
// launcher, never move the same originals at once. The lock is on the folder the flow holds
// open, not on an entry inside it: no other process can take it away by removing or replacing
// a file.

#include <QString>

#include <functional>

#include "launcher/files/open/folder.h"
#include "launcher/files/lock.h"

namespace mods {

// The name of the lock file that earlier versions kept beside the state folder. Nothing is
// locked there any more; whatever stands at the name is no game file and is left as it is.
inline constexpr char kLockName[] = ".launcher-mods.lock";

// The assets folder opened once, with its lock taken: the folder its path led to when the lock
// was taken, so a flow that waited while another put a new assets folder in place works on the
// new one.
class HeldAssets {
public:
    HeldAssets() = default;

    // Waits until the lock is free. waiting, when set, is called whenever another holds it: it
    // lets the user see why nothing moves, offers a way out, and returns once the next try is
    // due: true to try again, false to stop waiting. Stopped, the result is not held() with
    // *stopped set (when given) and *error saying that nothing was changed. Without waiting the
    // call blocks in the kernel. Not held() with *error when the folder cannot be opened or
    // locked.
    static HeldAssets Take(const QString& assets, const std::function<bool()>& waiting,
                           QString* error, bool* stopped = nullptr);

    // One try: not held(), with *busy set, while another holds the lock.
    static HeldAssets TryTake(const QString& assets, bool* busy, QString* error);

    bool held() const { return lock_.held(); }
    const files::Folder& root() const { return root_; }
    const QString& path() const { return path_; }

private:
    static HeldAssets Attempt(const QString& assets, bool wait, bool* busy, QString* error);

    QString path_;
    files::Folder root_;
    files::FolderLock lock_;
};

// The message for a flow that found another one working on the assets folder.
QString BusyText(const QString& assets);

// The message for a flow whose user stopped that wait.
QString WaitStoppedText(const QString& assets);

}  // namespace mods
