// The render thread's loop: batches taken in order, due pictures shown while idle, finished
// batches recycled or kept for the frame's replay; and the start and end of the backend.
#include <pthread.h>

#include <system_error>
#include <thread>

#include "core/app/settings.h"
#include "core/gpu/interp/interp.h"
#include "core/mem/mem.h"
#include "core/threads/started.h"
#include "core/threads/thread_name.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/d3d/render_worker/render_worker_threaded.h"

namespace gpu {

std::unique_ptr<Backend> CreateThreadedBackend(std::unique_ptr<Backend> inner) {
    auto threaded = std::make_unique<worker::Threaded>(std::move(inner));
    threaded->Start();
    return threaded;
}

}  // namespace gpu

namespace gpu::worker {
namespace {

bool OnlyRedisplay(const Batch& batch) {
    return batch.commands.size() == 1 && batch.commands[0].kind == kRedisplay;
}

// Lets go of the kept batches: this frame is shown without generated pictures.
void DropKept(RenderSide& r, std::vector<std::unique_ptr<Batch>>& recycle) {
    for (auto& batch : r.kept) recycle.push_back(std::move(batch));
    r.kept.clear();
    r.frame_dropped = true;
}

// Publishes what the render thread is done with; called under the lock.
void Publish(Shared& s, uint64_t done) {
    const RenderSide& r = s.render;
    s.done.store(done, std::memory_order_release);
    s.released.store(r.kept.empty() ? done : r.kept.front()->sequence - 1,
                     std::memory_order_release);
}

void Finish(Shared& s, std::unique_ptr<Batch> batch) {
    RenderSide& r = s.render;
    std::vector<std::unique_ptr<Batch>> recycle;
    const uint64_t sequence = batch->sequence;
    uint64_t drop_through;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        drop_through = s.drop_through;
    }
    if (r.presented) {
        DropKept(r, recycle);
        recycle.push_back(std::move(batch));
        r.presented = false;
        r.frame_dropped = false;
        r.frame_generation = app::Get().pictures_per_frame >= 2;
        if (r.frame_generation) r.frame_start = r.live;
        r.draws = 0;
    } else if (r.frame_generation && !OnlyRedisplay(*batch)) {
        // Past the bound, or when the copy ring needs the frame's places, the frame is shown
        // without generated pictures.
        const bool drop = r.frame_dropped || r.kept.size() >= kKeptMax ||
                          sequence <= drop_through ||
                          (!r.kept.empty() && r.kept.front()->sequence <= drop_through);
        if (drop) {
            DropKept(r, recycle);
            recycle.push_back(std::move(batch));
        } else {
            r.kept.push_back(std::move(batch));
        }
    } else {
        recycle.push_back(std::move(batch));
    }
    for (auto& b : recycle) b->Empty();
    bool wake;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (auto& b : recycle) s.free_list.push_back(std::move(b));
        Publish(s, sequence);
        wake = s.TakeWake();
    }
    // Waking a waiter costs a system call on each side; one still short would only sleep again.
    if (wake) s.finished.notify_all();
}

// While idle: a recording side that needs the copy-ring places of kept batches asks for them.
void DropWhileIdle(Shared& s, std::unique_lock<std::mutex>& hold) {
    RenderSide& r = s.render;
    if (r.kept.empty() || r.kept.front()->sequence > s.drop_through) return;
    std::vector<std::unique_ptr<Batch>> recycle;
    DropKept(r, recycle);
    for (auto& b : recycle) b->Empty();
    for (auto& b : recycle) s.free_list.push_back(std::move(b));
    Publish(s, s.done.load(std::memory_order_relaxed));
    const bool wake = s.TakeWake();
    hold.unlock();
    if (wake) s.finished.notify_all();
    hold.lock();
}

void ShowDue(Backend& inner) {
    std::chrono::steady_clock::time_point when;
    if (inner.Due(when) && when <= std::chrono::steady_clock::now()) inner.Show();
}

}  // namespace

void RenderLoop(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    const auto drop_asked = [&] {
        return !s.render.kept.empty() && s.render.kept.front()->sequence <= s.drop_through;
    };
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        while (s.queue.empty() && !s.stop) {
            if (drop_asked()) DropWhileIdle(s, hold);
            hold.unlock();
            std::chrono::steady_clock::time_point when;
            const bool due = s.inner->Due(when);
            hold.lock();
            const auto ready = [&] { return !s.queue.empty() || s.stop || drop_asked(); };
            if (!due) {
                s.work.wait(hold, ready);
            } else if (!s.work.wait_until(hold, when, ready) && !ready()) {
                hold.unlock();
                s.inner->Show();
                hold.lock();
            }
        }
        if (s.queue.empty()) break;
        std::unique_ptr<Batch> batch = std::move(s.queue.front());
        s.queue.pop_front();
        hold.unlock();
        RunBatch(s, *batch);
        ShowDue(*s.inner);
        Finish(s, std::move(batch));
        hold.lock();
    }
    s.exited = true;
    hold.unlock();
    s.finished.notify_all();
}

Threaded::Threaded(std::unique_ptr<Backend> inner)
    : inner_(std::move(inner)), shared_(std::make_shared<Shared>(inner_.get())) {}

void Threaded::Start() {
    ring_ = mem::AllocSystem(kRingSize, 64);
    const uint32_t contiguous = mem::AllocContiguous(0x100000, 0, 0xFFFFFFFF, 4096);
    const uint32_t system = mem::AllocSystem(0x10000, 64);
    interp::MoveRing(contiguous, 0x100000, system, 0x10000);
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        if (!shared_->free_list.empty()) {
            current_ = std::move(shared_->free_list.back());
            shared_->free_list.pop_back();
        }
    }
    if (!current_) current_ = NewBatch();
    current_->sequence = sequence_ = 1;
    try {
        started_ = true;
        std::thread([shared = shared_] {
            threads::Started();
            threads::Name("render");
            RenderLoop(shared);
        }).detach();
    } catch (const std::system_error& e) {
        started_ = false;
        throw std::system_error(e.code(), "thread constructor failed");
    }
}

Threaded::~Threaded() {
    if (!started_) return;
    Shared& s = *shared_;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stop = true;
    }
    s.work.notify_all();
    std::unique_lock<std::mutex> hold(s.lock);
    if (!s.finished.wait_for(hold, std::chrono::milliseconds(500), [&] { return s.exited; })) {
        // Stuck inside the wrapped backend: leave it alive for the thread, which still holds
        // the shared block.
        (void)inner_.release();
    }
}

}  // namespace gpu::worker
