#include "core/kernel/threads/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/threads/dispatch_level.h"
#include "core/kernel/threads/dispatcher.h"
#include "core/kernel/threads/thread_block.h"
#include "core/logx/logx.h"
#include "core/threads/started.h"
#include "core/threads/thread_name.h"

namespace kernel {

constinit thread_local Thread* detail::t_current = nullptr;

uint32_t detail::HostOwnerIdentity() {
    // Odd numbers from 1 up, one per thread; 2^31 threads would have to come first for two
    // to meet.
    static std::atomic<uint32_t> next{0};
    constinit thread_local uint32_t identity = 0;
    if (identity == 0) identity = next.fetch_add(1, std::memory_order_relaxed) * 2 + 1;
    return identity;
}

namespace {

using detail::t_current;

thread_local std::shared_ptr<Thread> t_current_ref;

struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<Thread>> live;
};

Registry& R() {
    static Registry* registry = new Registry;
    return *registry;
}

void Unregister(const Thread& thread) {
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    auto& live = r.live;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&](const auto& t) { return t.get() == &thread; }),
               live.end());
}

// Frees the mutants the ending thread still owns; their next taker learns they were abandoned.
void AbandonMutants(uint32_t owner) {
    std::vector<std::shared_ptr<Object>> mutants;
    detail::CollectBoundMutants(mutants);
    detail::CollectHandleMutants(mutants);
    DispatchHold hold;
    for (const auto& mutant : mutants) {
        if (mutant->recursion <= 0 || mutant->owner != owner) continue;
        mutant->owner = 0;
        mutant->recursion = 0;
        mutant->signal = 1;
        mutant->abandoned = true;
        detail::WakeWaiters(*mutant, hold);
        detail::Mirror(*mutant);
    }
}

// What a thread leaves behind: the dispatch-level lock, its mutants, its waiters.
void Finish(Thread& thread, uint32_t status) {
    if (g_dispatch_level.HeldByCaller()) {
        logx::Write(2, "kernel: thread %X ended at dispatch level", thread.id);
        g_dispatch_level.ReleaseAllHeldByCaller();
    }
    if (thread.kpcr) gm::Store8(thread.kpcr + kKpcrIrql, 0);
    AbandonMutants(thread.kthread);
    {
        DispatchHold hold;
        thread.exit_status = status;
        thread.finished = true;
        thread.apcs.clear();
        thread.signal = 1;
        detail::WakeWaiters(thread, hold);
        detail::Mirror(thread);
    }
    Unregister(thread);
}

void NameHostThread(const Thread& thread) {
    std::string name = thread.host_name;
    if (name.empty()) {
        char text[16];
        std::snprintf(text, sizeof text, "guest %X", thread.id);
        name = text;
    }
    threads::Name(name);
}

void RunThread(std::shared_ptr<Thread> thread) {
    threads::Started();
    t_current = thread.get();
    t_current_ref = thread;
    NameHostThread(*thread);
    // A thread that waits on a timer sleeps to the timer's due time itself: no slack on top.
    prctl(PR_SET_TIMERSLACK, 1UL);
    uint32_t status = 0;
    try {
        SuspendPoint();  // a thread created suspended waits here for its Resume
        X86Context& context = *thread->context;
        if (thread->host_body) {
            thread->host_body(context);
        } else if (thread->system_routine) {
            const uint32_t words[2] = {thread->start1, thread->start2};
            status = CallGuest(context, thread->system_routine, words, 2);
        } else {
            const uint32_t words[1] = {thread->start2};
            status = CallGuest(context, thread->start1, words, 1);
        }
    } catch (const ThreadExit& exit) {
        status = exit.status;
    } catch (const std::exception& error) {
        logx::Write(3, "kernel: thread %X ended by a host exception: %s", thread->id,
                    error.what());
        throw;
    }
    Finish(*thread, status);
    t_current = nullptr;
    t_current_ref.reset();
}

}  // namespace

Thread::~Thread() { detail::FreeGuestThread(*this); }

std::shared_ptr<Thread> CreateThread(uint32_t stack_bytes, uint32_t tls_bytes,
                                     uint32_t system_routine, uint32_t start1, uint32_t start2,
                                     bool suspended) {
    auto thread = std::make_shared<Thread>();
    if (!detail::BuildGuestThread(*thread, stack_bytes, tls_bytes)) {
        logx::Write(3, "kernel: no guest memory for a thread (stack %u, TLS %u)", stack_bytes,
                    tls_bytes);
        return nullptr;
    }
    thread->system_routine = system_routine;
    thread->start1 = start1;
    thread->start2 = start2;
    thread->suspend_count = suspended ? 1 : 0;
    Bind(thread, thread->kthread);
    logx::Write(1, "kernel: thread %X created, start %08X, stack %u, TLS %u%s", thread->id,
                system_routine ? system_routine : start1, stack_bytes, tls_bytes,
                suspended ? ", suspended" : "");
    return thread;
}

bool StartThread(const std::shared_ptr<Thread>& thread) {
    if (!thread || thread->started.exchange(true)) return false;
    {
        Registry& r = R();
        std::lock_guard<std::mutex> hold(r.lock);
        r.live.push_back(thread);
    }
    try {
        std::thread(RunThread, thread).detach();
    } catch (const std::system_error& error) {
        logx::Write(3, "kernel: cannot start thread %X: %s", thread->id, error.what());
        Unregister(*thread);
        return false;
    }
    return true;
}

void ExitThread(uint32_t status) {
    if (!t_current) {
        logx::Write(3, "kernel: a thread without a guest context asked to end");
        logx::Flush();
        std::abort();
    }
    throw ThreadExit{status};
}

int32_t Suspend(const std::shared_ptr<Thread>& thread) {
    if (!thread) return 0;
    int32_t previous;
    {
        std::lock_guard<std::mutex> hold(DispatchLock());
        previous = thread->suspend_count.fetch_add(1);
    }
    if (thread.get() == t_current) SuspendPoint();
    return previous;
}

int32_t Resume(const std::shared_ptr<Thread>& thread) {
    if (!thread) return 0;
    std::lock_guard<std::mutex> hold(DispatchLock());
    const int32_t previous = thread->suspend_count.load();
    if (previous > 0 && thread->suspend_count.fetch_sub(1) == 1) thread->resumed.notify_all();
    return previous;
}

void SuspendPoint() {
    Thread* self = t_current;
    // Suspend raises the count before it returns; a thread that is not suspended passes
    // without the lock.
    if (!self || self->suspend_count.load() <= 0) return;
    std::unique_lock<std::mutex> hold(DispatchLock());
    while (self->suspend_count.load() > 0) self->resumed.wait(hold);
}

std::shared_ptr<Thread> CurrentRef() { return t_current_ref; }
X86Context* CurrentContext() { return t_current ? t_current->context : nullptr; }

std::vector<std::shared_ptr<Thread>> Threads() {
    Registry& r = R();
    // Never block: the crash handler may have interrupted a thread that holds the lock.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (r.lock.try_lock()) {
            std::vector<std::shared_ptr<Thread>> snapshot = r.live;
            r.lock.unlock();
            return snapshot;
        }
        sched_yield();
    }
    return {};
}

std::shared_ptr<Thread> StartHostThread(const std::string& name,
                                        std::function<void(X86Context&)> body) {
    constexpr uint32_t kHostStack = 0x10000;
    auto thread = std::make_shared<Thread>();
    if (!detail::BuildGuestThread(*thread, kHostStack, 0)) {
        logx::Write(3, "kernel: no guest memory for the host thread \"%s\"", name.c_str());
        return nullptr;
    }
    thread->host_name = name;
    thread->host_body = std::move(body);
    Bind(thread, thread->kthread);
    if (!StartThread(thread)) return nullptr;
    return thread;
}

}  // namespace kernel
