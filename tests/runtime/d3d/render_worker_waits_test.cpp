// The title waits for the render thread only where it must, and for exactly the work it needs;
// a wrapped backend that never returns cannot hold the destructor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/gpu/records/perf.h"
#include "tests/core/gpu/kit/recording_backend.h"
#include "tests/runtime/d3d/render_worker_kit.h"

namespace gpu::worker {
namespace {

using namespace std::chrono_literals;

// A wrapped backend whose calls take their time, and whose draws of kHeld primitives can be
// held at a gate. It counts what it has finished, so a test can tell whether a returning call
// waited for it.
constexpr uint32_t kHeld = 6;

class SlowBackend : public gpu::testing::RecordingBackend {
public:
    std::atomic<int> presents{0};
    std::atomic<int> draws{0};
    std::atomic<int> flushes{0};
    std::atomic<int> syncs{0};
    std::atomic<int> redisplays{0};
    std::atomic<bool> in_draw{false};

    void Close() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            open_ = true;
        }
        wake_.notify_all();
    }

    void Draw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override {
        if (primitive == kHeld) {
            in_draw = true;
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return open_; });
        }
        std::this_thread::sleep_for(2ms);
        RecordingBackend::Draw(state, primitive, first, count, indices);
        ++draws;
    }
    void Present(const Surface& surface) override {
        std::this_thread::sleep_for(30ms);
        RecordingBackend::Present(surface);
        ++presents;
    }
    void Redisplay() override {
        std::this_thread::sleep_for(30ms);
        ++redisplays;
    }
    void Flush() override {
        std::this_thread::sleep_for(30ms);
        ++flushes;
    }
    void Sync(uint32_t address, uint32_t width, uint32_t height) override {
        std::this_thread::sleep_for(30ms);
        RecordingBackend::Sync(address, width, height);
        ++syncs;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool open_ = true;
};

struct Waits : ::testing::Test {
    SlowBackend* slow = new SlowBackend;
    std::unique_ptr<Threaded> backend = testing::Make(std::unique_ptr<SlowBackend>(slow));
    State state;

    // The destructor waits half a second at most: let the thread finish first.
    void TearDown() override {
        slow->Open();
        backend->Flush();
    }
};

TEST_F(Waits, PresentRunsAtMostOneFrameAhead) {
    // The first present does not wait: with the draws held, it still returns.
    slow->Close();
    backend->Draw(state, kHeld, 0, 3, nullptr);
    auto first = std::async(std::launch::async, [&] { backend->Present({}); });
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(slow->presents, 0);
    slow->Open();
    for (int frame = 2; frame <= 6; ++frame) {
        backend->Draw(state, 4, 0, 3, nullptr);
        backend->Present({});
        EXPECT_GE(slow->presents, frame - 1)
            << "present " << frame << " returned before frame " << frame - 1 << " was shown";
    }
}

TEST_F(Waits, EachWaitReturnsAfterItsWork) {
    const uint64_t named = g_perf_waits.load();
    backend->Flush();
    EXPECT_EQ(slow->flushes, 1);
    backend->Redisplay();
    EXPECT_EQ(slow->redisplays, 1);
    EXPECT_EQ(g_perf_waits.load(), named + 1) << "only the flush is a named wait";

    // A lock of a surface that recorded work draws into reads it back after that work.
    const uint32_t pixels = mem::AllocContiguous(0x1000, 0, 0xFFFFFFFF, 0x1000);
    const uint32_t header = testing::NewHeader(4, mem::PhysicalFromVirtual(pixels));
    state.render_target = {header, mem::PhysicalFromVirtual(pixels), 0, 0};
    for (int i = 0; i < 10; ++i) backend->Draw(state, 4, 0, 3, nullptr);
    backend->Sync(pixels, 32, 32);
    EXPECT_EQ(slow->draws, 10);
    EXPECT_EQ(slow->syncs, 1);
    // The surface's size goes with the read-back to the render thread's backend.
    size_t sized = 0;
    for (const gpu::testing::Call& call : slow->Calls())
        sized += call.slot == 14 && call.text == gpu::testing::Format("Sync %08X 32x32", pixels);
    EXPECT_EQ(sized, 1u);
    const uint64_t blocking = g_perf_sync_block.load();
    backend->Sync(pixels, 32, 32);  // nothing written since: no read-back
    EXPECT_EQ(slow->syncs, 1);
    EXPECT_EQ(g_perf_sync_block.load(), blocking);

    // A resource: waiting for it waits for the draws that use it, and no longer.
    const uint32_t texture = testing::NewHeader(4, 0x1000);
    state.textures[0] = texture;
    backend->Draw(state, 4, 0, 3, nullptr);
    state.textures[0] = 0;
    backend->FencePending(backend->Fence());  // submits the batch that uses the texture
    slow->Close();
    backend->Draw(state, kHeld, 0, 3, nullptr);  // submitted below, held at the gate
    const uint32_t held = backend->Fence();
    EXPECT_TRUE(backend->FencePending(held));
    auto resource = std::async(std::launch::async, [&] { backend->WaitResource(texture); });
    EXPECT_EQ(resource.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(slow->draws, 11);
    EXPECT_TRUE(backend->FencePending(held));
    slow->Open();
    backend->WaitFence(held);
    EXPECT_FALSE(backend->FencePending(held));
    EXPECT_EQ(slow->draws, 12);
}

// Two threads wait at once, the first for earlier work than the second. A finished batch
// wakes waiters only once the least sequence one of them needs is reached: the later waiter
// entering its sequence must not hide the earlier one's, nor may the earlier one's wake let the
// later one return before its own work.
TEST_F(Waits, TwoWaitersEachReturnAfterTheirOwnWork) {
    for (int i = 0; i < 100; ++i) backend->Draw(state, 4, 0, 3, nullptr);  // about 200 ms
    const uint32_t early = backend->Fence();
    backend->FencePending(early);  // submits it
    slow->Close();
    backend->Draw(state, kHeld, 0, 3, nullptr);
    const uint32_t held = backend->Fence();
    backend->FencePending(held);
    auto soon = std::async(std::launch::async, [&] { backend->WaitFence(early); });
    std::this_thread::sleep_for(20ms);  // the earlier waiter enters its sequence first
    auto late = std::async(std::launch::async, [&] { backend->WaitFence(held); });
    // Leaving early (a failed assertion) must not leave either waiter behind the closed gate.
    struct OpenOnExit {
        SlowBackend* slow;
        ~OpenOnExit() { slow->Open(); }
    } open_on_exit{slow};

    ASSERT_EQ(soon.wait_for(30s), std::future_status::ready)
        << "the wait for the earlier work did not return while later work was held";
    EXPECT_EQ(slow->draws, 100);
    EXPECT_EQ(late.wait_for(100ms), std::future_status::timeout)
        << "the wait for the held work returned before it";
    slow->Open();
    ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(slow->draws, 101);
}

// A wrapped backend stuck in a draw: the destructor gives up after about half a second and
// leaves it alive for the thread still inside it.
TEST(WaitsDestructor, ReturnsWhenTheRenderThreadIsStuck) {
    static SlowBackend* stuck = new SlowBackend;  // reachable: it is never destroyed
    auto backend = testing::Make(std::unique_ptr<SlowBackend>(stuck));
    State state;
    stuck->Close();
    backend->Draw(state, kHeld, 0, 3, nullptr);
    backend->FencePending(backend->Fence());
    while (!stuck->in_draw) std::this_thread::sleep_for(1ms);
    bool destroyed = false;
    stuck->destroyed = &destroyed;
    const auto start = std::chrono::steady_clock::now();
    backend.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 60s);
    EXPECT_FALSE(destroyed);
    stuck->destroyed = nullptr;
    stuck->Open();  // the thread finishes its batch and ends on its own
}

TEST(WaitsDestructor, RunsEveryQueuedBatchThenDestroysTheWrappedBackend) {
    // What the wrapped backend had done when it was destroyed. The first draw is held at the
    // gate until the destructor has been asked, so the work is still queued then; after the gate
    // the backend does not sleep, so the rest takes far less than the destructor's half second
    // even on a loaded machine.
    struct Counted : SlowBackend {
        int* done = nullptr;
        ~Counted() override { done[0] = draws, done[1] = presents; }
        std::shared_future<void> gate;
        void Draw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                  const uint8_t* indices) override {
            if (primitive == kHeld) {
                in_draw = true;
                gate.wait();
            }
            RecordingBackend::Draw(state, primitive, first, count, indices);
            ++draws;
        }
        void Present(const Surface& surface) override {
            RecordingBackend::Present(surface);
            ++presents;
        }
    };
    int done[2] = {-1, -1};
    std::promise<void> open;  // outlives the backend, so opening it never touches a freed object
    auto* slow = new Counted;
    slow->done = done;
    slow->gate = open.get_future().share();
    std::thread opener;
    {
        auto backend = testing::Make(std::unique_ptr<Counted>(slow));
        State state;
        for (uint32_t primitive : {kHeld, 4u, 4u}) {
            backend->Draw(state, primitive, 0, 3, nullptr);
            backend->FencePending(backend->Fence());
        }
        backend->Present({});  // queued, not waited for
        while (!slow->in_draw) std::this_thread::sleep_for(1ms);
        opener = std::thread([&open] {
            std::this_thread::sleep_for(20ms);
            open.set_value();
        });
    }
    opener.join();
    EXPECT_EQ(done[0], 3);
    EXPECT_EQ(done[1], 1);
}

// A wrapped backend with a picture due: the idle render thread shows it when its time comes,
// with nothing recorded.
class DueBackend : public push_test::NullBackend {
public:
    std::atomic<int> shown{0};
    bool Due(std::chrono::steady_clock::time_point& when) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (!pending_) return false;
        when = at_;
        return true;
    }
    void Show() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (std::chrono::steady_clock::now() < at_) return;
            pending_ = false;
        }
        ++shown;
    }
    void Set(std::chrono::steady_clock::time_point at) {
        std::lock_guard<std::mutex> hold(lock_);
        at_ = at;
        pending_ = true;
    }

private:
    std::mutex lock_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point at_;
};

TEST(Idle, ShowsADuePictureWhenItsTimeComes) {
    auto* due = new DueBackend;
    due->Set(std::chrono::steady_clock::now() + 50ms);
    auto backend = testing::Make(std::unique_ptr<DueBackend>(due));
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (due->shown == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(due->shown, 1);
}

}  // namespace
}  // namespace gpu::worker
