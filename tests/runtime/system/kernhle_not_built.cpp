// Weak default of every kernel export entry, for the tests that build only some of the body
// files. Each logs once that its export is not built yet and returns 0 with the export's pops;
// the strong definition in the export's body file replaces it at link time.
#include <atomic>

#include "core/logx/logx.h"
#include "runtime/system/kernel/kernhle.h"

namespace kernel {
namespace {

std::atomic<bool> g_reported[kMaxOrdinal];

void ReportOnce(uint32_t ordinal, const char* name) {
    if (!g_reported[ordinal].exchange(true))
        logx::Write(3, "kernel: export %u %s is not built yet", ordinal, name);
}

void NotBuilt(X86Context& context, uint32_t ordinal, const char* name, uint32_t words,
              EntryKind kind) {
    ReportOnce(ordinal, name);
    context.eax = 0;
    context.esp += EntryPopBytes(words, kind);
}

}  // namespace

#define VARROW_KERNEL_PENDING_ENTRY(ordinal, name, entry, words, kind)      \
    __attribute__((weak)) void entry(X86Context& context, uint8_t*) {      \
        NotBuilt(context, ordinal, #name, words, EntryKind::kind);          \
    }
VARROW_KERNEL_OBJECT_EXPORTS(VARROW_KERNEL_PENDING_ENTRY)
VARROW_KERNEL_MEMORY_EXPORTS(VARROW_KERNEL_PENDING_ENTRY)
VARROW_KERNEL_DEBUG_EXPORTS(VARROW_KERNEL_PENDING_ENTRY)
#undef VARROW_KERNEL_PENDING_ENTRY

// The separate bodies; their entries in kernhle.cpp pop the argument.
__attribute__((weak)) uint32_t kimpl_RtlEnterCriticalSection(X86Context&, const Args&) {
    ReportOnce(277, "RtlEnterCriticalSection");
    return 0;
}
__attribute__((weak)) uint32_t kimpl_RtlLeaveCriticalSection(X86Context&, const Args&) {
    ReportOnce(294, "RtlLeaveCriticalSection");
    return 0;
}
__attribute__((weak)) uint32_t kimpl_RtlRaiseException(X86Context&, const Args&) {
    ReportOnce(302, "RtlRaiseException");
    return 0;
}

}  // namespace kernel
