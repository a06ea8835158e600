#pragma once
// The renderer's performance counters and their printer. Counters are only ever added to, from
// any thread; milliseconds are doubles and counts are 64-bit words.

#include <atomic>
#include <cstdint>

namespace gpu {

struct Perf {
    // Frame loop.
    std::atomic<double> present_ms{0};     // time spent in Present
    std::atomic<double> slot_wait_ms{0};   // time waited for a free frame slot
    std::atomic<double> show_ms{0};        // time spent showing pictures
    // Upload ring.
    std::atomic<uint64_t> upload_bytes{0};
    std::atomic<uint64_t> ring_overflows{0};
    // Shaders and pipelines.
    std::atomic<uint64_t> compiles{0};
    std::atomic<double> compile_ms{0};
    std::atomic<uint64_t> pipelines{0};
    std::atomic<double> pipeline_ms{0};
    // Draw recording.
    std::atomic<double> draw_ms{0};
    std::atomic<uint64_t> watched_draws{0};     // the guest's real draws (WatchDraw)
    std::atomic<uint64_t> watched_vertices{0};  // the vertices they draw
    // Read-back into guest memory.
    std::atomic<uint64_t> readbacks{0};    // blocking read-backs
    std::atomic<uint64_t> late_copies{0};  // late copies recorded
    std::atomic<double> readback_ms{0};
};

// The record the renderer feeds.
extern Perf g_perf;

// The threaded backend's counters.
extern std::atomic<uint64_t> g_perf_sync_late;      // late read-backs it had to do itself
extern std::atomic<uint64_t> g_perf_sync_block;     // blocking read-backs
extern std::atomic<uint64_t> g_perf_wait_ns;        // time the title waited for the render thread
extern std::atomic<uint64_t> g_perf_wait_kind_ns[6];  // by kind: read-back, resource, fence,
                                                      // flush, (unused), frame
extern std::atomic<uint64_t> g_perf_waits;          // named waits
extern std::atomic<uint64_t> g_perf_capture_ns;     // time spent recording commands
extern std::atomic<uint64_t> g_perf_rec_cycles[5];  // time-stamp cycles per recording step

// How many calls of LogPerf make one report.
constexpr uint32_t kPerfFrames = 60;

// Called once per presented frame while performance logging is on: every kPerfFrames calls it
// logs two "perf:" lines with the per-frame averages of what the counters gained since the
// previous report.
void LogPerf();

}  // namespace gpu
