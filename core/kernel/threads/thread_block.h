#pragma once
// Building a thread's guest side: its stack, its KPCR/KTHREAD block, its TLS block and the
// context it starts with.

#include <cstdint>

#include "core/kernel/threads/thread.h"

namespace kernel::detail {

// Allocates and fills the thread's guest stack and block and sets its context; false (and
// nothing allocated) when guest memory is short.
bool BuildGuestThread(Thread& thread, uint32_t stack_bytes, uint32_t tls_bytes);
// Gives the guest stack and block back.
void FreeGuestThread(Thread& thread);

}  // namespace kernel::detail
