// Asynchronous procedure calls: queued to a thread, run by that thread in an alertable wait or
// when it asks (RunApcs).

#include "core/kernel/guest.h"
#include "core/kernel/objects/deferred.h"
#include "core/kernel/threads/dispatcher.h"

namespace kernel {

bool QueueApc(const std::shared_ptr<Thread>& thread, uint32_t routine, uint32_t a1, uint32_t a2,
              uint32_t a3) {
    if (!thread) return false;
    DispatchHold hold;
    if (thread->finished) return false;
    // Stamped under the lock, so the stamps of one thread's APCs are in queue order and a wait
    // that looks under the lock afterwards reads the clock later.
    thread->apcs.push_back(Apc{routine, a1, a2, a3, SteadyNs()});
    if (WaitBlock* block = thread->waiting; block && !block->satisfied && !block->alerted &&
        block->alertable) {
        // The wait judges the APC against its objects and its time-out by this moment.
        detail::NoteApcs(*block);
        hold.Wake(*block, kWordAlerted);
    }
    return true;
}

bool RunApcs(Thread* thread) {
    // An APC runs on its own thread's stack, so only that thread can run it.
    if (!thread || thread != Current() || !thread->context) return false;
    bool ran = false;
    for (;;) {
        Apc apc;
        {
            std::lock_guard<std::mutex> hold(DispatchLock());
            if (thread->apcs.empty()) break;
            apc = thread->apcs.front();
            thread->apcs.pop_front();
        }
        if (apc.routine) {
            const uint32_t words[3] = {apc.a1, apc.a2, apc.a3};
            CallGuest(*thread->context, apc.routine, words, 3);
        }
        ran = true;
    }
    return ran;
}

}  // namespace kernel
