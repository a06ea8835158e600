#pragma once
// Guest diagnostics for logs and crash reports.

#include <cstdint>

#include "core/x86/context.h"

namespace kernel {

// Logs (level 3) the context's registers and depth words of its guest stack from esp. Every
// word is checked against committed guest memory before it is read, so the context of a thread
// that is running meanwhile may be given.
void LogGuestStack(const X86Context& context, uint32_t depth);

}  // namespace kernel
