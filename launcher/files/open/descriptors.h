#pragma once
// How many folders one holder (a walk, a removal, a sync's set of open places) may keep open at
// once. Each keeps the deepest or most recent folders open and reopens the others by name from
// one it holds, so a tree of any width or depth is worked through within the process's limit of
// open descriptors (RLIMIT_NOFILE), whatever that limit is.

#include <cstddef>

namespace files {

// At most this many folders per holder, however many descriptors are free.
inline constexpr size_t kMostFoldersHeld = 64;

// A share of the descriptors this process may still open (the soft RLIMIT_NOFILE less those
// open now), at most kMostFoldersHeld and at least 1: a sync runs a few holders at once and
// opens files beside them.
size_t FoldersToKeepOpen();

}  // namespace files
