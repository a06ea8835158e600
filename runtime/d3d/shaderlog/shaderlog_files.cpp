#include "runtime/d3d/shaderlog/shaderlog_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/logx/logx.h"

namespace gpu::shaderlog {
namespace {

bool Regular(int fd, uint64_t* length) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *length = uint64_t(st.st_size);
    return true;
}

// The length fstat gave, up to the cap, is read into one buffer sized once: no growing copies
// and as few reads as the kernel allows.
Contents ReadFd(int fd) {
    Contents contents;
    if (!Regular(fd, &contents.length)) return {};
    contents.bytes.resize(size_t(std::min(contents.length, kReadCap)));
    size_t at = 0;
    while (at < contents.bytes.size()) {
        const ssize_t got =
            pread(fd, contents.bytes.data() + at, contents.bytes.size() - at, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the file shrank or cannot be read: what was read stands
        at += size_t(got);
    }
    contents.bytes.resize(at);
    return contents;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        length -= size_t(put);
    }
    return true;
}

bool SameFile(int fd, const std::filesystem::path& path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Contents ReadFile(const std::filesystem::path& path) {
    // Not blocking: a FIFO put where the file should be must not stall the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    Contents contents = ReadFd(fd);
    close(fd);
    return contents;
}

Writer::~Writer() { Close(); }

void Writer::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

Writer::Lock Writer::Take(const std::filesystem::path& path) {
    Close();
    path_ = path;
    stopped_ = false;
    // The file may be renamed over by its writer between the open and the lock; the lock only
    // counts when it is on the file that the path names afterwards.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0) return Lock::kFailed;
        uint64_t length;
        if (!Regular(fd, &length)) {
            close(fd);
            return Lock::kFailed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            return error == EWOULDBLOCK ? Lock::kBusy : Lock::kFailed;
        }
        if (SameFile(fd, path)) {
            fd_ = fd;
            length_ = length;
            return Lock::kTaken;
        }
        close(fd);
    }
    return Lock::kFailed;
}

Contents Writer::Read() const { return fd_ >= 0 ? ReadFd(fd_) : Contents{}; }

void Writer::Keep() {
    if (fd_ < 0) return;
    const off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        Close();
        return;
    }
    length_ = uint64_t(end);
}

bool Writer::Replace(const uint8_t* bytes, size_t length) {
    if (!ReplaceWith([&](int fd) { return WriteAll(fd, bytes, length); })) return false;
    length_ = length;
    return true;
}

bool Writer::ReplaceWith(const std::function<bool(int fd)>& write_body) {
    std::string name = path_.string() + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        Close();
        return false;
    }
    // Locked before it takes the file's name, so another program never finds it unlocked.
    const bool written = fchmod(fd, 0644) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         write_body(fd) && fsync(fd) == 0 &&
                         rename(name.c_str(), path_.c_str()) == 0;
    if (!written) {
        unlink(name.c_str());
        close(fd);
        Close();
        return false;
    }
    Close();  // releases the lock of the file it replaced
    fd_ = fd;
    return true;
}

void Writer::Append(const void* bytes, size_t length) {
    if (!Open()) return;
    if (length_ > kReadCap || length > kReadCap - length_) {
        stopped_ = true;
        logx::Write(1, "shaders: %s has reached its %llu MiB cap; nothing more is recorded in it",
                    path_.c_str(), static_cast<unsigned long long>(kReadCap >> 20));
        return;
    }
    ssize_t put;
    do {
        put = write(fd_, bytes, length);
    } while (put < 0 && errno == EINTR);
    if (put > 0) length_ += uint64_t(put);
    if (put == ssize_t(length)) return;
    stopped_ = true;
    if (put < 0)
        logx::Write(2, "shaders: writing %s failed (%s); nothing more is recorded in it",
                    path_.c_str(), std::strerror(errno));
    else
        logx::Write(2, "shaders: only %zd of %zu bytes reached %s; nothing more is recorded in it",
                    put, length, path_.c_str());
}

}  // namespace gpu::shaderlog
