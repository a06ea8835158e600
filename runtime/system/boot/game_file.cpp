/*
 * Reads a whole game file for the runtime's own use. Forward slashes become backslashes, and a
 * path on the game drive or a relative one is looked up in the mounted disc image. Any other path,
 * and every path when no disc is mounted, goes through ResolvePath to a host file. Both ways
 * refuse files over kMaxGameFile and give empty bytes on failure.
 */
#include "runtime/system/boot/game_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "core/kernel/io.h"
#include "runtime/system/boot/disc.h"

namespace kernel {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// A path with neither a leading backslash nor a drive letter is relative to the game's root.
bool Relative(const std::string& path) {
    return !path.starts_with('\\') && !(path.size() >= 2 && path[1] == ':');
}

// The path inside the game drive's root, or false when the path names another drive.
bool OnGameDrive(const std::string& path, std::string& inside) {
    if (Relative(path)) {
        inside = path;
        return true;
    }
    for (const std::string_view root : {"D:", "\\??\\D:", "\\Device\\CdRom0"}) {
        // The root must end the path or be followed by a backslash: "D:\a" gives "\a", and "D:"
        // gives "", but "\Device\CdRom01" matches no root.
        if (StartsWithNoCase(path, root) && (path.size() == root.size() || path[root.size()] == '\\')) {
            inside = path.substr(root.size());
            return true;
        }
    }
    return false;
}

bool ReadLoose(const std::string& host, std::vector<uint8_t>& bytes) {
    uint64_t size = 0;
    const int fd = host.empty() ? -1 : OpenRegularFile(host, &size);
    if (fd < 0)
        return false;
    // The size is checked before resize, so an oversized file never gets memory.
    bool ok = size <= kMaxGameFile;
    if (ok) {
        bytes.resize(size);
        uint64_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd, bytes.data() + done, size - done);
            if (got < 0 && errno == EINTR)
                continue;
            // A zero read means the file shrank after fstat; done then stays short and the read
            // fails.
            if (got <= 0)
                break;
            done += uint64_t(got);
        }
        ok = done == size;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool ReadGameFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::string guest = path;
    for (char& c : guest)
        c = c == '/' ? '\\' : c;
    std::string inside;
    const bool game_drive = OnGameDrive(guest, inside);
    bool ok = false;
    if (const Disc* disc = MountedDisc(); disc && game_drive) {
        const Disc::Entry* entry = disc->Find(inside);
        // The entry's size is checked before Load allocates.
        ok = entry && !entry->directory && entry->size <= kMaxGameFile && disc->Load(inside, bytes);
    } else {
        // Without a disc, a relative "a\b.bin" becomes "D:\a\b.bin" for ResolvePath.
        ok = ReadLoose(ResolvePath(game_drive ? "D:\\" + inside : guest), bytes);
    }
    // A failed or partial read leaves no bytes behind.
    if (!ok)
        bytes.clear();
    return ok;
}

}  // namespace kernel
