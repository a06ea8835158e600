// DbgPrint from the sample's converted code: the format and its words pushed last to first,
// the call through the kernel thunk slot, the caller cleaning the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "title/guest_ops.h"
#include "title/sample_layout.h"

namespace sample {

template <typename... Words>
void Print(X86Context& ctx, uint8_t* base, uint32_t return_address, uint32_t format,
           Words... words) {
    const uint32_t list[] = {format, uint32_t(words)...};
    for (size_t i = sizeof...(words) + 1; i-- > 0;) Push(ctx, base, list[i]);
    CallThrough(ctx, base, kThunkDbgPrint, return_address);
    ctx.esp += 4 * uint32_t(sizeof...(words) + 1);
}

}  // namespace sample
