#pragma once
// A page of memory whose first read stops the reading thread until the test fills the page,
// built on userfaultfd(2). Handed to write(2) as the bytes to write, it holds that write inside
// the kernel for as long as the test wants, and the test learns when the write has got there.
// Needs the right to handle kernel faults (root, or vm.unprivileged_userfaultfd=1); Error()
// says why not when it is missing.

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class HeldPage {
public:
    HeldPage() : size_(size_t(::sysconf(_SC_PAGESIZE))) { error_ = Set(); }
    ~HeldPage() {
        // Closing the descriptor lets a thread still waiting on the page go on with a zero page.
        if (fd_ >= 0) ::close(fd_);
        if (page_ != nullptr) ::munmap(page_, size_);
    }
    HeldPage(const HeldPage&) = delete;
    HeldPage& operator=(const HeldPage&) = delete;

    const std::string& Error() const { return error_; }
    const char* Data() const { return page_; }

    // True once a thread has tried to read the page, within timeout_ms.
    bool WaitForReader(int timeout_ms) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) != 1) return false;
        uffd_msg message{};
        return ::read(fd_, &message, sizeof message) == ssize_t(sizeof message) &&
               message.event == UFFD_EVENT_PAGEFAULT;
    }

    // Gives the page its bytes and lets the waiting reader go on.
    bool Fill(const std::string& bytes) {
        std::vector<char> source(size_ * 2);
        const size_t misalignment = reinterpret_cast<uintptr_t>(source.data()) % size_;
        char* aligned = source.data() + (size_ - misalignment);
        std::memcpy(aligned, bytes.data(), std::min(bytes.size(), size_));
        uffdio_copy copy{};
        copy.dst = reinterpret_cast<uintptr_t>(page_);
        copy.src = reinterpret_cast<uintptr_t>(aligned);
        copy.len = size_;
        return ::ioctl(fd_, UFFDIO_COPY, &copy) == 0;
    }

private:
    // Empty when the page is registered, else the step that failed and why.
    std::string Set() {
        fd_ = int(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
        if (fd_ < 0) return Failed("userfaultfd");
        uffdio_api api{};
        api.api = UFFD_API;
        if (::ioctl(fd_, UFFDIO_API, &api) != 0) return Failed("UFFDIO_API");
        void* page = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        if (page == MAP_FAILED) return Failed("mmap");
        page_ = static_cast<char*>(page);
        uffdio_register range{};
        range.range.start = reinterpret_cast<uintptr_t>(page_);
        range.range.len = size_;
        range.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (::ioctl(fd_, UFFDIO_REGISTER, &range) != 0) return Failed("UFFDIO_REGISTER");
        return {};
    }
    static std::string Failed(const char* step) {
        return std::string(step) + ": " + std::strerror(errno);
    }

    size_t size_;
    int fd_ = -1;
    char* page_ = nullptr;
    std::string error_;
};
