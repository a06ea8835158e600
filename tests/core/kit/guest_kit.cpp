/*
 * Backs the guest test kit. A Guest owns a stack and the system-pool blocks it allocates, and
 * frees them when destroyed. It calls guest functions directly after pushing their arguments and a
 * return address onto its context's esp, then checks how far esp moved and puts esp back. Memory
 * helpers copy through memcpy at base_ plus a guest address. HostFunctions takes slots in a
 * process-wide table under a mutex. Each slot has a fixed guest address and a template trampoline
 * that looks up the slot's std::function at call time, which lets capturing functions go through
 * plain function pointers.
 */
#include "tests/core/kit/guest_kit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/dispatch/dispatch.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace guest_kit {

Guest::Guest(uint32_t stack_bytes) {
    if (!mem::Init()) {
        ADD_FAILURE() << "guest memory did not start";
        // Returning here leaves stack_top_ at zero and blocks_ empty, so the destructor frees
        // nothing.
        return;
    }
    base_ = mem::Base();
    // Set once: guests made on several threads at a time would otherwise all write it.
    static std::once_flag base_set;
    std::call_once(base_set, [this] { kernel::g_base = base_; });
    stack_top_ = mem::AllocStack(stack_bytes);
    EXPECT_NE(stack_top_, 0u) << "no guest stack";
    // Leave a little room above esp, as a thread start does.
    context_.esp = stack_top_ - 16;
}

Guest::~Guest() {
    for (uint32_t block : blocks_) mem::FreeSystem(block);
    if (stack_top_) mem::FreeStack(stack_top_);
}

void Guest::Push(uint32_t word) {
    context_.esp -= 4;
    Write32(context_.esp, word);
}

void Guest::PushCall(std::initializer_list<uint32_t> args, uint32_t return_address) {
    PushCall(std::vector<uint32_t>(args), return_address);
}

void Guest::PushCall(const std::vector<uint32_t>& args, uint32_t return_address) {
    // Pushing in reverse puts the first argument lowest: for {a, b}, b goes in first, then a, then
    // the return address, so a sits at esp + 4 and b at esp + 8.
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) Push(*it);
    Push(return_address);
}

uint32_t Guest::CallPopping(GuestFunction fn, std::initializer_list<uint32_t> args,
                            uint32_t popped_words, const char* label) {
    return CallPopping(fn, std::vector<uint32_t>(args), popped_words, label);
}

uint32_t Guest::CallPopping(GuestFunction fn, const std::vector<uint32_t>& args,
                            uint32_t popped_words, const char* label) {
    const uint32_t before = context_.esp;
    PushCall(args);
    // at_call is esp with the return address on top. A stdcall callee with two arguments pops 4 +
    // 8 = 12 bytes, so esp must end at at_call + 12. With cdecl it must end at at_call + 4.
    const uint32_t at_call = context_.esp;
    fn(context_, base_);
    EXPECT_EQ(context_.esp, at_call + 4 + 4 * popped_words)
        << label << ": esp moved " << int64_t(context_.esp) - int64_t(at_call)
        << " bytes, expected " << 4 + 4 * popped_words;
    // Leave the stack as it was before the pushes, whatever the callee did.
    context_.esp = before;
    return context_.eax;
}

uint32_t Guest::Call(GuestFunction fn, std::initializer_list<uint32_t> args, Convention convention,
                     const char* label) {
    // stdcall pops one word per argument, and cdecl pops none beyond the return address.
    const uint32_t popped = convention == Convention::kStdcall ? uint32_t(args.size()) : 0;
    return CallPopping(fn, args, popped, label);
}

uint32_t Guest::Alloc(uint32_t size, uint32_t alignment) {
    const uint32_t block = mem::AllocSystem(size, alignment);
    EXPECT_NE(block, 0u) << "system pool allocation of " << size << " bytes failed";
    // Only nonzero blocks are recorded, so the destructor never frees address 0.
    if (block) blocks_.push_back(block);
    return block;
}

uint32_t Guest::Read32(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, base_ + address, 4);
    return v;
}
void Guest::Write32(uint32_t address, uint32_t value) { std::memcpy(base_ + address, &value, 4); }
uint16_t Guest::Read16(uint32_t address) const {
    uint16_t v;
    std::memcpy(&v, base_ + address, 2);
    return v;
}
void Guest::Write16(uint32_t address, uint16_t value) { std::memcpy(base_ + address, &value, 2); }
uint64_t Guest::Read64(uint32_t address) const {
    uint64_t v;
    std::memcpy(&v, base_ + address, 8);
    return v;
}
void Guest::Write64(uint32_t address, uint64_t value) { std::memcpy(base_ + address, &value, 8); }
void Guest::WriteBytes(uint32_t address, const void* data, uint32_t size) {
    // With size zero the copy is skipped, so data may then be null.
    if (size) std::memcpy(base_ + address, data, size);
}
std::vector<uint8_t> Guest::ReadBytes(uint32_t address, uint32_t size) const {
    return std::vector<uint8_t>(base_ + address, base_ + address + size);
}
uint32_t Guest::String(const std::string& text) {
    // The extra byte holds the NUL, which c_str supplies for the copy.
    const uint32_t block = Alloc(uint32_t(text.size()) + 1);
    if (block) WriteBytes(block, text.c_str(), uint32_t(text.size()) + 1);
    return block;
}

void HostAt(uint32_t address, GuestFunction fn) { dispatch::Register(address, fn); }

namespace {

// Guest addresses of the kit's host functions: a range no game or kernel address uses.
constexpr uint32_t kHostBase = 0xFFFD0000;

struct Slots {
    std::mutex lock;
    std::array<HostFn, kMaxHostFunctions> functions;
    std::array<bool, kMaxHostFunctions> used{};
};
Slots& TheSlots() {
    static Slots slots;
    return slots;
}

template <int N>
void Trampoline(X86Context& c, uint8_t* base) {
    HostFn fn;
    {
        // The function is copied under the lock and called outside it. A host function can
        // therefore add or free kit host functions without blocking on this non-recursive mutex. A
        // freed slot holds nullptr and does nothing.
        std::lock_guard<std::mutex> hold(TheSlots().lock);
        fn = TheSlots().functions[N];
    }
    if (fn) fn(c, base);
}

template <int... N>
constexpr std::array<GuestFunction, sizeof...(N)> MakeTrampolines(std::integer_sequence<int, N...>) {
    return {&Trampoline<N>...};
}
// There is one trampoline per slot, fixed at compile time. Slot N answers at kHostBase + 16 × N,
// so slot 2 is 0xFFFD0020.
constexpr auto kTrampolines = MakeTrampolines(std::make_integer_sequence<int, kMaxHostFunctions>{});

}  // namespace

HostFunctions::~HostFunctions() {
    Slots& s = TheSlots();
    std::lock_guard<std::mutex> hold(s.lock);
    // Only the slots this object took are cleared and unregistered. Other HostFunctions objects
    // keep theirs.
    for (int slot : slots_) {
        s.functions[size_t(slot)] = nullptr;
        s.used[size_t(slot)] = false;
        dispatch::Register(kHostBase + 16 * uint32_t(slot), nullptr);
    }
}

uint32_t HostFunctions::Add(HostFn fn) {
    Slots& s = TheSlots();
    std::lock_guard<std::mutex> hold(s.lock);
    // The first free slot wins, so slots freed by a destroyed HostFunctions are reused.
    for (int slot = 0; slot < kMaxHostFunctions; ++slot) {
        if (s.used[size_t(slot)]) continue;
        s.used[size_t(slot)] = true;
        s.functions[size_t(slot)] = std::move(fn);
        slots_.push_back(slot);
        const uint32_t address = kHostBase + 16 * uint32_t(slot);
        dispatch::Register(address, kTrampolines[size_t(slot)]);
        return address;
    }
    // Every slot is taken, so 0 is returned and no address is registered.
    ADD_FAILURE() << "more than " << kMaxHostFunctions << " kit host functions at once";
    return 0;
}

void ReturnStdcall(X86Context& c, uint32_t eax, uint32_t args) { kernel::ReturnStdcall(c, eax, args); }
void ReturnCdecl(X86Context& c, uint32_t eax) { kernel::ReturnCdecl(c, eax); }

}  // namespace guest_kit
