// Deferred procedure calls: one host thread with a guest context runs them in order, each at
// dispatch level.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/objects/deferred.h"
#include "core/kernel/threads/dispatch_level.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

namespace kernel {
namespace {

constexpr uint32_t kDpcSize = 28;

struct Pending {
    uint32_t dpc, a1, a2;
};

struct DpcQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Pending> items;
    bool worker = false;  // the worker thread runs
};

DpcQueue& Q() {
    static DpcQueue* queue = new DpcQueue;
    return *queue;
}

void RunOne(X86Context& context, const Pending& item) {
    if (!mem::IsCommitted(item.dpc, kDpcSize)) return;
    const uint32_t routine = gm::Load32(item.dpc + kDpcRoutine);
    const uint32_t deferred_context = gm::Load32(item.dpc + kDpcContext);
    if (routine == 0) return;
    DispatchLevel level;
    const uint32_t words[4] = {item.dpc, deferred_context, item.a1, item.a2};
    try {
        CallGuest(context, routine, words, 4);
    } catch (const ThreadExit&) {
        // A DPC borrows the DPC thread; it cannot end it.
        logx::Write(2, "kernel: DPC %08X (routine %08X) tried to end its thread", item.dpc,
                    routine);
    }
}

void Worker(X86Context& context) {
    DpcQueue& q = Q();
    for (;;) {
        Pending item;
        {
            std::unique_lock<std::mutex> hold(q.lock);
            q.ready.wait(hold, [&] { return !q.items.empty(); });
            item = q.items.front();
            q.items.pop_front();
            // Cleared before the routine runs, so the routine may queue its DPC again. A DPC
            // whose byte was already cleared was taken out of the queue by the guest.
            if (!mem::IsCommitted(item.dpc, kDpcSize) ||
                gm::Exchange8(item.dpc + kDpcInserted, 0) == 0)
                continue;
        }
        RunOne(context, item);
    }
}

}  // namespace

void QueueDpc(uint32_t dpc, uint32_t a1, uint32_t a2) {
    if (dpc == 0 || !mem::IsCommitted(dpc, kDpcSize)) {
        static std::atomic<int> cap{0};
        if (cap.fetch_add(1) < 8) logx::Write(2, "kernel: DPC at %08X is not in memory", dpc);
        return;
    }
    DpcQueue& q = Q();
    bool start_worker = false;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        gm::Store8(dpc + kDpcInserted, 1);
        auto queued = std::find_if(q.items.begin(), q.items.end(),
                                   [&](const Pending& p) { return p.dpc == dpc; });
        if (queued != q.items.end()) {
            queued->a1 = a1;
            queued->a2 = a2;
        } else {
            q.items.push_back(Pending{dpc, a1, a2});
        }
        if (!q.worker) start_worker = q.worker = true;
    }
    q.ready.notify_one();
    if (start_worker && !StartHostThread("dpc", Worker)) {
        logx::Write(3, "kernel: the DPC thread cannot start");
        std::lock_guard<std::mutex> hold(q.lock);
        q.worker = false;
    }
}

}  // namespace kernel
