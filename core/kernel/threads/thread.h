#pragma once
// Guest threads: host threads that run guest code on a guest stack with a guest KPCR/KTHREAD
// block, and host threads given a guest context so they can call into the game.
//
// The block a thread's fs_base points at (guest addresses, offsets in bytes):
//   KPCR at +0:    +0x00 exception list (0xFFFFFFFF, empty), +0x04 stack base, +0x08 stack
//                  limit, +0x18 self, +0x1C self, +0x20 the KPRCB (+0x28), +0x24 IRQL (u8),
//                  +0x28 the KPRCB, whose first word is the current KTHREAD.
//   KTHREAD at kThreadOffset: dispatcher header (type 6, SignalState 1 once the thread ended),
//                  +0x28 TlsData, +0x130 the thread id.
// TlsData points at a word that holds the address of the thread's TLS data (16-byte aligned,
// right after the word): the image's TLS template copied, then zero fill. The TLS block lies
// at the top of the thread's stack.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/objects/object.h"
#include "core/x86/context.h"

namespace kernel {

constexpr uint32_t kKpcrIrql = 0x24;
constexpr uint32_t kKpcrCurrentThread = 0x28;
constexpr uint32_t kThreadOffset = 0x300;     // KTHREAD inside the thread's block
constexpr uint32_t kThreadBlockSize = 0x480;
constexpr uint32_t kKthreadTlsData = 0x28;
constexpr uint32_t kKthreadId = 0x130;

// The handle value that stands for the calling thread.
constexpr uint32_t kCurrentThreadHandle = 0xFFFFFFFE;

// One queued asynchronous procedure call: routine(a1, a2, a3) on the target thread.
struct Apc {
    uint32_t routine;
    uint32_t a1, a2, a3;
    int64_t arrived;  // when it was queued (steady ns): an alertable wait judges it by this
};

struct Thread : Object {
    Thread() : Object(kKindThread) { manual_reset = true; }
    ~Thread() override;

    uint32_t id = 0;
    uint32_t kpcr = 0;
    uint32_t kthread = 0;
    std::atomic<int32_t> priority{0};
    std::atomic<int32_t> suspend_count{0};
    X86Context* context = nullptr;

    // Kept by the kernel core.
    std::string host_name;                        // host threads: their name
    std::function<void(X86Context&)> host_body;   // host threads: what they run
    uint32_t system_routine = 0, start1 = 0, start2 = 0;
    uint32_t stack_top = 0;                       // from mem::AllocStack, 0 none
    uint32_t stack_limit = 0;
    uint32_t exit_status = 0;
    std::atomic<bool> started{false};
    // Under DispatchLock():
    bool finished = false;
    std::deque<Apc> apcs;
    WaitBlock* waiting = nullptr;                 // the wait the thread is blocked in
    std::condition_variable resumed;              // suspend count reached 0

    std::unique_ptr<X86Context> own_context;
};

// Thrown by ExitThread and caught at the thread's base; do not swallow it.
struct ThreadExit {
    uint32_t status;
};

// The image's TLS template (guest addresses of the raw data and the size of the zero fill);
// the boot sets it before the first guest thread, threads created later copy it.
void SetTlsTemplate(uint32_t raw_start, uint32_t raw_end, uint32_t zero_fill);

// A thread with a guest stack of stack_bytes and a TLS block of tls_bytes. It runs
// system_routine(start1, start2) when system_routine is not 0, else start1(start2), once
// started (StartThread) and, when created suspended, resumed. Null when guest memory is short.
std::shared_ptr<Thread> CreateThread(uint32_t stack_bytes, uint32_t tls_bytes,
                                     uint32_t system_routine, uint32_t start1, uint32_t start2,
                                     bool suspended);
// Starts the host thread; false when it was started before or cannot start.
bool StartThread(const std::shared_ptr<Thread>& thread);
// Ends the calling thread: unwinds to its base, which signals the thread object, abandons the
// mutants it owns and releases the dispatch-level lock if it still holds it.
[[noreturn]] void ExitThread(uint32_t status);
// Suspend counts; each returns the count before the call. A suspended thread stops at its next
// SuspendPoint (a thread that suspends itself stops at once).
int32_t Suspend(const std::shared_ptr<Thread>& thread);
int32_t Resume(const std::shared_ptr<Thread>& thread);
void SuspendPoint();

namespace detail {
// The calling thread's kernel thread; read inline, as critical sections ask for it every time.
extern constinit thread_local Thread* t_current;
// The owner identity of a thread without a guest context, given on its first call.
uint32_t HostOwnerIdentity();
}  // namespace detail

// The calling thread's kernel thread (null off guest threads), a reference to it, its context.
inline Thread* Current() { return detail::t_current; }
// The identity under which the calling thread owns mutants and critical sections: its guest
// KTHREAD address, or on a thread without a guest context an odd number of its own (a KTHREAD
// is 16-byte aligned, so the two never meet). Never 0, which means "no owner": threads without
// a guest context never share one identity and so never take each other's hold as their own.
inline uint32_t OwnerIdentity() {
    Thread* self = detail::t_current;
    return self ? self->kthread : detail::HostOwnerIdentity();
}
std::shared_ptr<Thread> CurrentRef();
X86Context* CurrentContext();
// A snapshot of the live threads. It only try-locks, so a signal handler may call it; when the
// list is busy the snapshot may be empty.
std::vector<std::shared_ptr<Thread>> Threads();

// A host thread with a guest context (stack and KPCR/KTHREAD block), so that Current,
// DispatchLevel and CallGuest work on it; runs body(context) and ends when body returns.
// Null when guest memory is short.
std::shared_ptr<Thread> StartHostThread(const std::string& name,
                                        std::function<void(X86Context&)> body);

}  // namespace kernel
