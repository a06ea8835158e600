#pragma once
// An exclusive lock on an open folder itself, held by flock(2) while the object lives. It is
// taken on a descriptor of the lock's own, opened anew on the same folder: no other process
// can remove or replace what is locked (the folder stays the same folder while it is open,
// whatever is renamed or deleted around it), and no copy of the folder's other descriptors
// keeps the lock after the object goes. The kernel releases it when that descriptor closes,
// however the process ends, so a lock left by a launcher that was killed is free again by
// itself. Two objects of one process exclude each other as two processes do.

#include <QString>

#include "launcher/files/open/folder.h"

namespace files {

class FolderLock {
public:
    // What an attempt came to.
    enum class Outcome { kHeld, kBusy, kFailed };

    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the lock of folder. With wait set it blocks until the lock is free; without,
    // *outcome is kBusy at once while another holds it. kFailed carries the reason in *error.
    static FolderLock Take(const Folder& folder, bool wait, Outcome* outcome, QString* error);

    bool held() const { return fd_ >= 0; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    void Release();

    int fd_ = -1;
};

}  // namespace files
