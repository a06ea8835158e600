#pragma once
// An exclusive lock on a file in an open folder, held by flock(2) while the object lives. The
// kernel releases it when its descriptor closes, however the process ends, so a lock left by a
// launcher that was killed is free again by itself. The holder removes the file as it lets go,
// so the folder keeps no trace; a taker that finds its locked file no longer at the name (the
// holder before it removed it) takes the lock again on the file that stands there now.

#include <QByteArray>
#include <QString>

#include <utility>

#include "launcher/files/open/folder.h"

namespace files {

class FileLock {
public:
    // What an attempt came to.
    enum class Outcome { kHeld, kBusy, kFailed };

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Opens the regular file name in folder (made when missing, never through a link) and takes
    // its lock. With wait set it blocks until the lock is free; without, *outcome is kBusy at
    // once while another holds it. kFailed carries the reason in *error.
    static FileLock Take(const Folder& folder, const QByteArray& name, bool wait,
                         Outcome* outcome, QString* error);

    bool held() const { return fd_ >= 0; }

private:
    FileLock(int folder, int fd, QByteArray name) : folder_(folder), fd_(fd), name_(std::move(name)) {}
    // Lets go: the unlocked file is removed when it still stands at the name.
    void Release();
    // Closes without removing anything (a file not taken, or not ours).
    void Forget();

    int folder_ = -1;  // a descriptor of the folder, for the removal
    int fd_ = -1;
    QByteArray name_;
};

}  // namespace files
