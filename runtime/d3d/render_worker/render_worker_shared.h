#pragma once
// What the game's threads and the render thread share, in one block that both own: a
// destructor that gives up waiting for a stuck render thread only drops its reference, and the
// thread keeps valid memory until it ends.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/gpu/backend.h"
#include "core/gpu/state_changes.h"
#include "runtime/d3d/render_worker/render_worker_batch.h"

namespace gpu::worker {

// At most this many batches of one frame are kept for the replay; past it that frame is shown
// without generated pictures.
constexpr size_t kKeptMax = 1024;

// The render thread's own state; touched by that thread alone.
struct RenderSide {
    State live;         // what the wrapped backend draws with
    State frame_start;  // live state after the previous presented frame
    State replay;       // scratch state of one replay pass
    bool changed = true;
    StateChanges changes;  // the words behind changed, while they are known
    bool frame_generation = false;
    bool presented = false;      // a present ran in the current batch
    bool frame_dropped = false;  // this frame's kept batches were let go: no replay
    uint32_t draws = 0;          // draws this frame
    std::vector<std::unique_ptr<Batch>> kept;
    interp::Undo undo;
    std::vector<uint32_t> left_out;  // the draws the replay pass leaves out
    uint64_t match_ns = 0;
    uint64_t again_ns = 0;
    uint64_t blend_ns = 0;
    uint32_t frames = 0;
};

struct Shared {
    explicit Shared(Backend* wrapped) : inner(wrapped) {}

    Backend* const inner;  // owned by the threaded backend, or leaked when the thread is stuck

    std::mutex lock;
    std::condition_variable work;              // a batch was queued, stop was set, or a drop asked
    std::condition_variable finished;          // a batch was finished, or the thread exited
    std::deque<std::unique_ptr<Batch>> queue;  // under lock
    std::vector<std::unique_ptr<Batch>> free_list;  // under lock
    bool stop = false;                              // under lock
    bool exited = false;                            // under lock
    // Kept batches up to this sequence must be let go (their copy-ring places are needed).
    uint64_t drop_through = 0;  // under lock

    // The last finished batch; written under lock, read without it.
    std::atomic<uint64_t> done{0};
    // Every batch up to this one will never be read again (kept batches are read until their
    // frame's replay); the copy ring may reuse their places. Written under lock.
    std::atomic<uint64_t> released{0};
    // The least done and released sequence a thread waiting on finished needs; a finished
    // batch wakes the waiters only once one is reached, not once per batch. Each waiter that
    // is still short after a wake enters its sequence again. Under lock.
    uint64_t wake_done = UINT64_MAX;
    uint64_t wake_released = UINT64_MAX;

    // Whether a waiter's sequence was reached; the marks are cleared for the woken to enter
    // theirs again. Called under lock.
    bool TakeWake() {
        if (done.load(std::memory_order_relaxed) < wake_done &&
            released.load(std::memory_order_relaxed) < wake_released)
            return false;
        wake_done = wake_released = UINT64_MAX;
        return true;
    }

    RenderSide render;
};

// The render thread's body; returns when stop is set and the queue is empty.
void RenderLoop(const std::shared_ptr<Shared>& shared);

// Runs one batch's commands on the render thread.
void RunBatch(Shared& shared, Batch& batch);

// Applies a state patch command to state; *changed becomes true when something that matters
// for the next draw changed. With changes given, while it is known, every such word that
// changed value is added to it; a shader or a record not of whole words makes it unknown.
void Apply(State& state, const Batch& batch, const Cmd& patch, bool* changed,
           StateChanges* changes = nullptr);

// One nonzero byte per 32-bit word of gpu::State whose change does not count for Changed.
const uint8_t* WordKinds();

// Puts back into the replay state what frame interpolation changed for one draw, and empties
// the undo record.
void Undo(State& state, interp::Undo& undo);

}  // namespace gpu::worker
