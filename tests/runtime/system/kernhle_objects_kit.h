#pragma once
// Shared by the tests of the object, wait, timer, thread and critical-section exports: calling an
// export on any guest context as converted code does (with its esp checked), guest records the
// exports read (object attributes, time-outs), and guest threads whose code is a host lambda.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "core/kernel/kernel.h"
#include "core/mem/mem.h"
#include "runtime/system/kernel/kernhle.h"
#include "tests/core/kit/guest_kit.h"

namespace kobj_test {

// 100 ns units, negative: relative.
constexpr int64_t Ms(int64_t ms) {
    return -ms * 10000;
}
// The bound of every wait that must end: a hang fails the test instead of stalling it.
constexpr int64_t kLong = Ms(60000);

// Calls the export entry on the context as a guest caller does: pushes the arguments and a
// return address, runs it, and expects esp to come back 4 + 4 x popped_words above the call.
inline uint32_t Invoke(X86Context& context, GuestFunction entry,
                       std::initializer_list<uint32_t> args, uint32_t popped_words,
                       const char* label) {
    uint8_t* base = kernel::g_base;
    const uint32_t before = context.esp;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        context.esp -= 4;
        std::memcpy(base + context.esp, &*it, 4);
    }
    context.esp -= 4;
    const uint32_t return_address = 0xCAFE0000;
    std::memcpy(base + context.esp, &return_address, 4);
    const uint32_t at_call = context.esp;
    entry(context, base);
    EXPECT_EQ(context.esp, at_call + 4 + 4 * popped_words) << label << ": wrong pop";
    context.esp = before;
    return context.eax;
}

// An export by name: its entry with the argument words it pops (all of them must be given).
#define KCALL(context, Name, ...)                                                                  \
    ::kobj_test::Invoke(context, &::kernel::kentry_##Name, {__VA_ARGS__}, ::kernel::kwords_##Name, \
                        #Name)

// Starts guest memory (idempotent).
inline void Boot() {
    ASSERT_TRUE(mem::Init());
    // Written once: kernel threads read it all the time.
    if (kernel::g_base != mem::Base())
        kernel::g_base = mem::Base();
}

// A guest context with a stack of its own, for plain host threads of a test (the guest kit's
// Guest also sets the memory base, which other threads read meanwhile).
class HostContext {
public:
    HostContext() {
        Boot();
        top_ = mem::AllocStack(0x4000);
        EXPECT_NE(top_, 0u);
        context_.esp = top_ - 16;
    }
    ~HostContext() {
        if (top_)
            mem::FreeStack(top_);
    }
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;
    X86Context& context() { return context_; }

private:
    X86Context context_{};
    uint32_t top_ = 0;
};

// Guest records in the system pool; the blocks stay for the whole test program.
inline uint32_t Block(uint32_t bytes) {
    Boot();
    const uint32_t block = mem::AllocSystem(bytes, 16);
    EXPECT_NE(block, 0u);
    return block;
}

inline uint32_t Read32(uint32_t address) {
    return __atomic_load_n(reinterpret_cast<uint32_t*>(kernel::g_base + address), __ATOMIC_RELAXED);
}
inline void Write32(uint32_t address, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(kernel::g_base + address), value,
                     __ATOMIC_RELAXED);
}
inline uint8_t Read8(uint32_t address) {
    return __atomic_load_n(kernel::g_base + address, __ATOMIC_RELAXED);
}
inline void Write8(uint32_t address, uint8_t value) {
    __atomic_store_n(kernel::g_base + address, value, __ATOMIC_RELAXED);
}

// OBJECT_ATTRIBUTES naming an object (an ANSI_STRING at +12, its text at +20).
inline uint32_t Attributes(const std::string& name) {
    const uint32_t block = Block(20 + uint32_t(name.size()) + 1);
    std::memcpy(kernel::g_base + block + 20, name.c_str(), name.size() + 1);
    Write32(block + 0, 0);
    Write32(block + 4, block + 12);
    Write32(block + 8, 0);
    Write32(block + 12, uint32_t(name.size()) | uint32_t(name.size() + 1) << 16);
    Write32(block + 16, block + 20);
    return block;
}

// A guest 64-bit time-out.
inline uint32_t Timeout(int64_t value) {
    const uint32_t block = Block(8);
    Write32(block, uint32_t(uint64_t(value)));
    Write32(block + 4, uint32_t(uint64_t(value) >> 32));
    return block;
}

// A guest function (address) that runs body on the calling guest context and returns its
// result, popping arguments words (stdcall).
inline uint32_t GuestFunctionOf(guest_kit::HostFunctions& functions, uint32_t arguments,
                                std::function<uint32_t(X86Context&, const kernel::Args&)> body) {
    return functions.Add([arguments, body](X86Context& context, uint8_t* base) {
        const kernel::Args args(context, base);
        const uint32_t result = body(context, args);
        kernel::ReturnStdcall(context, result, arguments);
    });
}

// Runs body as a guest thread's start routine (created and started by the kernel core) and
// waits for the thread; returns the thread's exit status.
inline uint32_t RunGuestThread(std::function<uint32_t(X86Context&)> body) {
    guest_kit::HostFunctions functions;
    const uint32_t start = GuestFunctionOf(
        functions, 1, [body](X86Context& context, const kernel::Args&) { return body(context); });
    std::shared_ptr<kernel::Thread> thread = kernel::CreateThread(0x10000, 0, 0, start, 0, false);
    EXPECT_TRUE(thread && kernel::StartThread(thread));
    if (!thread)
        return 0xFFFFFFFF;
    EXPECT_EQ(kernel::Wait({thread}, false, kLong, false), kernel::kStatusWait0) << "thread hung";
    std::lock_guard<std::mutex> hold(kernel::DispatchLock());
    return thread->exit_status;
}

// Polls until the condition holds; the generous bound only catches hangs.
inline bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kobj_test
