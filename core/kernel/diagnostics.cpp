#include "core/kernel/diagnostics.h"

#include <cstdio>

#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

namespace kernel {

void LogGuestStack(const X86Context& context, uint32_t depth) {
    // The context may belong to a thread that runs on: read each register once.
    const uint32_t esp = __atomic_load_n(&context.esp, __ATOMIC_RELAXED);
    logx::Write(3, "  eax %08X ebx %08X ecx %08X edx %08X esi %08X edi %08X ebp %08X esp %08X",
                __atomic_load_n(&context.eax, __ATOMIC_RELAXED),
                __atomic_load_n(&context.ebx, __ATOMIC_RELAXED),
                __atomic_load_n(&context.ecx, __ATOMIC_RELAXED),
                __atomic_load_n(&context.edx, __ATOMIC_RELAXED),
                __atomic_load_n(&context.esi, __ATOMIC_RELAXED),
                __atomic_load_n(&context.edi, __ATOMIC_RELAXED),
                __atomic_load_n(&context.ebp, __ATOMIC_RELAXED), esp);
    if (!gm::Base()) return;
    // Four words a line, each read only once its page is known to be committed.
    constexpr uint32_t kPerLine = 4;
    for (uint32_t i = 0; i < depth; i += kPerLine) {
        const uint64_t line = uint64_t(esp) + 4ull * i;
        char text[80];
        int used = std::snprintf(text, sizeof text, "  %08X:", uint32_t(line));
        for (uint32_t j = 0; j < kPerLine && i + j < depth; ++j) {
            const uint64_t at = line + 4ull * j;
            if (at + 4 > 0x100000000ull || !mem::IsCommitted(uint32_t(at), 4)) {
                if (j) logx::Write(3, "%s", text);
                logx::Write(3, "  %08X: not in memory", uint32_t(at));
                return;
            }
            used += std::snprintf(text + used, sizeof text - size_t(used), " %08X",
                                  gm::Load32(uint32_t(at)));
        }
        logx::Write(3, "%s", text);
    }
}

}  // namespace kernel
