// The trap routine of fatal guest errors: logs where the guest was and stops the program with
// a trap, which the crash handler reports.
#include "core/logx/logx.h"
#include "title/guest_code.h"

void x86_trap(X86Context& context, uint32_t address, const char* reason) {
    logx::Write(3, "x86_trap: %s at %08X (esp %08X, eax %08X)", reason ? reason : "", address,
                context.esp, context.eax);
    logx::Flush();
    __builtin_trap();
}
