// A minimal guest thread for programs that drive the socket replacements outside GoogleTest
// (the test harness and the benchmark): guest memory, a stack, and stdcall calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "core/x86/context.h"

namespace net_test {

class GuestThread {
public:
    GuestThread() {
        if (!mem::Init()) {
            std::fprintf(stderr, "guest memory could not be reserved\n");
            std::exit(2);
        }
        kernel::g_base = mem::Base();
        stack_top_ = mem::AllocStack(0x10000);
    }

    // Calls a stdcall guest function and checks that it popped its arguments.
    uint32_t Call(GuestFunction fn, std::initializer_list<uint32_t> args) {
        uint32_t esp = stack_top_ - 0x100;
        uint32_t slot = esp + 4;
        for (uint32_t word : args) {
            std::memcpy(kernel::g_base + slot, &word, 4);
            slot += 4;
        }
        const uint32_t ret = 0xCAFE0000;
        std::memcpy(kernel::g_base + esp, &ret, 4);
        context_.esp = esp;
        fn(context_, kernel::g_base);
        if (context_.esp != esp + 4 + 4 * uint32_t(args.size())) {
            std::fprintf(stderr, "guest call popped %d bytes\n", int(context_.esp - esp));
            std::abort();
        }
        return context_.eax;
    }

    uint8_t* Host(uint32_t address) const { return kernel::g_base + address; }

private:
    X86Context context_{};
    uint32_t stack_top_ = 0;
};

}  // namespace net_test
