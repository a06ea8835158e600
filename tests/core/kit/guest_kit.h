#pragma once
// Test kit for guest-facing code: a guest thread's stack and context, argument pushes, calls
// that check eax and how far esp moved, guest memory helpers, and host functions registered
// at guest addresses.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/x86/context.h"

namespace guest_kit {

// How a callee returns: stdcall pops the return address and its arguments, cdecl only the
// return address.
enum class Convention { kStdcall, kCdecl };

class Guest {
public:
    // Starts guest memory (mem::Init, kernel::g_base) and gives the context a fresh stack.
    explicit Guest(uint32_t stack_bytes = 0x10000);
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    X86Context& context() { return context_; }
    uint8_t* base() const { return base_; }
    uint32_t stack_top() const { return stack_top_; }

    // Pushes one word on the guest stack.
    void Push(uint32_t word);
    // Pushes arguments right to left and then a return address, as a guest caller does: the
    // first argument ends up at esp + 4.
    void PushCall(std::initializer_list<uint32_t> args, uint32_t return_address = 0xCAFE0000);
    void PushCall(const std::vector<uint32_t>& args, uint32_t return_address = 0xCAFE0000);

    // Calls fn as the guest would, with the arguments; expects eax == expected_eax (unless
    // nullptr) and esp to end 4 + 4 x args (stdcall) or 4 (cdecl) above where the call left it.
    // Returns eax. Failures are reported through GoogleTest with the given label.
    uint32_t Call(GuestFunction fn, std::initializer_list<uint32_t> args, Convention convention,
                  const char* label = "");
    // The same with an explicit number of argument words the callee pops (register-argument
    // exports pop fewer than they read).
    uint32_t CallPopping(GuestFunction fn, std::initializer_list<uint32_t> args,
                         uint32_t popped_words, const char* label = "");
    uint32_t CallPopping(GuestFunction fn, const std::vector<uint32_t>& args,
                         uint32_t popped_words, const char* label = "");
    // 64-bit result of the last call (edx:eax).
    uint64_t Result64() const { return uint64_t(context_.edx) << 32 | context_.eax; }

    // Guest memory.
    uint32_t Alloc(uint32_t size, uint32_t alignment = 16);  // zeroed system-pool block
    uint32_t Read32(uint32_t address) const;
    void Write32(uint32_t address, uint32_t value);
    uint16_t Read16(uint32_t address) const;
    void Write16(uint32_t address, uint16_t value);
    uint64_t Read64(uint32_t address) const;
    void Write64(uint32_t address, uint64_t value);
    void WriteBytes(uint32_t address, const void* data, uint32_t size);
    std::vector<uint8_t> ReadBytes(uint32_t address, uint32_t size) const;
    // A zeroed block holding the text and its NUL.
    uint32_t String(const std::string& text);
    uint8_t* Host(uint32_t address) const { return base_ + address; }

private:
    X86Context context_{};
    uint8_t* base_ = nullptr;
    uint32_t stack_top_ = 0;
    std::vector<uint32_t> blocks_;
};

// Registers fn at a guest address with the dispatcher.
void HostAt(uint32_t address, GuestFunction fn);

// Registers a capturing host function at a fresh guest address of the kit's own range and
// returns the address. At most kMaxHostFunctions live at once; ~HostFunctions frees them.
constexpr int kMaxHostFunctions = 64;
using HostFn = std::function<void(X86Context&, uint8_t*)>;
class HostFunctions {
public:
    HostFunctions() = default;
    ~HostFunctions();
    HostFunctions(const HostFunctions&) = delete;
    HostFunctions& operator=(const HostFunctions&) = delete;
    uint32_t Add(HostFn fn);

private:
    std::vector<int> slots_;
};

// Helpers to write guest functions in tests: return stdcall / cdecl.
void ReturnStdcall(X86Context& c, uint32_t eax, uint32_t args);
void ReturnCdecl(X86Context& c, uint32_t eax);

}  // namespace guest_kit
