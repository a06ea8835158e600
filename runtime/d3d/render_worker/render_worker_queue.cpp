// Handing batches to the render thread and waiting for them: submit, the waits of each kind,
// read-backs, fences and busy resources.
#include <algorithm>
#include <chrono>

#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/d3d/render_worker/render_worker_threaded.h"

namespace gpu::worker {

std::unique_ptr<Batch> NewBatch() {
    auto batch = std::make_unique<Batch>();
    // Room a little past kBatchCommands, the count at which a draw submits the batch, so the
    // command vector need not grow before then.
    batch->commands.reserve(kBatchCommands + 16);
    batch->bytes.reserve(16384);
    return batch;
}

// Hands the batch being recorded to the render thread and wakes it, then takes a recycled batch
// from the free list or makes one. The new batch gets the next sequence, and batch_ring_start_
// notes the ring position at its start for Header's reuse test. Returns the sequence of the batch
// just handed over.
uint64_t Threaded::Submit() {
    Shared& s = *shared_;
    const uint64_t submitted = current_->sequence;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.queue.push_back(std::move(current_));
    }
    s.work.notify_one();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.free_list.empty()) {
            current_ = std::move(s.free_list.back());
            s.free_list.pop_back();
        }
    }
    if (!current_) current_ = NewBatch();
    current_->sequence = ++sequence_;
    batch_ring_start_ = ring_position_;
    return submitted;
}

// Returns at once for sequence 0 or a batch already done.
void Threaded::Wait(uint64_t sequence, WaitFor kind, const char* name) {
    Shared& s = *shared_;
    if (sequence == 0 || s.done.load(std::memory_order_acquire) >= sequence) return;
    // Waiting for the batch being recorded, or a later one, would never end: it is submitted first
    // and its own sequence awaited.
    if (sequence >= current_->sequence) sequence = Submit();
    const bool perf = diag::Perf();
    const auto start =
        perf ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    {
        std::unique_lock<std::mutex> hold(s.lock);
        while (s.done.load(std::memory_order_relaxed) < sequence) {
            // wake_done keeps the lowest sequence any waiter still needs.
            s.wake_done = std::min(s.wake_done, sequence);
            s.finished.wait(hold);
        }
    }
    const auto end =
        perf ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    // Without the performance switch both times are zero, so zero is added.
    const uint64_t ns =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    g_perf_wait_ns.fetch_add(ns, std::memory_order_relaxed);
    g_perf_wait_kind_ns[kind].fetch_add(ns, std::memory_order_relaxed);
    // Only named waits are counted, and only the first 32 are logged.
    if (name != nullptr) {
        g_perf_waits.fetch_add(1, std::memory_order_relaxed);
        static int logged = 0;
        if (perf && logged < 32) {
            ++logged;
            logx::Write(1, "render thread: the title waited %.2f ms for a %s", double(ns) / 1e6,
                        name);
        }
    }
}

void Threaded::WaitReleased(uint64_t sequence) {
    Shared& s = *shared_;
    // Like Wait, but for the released count rather than the done count, and the batch is not
    // submitted here.
    if (sequence == 0 || s.released.load(std::memory_order_acquire) >= sequence) return;
    std::unique_lock<std::mutex> hold(s.lock);
    if (sequence > last_present_ && s.drop_through < sequence) {
        // The batch belongs to the frame being recorded, so its replay could only come after a
        // present that has not been made: let that frame go without generated pictures.
        s.drop_through = sequence;
        s.work.notify_one();
    }
    while (s.released.load(std::memory_order_relaxed) < sequence) {
        s.wake_released = std::min(s.wake_released, sequence);
        s.finished.wait(hold);
    }
}

void Threaded::ReadBack(uint32_t address, uint32_t width, uint32_t height, bool late) {
    // Cleared so that Written's repeat check does not skip the next write to a surface whose entry
    // is erased below.
    written_last_ = 0;
    // Only a surface recorded as written since its last read-back is read back.
    if (written_.erase(address) == 0) return;
    (late ? g_perf_sync_late : g_perf_sync_block).fetch_add(1, std::memory_order_relaxed);
    // The key holds the address and one bit for the kind, so each address is logged once per kind.
    if (diag::Perf() && reported_.insert(uint64_t(address) * 2 + (late ? 1 : 0)).second)
        logx::Write(
            1, "render thread: read-back of %08X for %s", address,
            late ? "a NOOVERWRITE lock without a finished copy" : "a lock / BlockOnResource");
    Cmd& cmd = Append(kSync);
    cmd.a = address;
    cmd.b = width;
    cmd.c = height;
    // The sync command is submitted with its batch, and the read-back waits until that batch is
    // done.
    Wait(Submit(), kReadBack, "read-back");
}

// The sequence of the batch being recorded, cut to 32 bits.
uint32_t Threaded::Fence() { return uint32_t(current_->sequence); }

bool Threaded::FencePending(uint32_t fence) {
    // A guest spinning on the fence of the batch being recorded would wait forever.
    if (fence == uint32_t(current_->sequence)) Submit();
    return shared_->done.load(std::memory_order_acquire) < fence;
}

void Threaded::WaitFence(uint32_t fence) { Wait(fence, kFence, "fence"); }

void Threaded::WaitFenceReleased(uint32_t fence) {
    // The batch being recorded is handed over first: its release can only follow its finish.
    if (fence >= current_->sequence) fence = uint32_t(Submit());
    WaitReleased(fence);
}

// No entry means not busy. A use in the batch being recorded does not count, since that batch has
// not been handed over.
bool Threaded::Busy(uint32_t header) {
    const uint64_t* used = LastUse(header, nullptr, false);
    return used != nullptr && *used > shared_->done.load(std::memory_order_acquire) &&
           *used != current_->sequence;
}

void Threaded::WaitResource(uint32_t header) {
    // When the last use is in the batch being recorded, Wait submits that batch first.
    if (const uint64_t* used = LastUse(header, nullptr, false)) Wait(*used, kResource, "resource");
}

}  // namespace gpu::worker
