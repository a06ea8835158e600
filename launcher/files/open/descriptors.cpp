#include "launcher/files/open/descriptors.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/resource.h>

namespace files {

namespace {

// Holders that may run at once, each with its share, and the files opened beside them.
constexpr size_t kShares = 8;

// The descriptors open now, or -1 when they cannot be counted (no /proc, or no descriptor left
// to list it with).
long OpenNow() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(folder);
    return count - 1;  // the listing's own descriptor
}

}  // namespace

size_t FoldersToKeepOpen() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMostFoldersHeld;
    const long open = OpenNow();
    // Uncounted: no descriptor was free for the count itself, or /proc is missing and half the
    // limit is taken as free.
    if (open < 0 && (errno == EMFILE || errno == ENFILE)) return 1;
    const rlim_t used = open < 0 ? limit.rlim_cur / 2 : rlim_t(open);
    const rlim_t free = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    return std::clamp<size_t>(size_t(free / kShares), 1, kMostFoldersHeld);
}

}  // namespace files
