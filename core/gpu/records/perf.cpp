/*
 * Defines the counters that perf.h declares and turns them into a periodic log report. Read copies
 * every counter into one array of doubles indexed by the Counter enum. LogPerf keeps the previous
 * copy under its own lock, and every kPerfFrames calls it prints what each counter gained divided
 * by the frames counted, as two "perf:" lines.
 */
#include "core/gpu/records/perf.h"

#include <mutex>

#include "core/logx/logx.h"

namespace gpu {

Perf g_perf;
std::atomic<uint64_t> g_perf_sync_late{0};
std::atomic<uint64_t> g_perf_sync_block{0};
std::atomic<uint64_t> g_perf_wait_ns{0};
std::atomic<uint64_t> g_perf_wait_kind_ns[6] = {};
std::atomic<uint64_t> g_perf_waits{0};
std::atomic<uint64_t> g_perf_capture_ns{0};
std::atomic<uint64_t> g_perf_rec_cycles[5] = {};

namespace {

// Every counter, read as a number, by name.
enum Counter {
    // Slots of Values::v: 20 scalar counters, then six for g_perf_wait_kind_ns and five for
    // g_perf_rec_cycles, so kCounters is 20 + 6 + 5 = 31 and the index arithmetic below stays
    // inside the array.
    kPresent, kSlotWait, kShow, kCompileMs, kPipelineMs, kDrawMs, kReadBackMs,
    kUpload, kOverflows, kDraws, kVertices, kCompiles, kPipelines, kReadBacks, kLateCopies,
    kSyncLate, kSyncBlock, kWaitNs, kWaits, kCaptureNs,
    kWaitKind0, kWaitKindEnd = kWaitKind0 + 6,
    kCycles0 = kWaitKindEnd, kCyclesEnd = kCycles0 + 5,
    kCounters = kCyclesEnd
};

struct Values {
    double v[kCounters] = {};
};

// Each counter is loaded separately with relaxed ordering, so the copy is not taken at one
// instant: a counter bumped while Read runs may appear in one slot and not in a related one.
Values Read() {
    const auto d = [](const std::atomic<double>& a) { return a.load(std::memory_order_relaxed); };
    const auto u = [](const std::atomic<uint64_t>& a) {
        return double(a.load(std::memory_order_relaxed));
    };
    const Perf& p = g_perf;
    Values r;
    r.v[kPresent] = d(p.present_ms);
    r.v[kSlotWait] = d(p.slot_wait_ms);
    r.v[kShow] = d(p.show_ms);
    r.v[kCompileMs] = d(p.compile_ms);
    r.v[kPipelineMs] = d(p.pipeline_ms);
    r.v[kDrawMs] = d(p.draw_ms);
    r.v[kReadBackMs] = d(p.readback_ms);
    r.v[kUpload] = u(p.upload_bytes);
    r.v[kOverflows] = u(p.ring_overflows);
    r.v[kDraws] = u(p.watched_draws);
    r.v[kVertices] = u(p.watched_vertices);
    r.v[kCompiles] = u(p.compiles);
    r.v[kPipelines] = u(p.pipelines);
    r.v[kReadBacks] = u(p.readbacks);
    r.v[kLateCopies] = u(p.late_copies);
    r.v[kSyncLate] = u(g_perf_sync_late);
    r.v[kSyncBlock] = u(g_perf_sync_block);
    r.v[kWaitNs] = u(g_perf_wait_ns);
    r.v[kWaits] = u(g_perf_waits);
    r.v[kCaptureNs] = u(g_perf_capture_ns);
    for (int k = 0; k < 6; ++k) r.v[kWaitKind0 + k] = u(g_perf_wait_kind_ns[k]);
    for (int k = 0; k < 5; ++k) r.v[kCycles0 + k] = u(g_perf_rec_cycles[k]);
    return r;
}

}  // namespace

void LogPerf() {
    static std::mutex lock;
    // Starts all zero, and the counters start at zero too, so the first report covers everything
    // counted up to it.
    static Values last;
    static uint32_t frames = 0;
    std::lock_guard<std::mutex> hold(lock);
    // Calls are counted under the lock, and most of them return here without reading any counter.
    if (++frames < kPerfFrames) return;
    const Values now = Read();
    double a[kCounters];  // per frame since the last report
    // Per-frame average of each gain: if compiles read 120 at the last report and 180 now, 60 / 60
    // frames prints 1.00 shaders compiled a frame.
    for (int i = 0; i < kCounters; ++i) a[i] = (now.v[i] - last.v[i]) / frames;
    last = now;
    // frames is reset before the lines are printed, so the count shown is kept in counted.
    const uint32_t counted = frames;
    frames = 0;
    constexpr double kMs = 1e-6;  // nanoseconds to milliseconds
    // Millisecond counters print as they are, upload bytes are divided into KiB, and the
    // nanosecond counters are scaled by kMs in the second line.
    logx::Write(1,
                "perf: %u frames; a frame: present %.2f ms, slot wait %.2f ms, show %.2f ms, "
                "draws %.2f ms (%.1f draws of %.0f vertices), %.2f shaders compiled (%.2f ms), %.2f pipelines (%.2f ms), "
                "%.1f KiB uploaded, %.2f ring overflows, %.2f read-backs and %.2f late copies "
                "(%.2f ms)",
                counted, a[kPresent], a[kSlotWait], a[kShow], a[kDrawMs], a[kDraws], a[kVertices],
                a[kCompiles],
                a[kCompileMs], a[kPipelines], a[kPipelineMs], a[kUpload] / 1024, a[kOverflows],
                a[kReadBacks], a[kLateCopies], a[kReadBackMs]);
    // Recording cycles are shown in thousands. Wait kind 4 is not printed: the five kinds shown
    // take slots 0, 1, 2, 3 and 5.
    logx::Write(1,
                "perf: a frame: recording %.2f ms (kilocycles: state %.0f, headers %.0f, shaders "
                "%.0f, marks %.0f, submit %.0f); the title waited %.2f ms in %.2f named waits "
                "(read-back %.2f, resource %.2f, fence %.2f, flush %.2f, frame %.2f); %.2f "
                "blocking and %.2f late read-backs",
                a[kCaptureNs] * kMs, a[kCycles0] / 1000, a[kCycles0 + 1] / 1000,
                a[kCycles0 + 2] / 1000, a[kCycles0 + 3] / 1000, a[kCycles0 + 4] / 1000,
                a[kWaitNs] * kMs, a[kWaits], a[kWaitKind0] * kMs, a[kWaitKind0 + 1] * kMs,
                a[kWaitKind0 + 2] * kMs, a[kWaitKind0 + 3] * kMs, a[kWaitKind0 + 5] * kMs,
                a[kSyncBlock], a[kSyncLate]);
}

}  // namespace gpu
