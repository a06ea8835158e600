#pragma once
// File handling of the shader record: bounded reads, an exclusive lock per file so that only one
// game program writes the cache folder's record at a time, rewrites under a temporary name, and
// appends that stop at the first failed write.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gpu::shaderlog {

// Neither file is read past this length nor made longer than it: opening a record costs at most
// this much reading and memory whatever the file's length, and a record past it would never be
// loaded, so it is not written either.
constexpr uint64_t kReadCap = 64ull << 20;

// A file's first bytes (up to kReadCap) and its length. A missing file,
// one that is not a regular file and one that cannot be read all read as empty.
struct Contents {
    std::vector<uint8_t> bytes;
    uint64_t length = 0;
};

// A record file held for writing: locked, and appended to.
class Writer {
public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    enum class Lock { kTaken, kBusy, kFailed };
    // Opens (creating it when missing) and exclusively locks the file without waiting. kBusy
    // when another process holds it, kFailed when it cannot be opened or is not a regular file.
    Lock Take(const std::filesystem::path& path);
    // The locked file's contents.
    Contents Read() const;
    // Appends from here on to the file as it is.
    void Keep();
    // Keeps the file and its lock but appends nothing more to it.
    void Stop() { stopped_ = true; }
    // Replaces the file with these bytes: written under a temporary name beside it, flushed to
    // disk and renamed over it, so the old file is never cut short. False (and nothing open)
    // when that fails.
    bool Replace(const uint8_t* bytes, size_t length);
    // Appends one record with one write. A record that would take the file past kReadCap is not
    // written, and after it, or after a write that does not take every byte, the file is left
    // alone for the rest of the run, with one log line.
    void Append(const void* bytes, size_t length);
    bool Open() const { return fd_ >= 0 && !stopped_; }
    // The held file's length: as taken, kept or replaced, plus what was appended since.
    uint64_t Length() const { return length_; }

private:
    void Close();
    // Writes a file under a temporary name with write_body, flushes it and renames it over.
    bool ReplaceWith(const std::function<bool(int fd)>& write_body);

    std::filesystem::path path_;
    int fd_ = -1;
    uint64_t length_ = 0;
    bool stopped_ = false;
};

// Reads a file without locking or creating it.
Contents ReadFile(const std::filesystem::path& path);

}  // namespace gpu::shaderlog
