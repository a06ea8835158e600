// The guest-callable frame of the sound replacements: argument k at esp + 4k, the result in eax,
// and the callee removes its return address and its arguments.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/kernel/guest.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

inline void Return(X86Context& context, uint32_t result, uint32_t argument_count) {
    kernel::ReturnStdcall(context, result, argument_count);
}

// A buffer method: with g_lock held, looks the buffer up, traces the call and runs body on the
// voice; an unknown buffer gets kFail. body(Voice&, const kernel::Args&) returns the result.
template <class Body>
void BufferMethod(X86Context& context, const char* name, uint32_t argument_count, Body body) {
    const kernel::Args args(context);
    uint32_t result;
    {
        std::lock_guard lock(g_lock);
        Voice* voice = Find(args[1]);
        Trace("buf", name, argument_count, args);
        result = voice ? body(*voice, args) : kFail;
    }
    Return(context, result, argument_count);
}

// A stream method: as a buffer method, then, with g_lock released, the completions its flushes
// moved to this thread are delivered to the stream's callback before the method returns.
template <class Body>
void StreamMethod(X86Context& context, const char* name, uint32_t argument_count, Body body) {
    const kernel::Args args(context);
    uint32_t result;
    std::deque<Done> flushed;
    {
        std::lock_guard lock(g_lock);
        Voice* voice = Find(args[1]);
        Trace("str", name, argument_count, args);
        result = voice ? body(*voice, args) : kFail;
        flushed = TakeFlushed();
    }
    Deliver(context, flushed);
    Return(context, result, argument_count);
}

}  // namespace audiohle
