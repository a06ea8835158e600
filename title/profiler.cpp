// The converted code's profiler: counts presented frames and marks, remembers the left trigger
// of port 0 (which games use to time a moment by hand), and writes what it has on request.
#include <atomic>
#include <cstdint>

#include "core/logx/logx.h"
#include "title/guest_code.h"

namespace {
std::atomic<uint64_t> g_frames{0};
std::atomic<uint32_t> g_marks{0};
std::atomic<int> g_trigger{0};
}  // namespace

void x86_profile_frame() { g_frames.fetch_add(1, std::memory_order_relaxed); }

void x86_profile_mark() {
    const uint32_t mark = g_marks.fetch_add(1) + 1;
    logx::Write(4, "profile: mark %u at frame %llu", mark,
                static_cast<unsigned long long>(g_frames.load()));
}

void x86_profile_trigger(int value) { g_trigger.store(value, std::memory_order_relaxed); }

void x86_profile_dump() {
    logx::Write(4, "profile: %llu frames, %u marks, left trigger %d",
                static_cast<unsigned long long>(g_frames.load()), g_marks.load(),
                g_trigger.load());
}
