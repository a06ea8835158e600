// Calls from host code into guest code, the dispatcher and the export registry.

#include <gtest/gtest.h>

#include <cstring>

#include "core/dispatch/dispatch.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "tests/core/kit/guest_kit.h"

namespace registry_test {
extern uint32_t g_static_block;
extern uint32_t g_second_block;
extern bool g_static_export;
}  // namespace registry_test

namespace {

using guest_kit::Guest;
using guest_kit::HostFunctions;

// stdcall: eax = a - b, pops both arguments.
void SubtractStdcall(X86Context& c, uint8_t* base) {
    kernel::Args args(c, base);
    kernel::ReturnStdcall(c, args[1] - args[2], 2);
}
// cdecl: eax = a + b + c, the caller cleans.
void SumCdecl(X86Context& c, uint8_t* base) {
    kernel::Args args(c, base);
    kernel::ReturnCdecl(c, args[1] + args[2] + args[3]);
}

constexpr uint32_t kSubtract = 0x00401000;
constexpr uint32_t kSum = 0x00401010;

TEST(CallGuest, StdcallAndCdeclLeaveEspWhereItWas) {
    Guest g;
    guest_kit::HostAt(kSubtract, &SubtractStdcall);
    guest_kit::HostAt(kSum, &SumCdecl);
    X86Context& c = g.context();
    const uint32_t esp = c.esp;

    const uint32_t words2[] = {10, 3};
    EXPECT_EQ(kernel::CallGuest(c, kSubtract, words2, 2), 7u);
    EXPECT_EQ(c.esp, esp);
    const uint32_t words3[] = {1, 2, 4};
    EXPECT_EQ(kernel::CallGuest(c, kSum, words3, 3), 7u);
    EXPECT_EQ(c.esp, esp);
    // Nothing to push: a call with no words.
    EXPECT_EQ(kernel::CallGuest(c, kSum, nullptr, 0), c.eax);
    EXPECT_EQ(c.esp, esp);
}

TEST(CallGuest, ArgumentsSitAboveTheReturnAddressInOrder) {
    Guest g;
    HostFunctions hosts;
    uint32_t seen[4] = {};
    const uint32_t fn = hosts.Add([&](X86Context& c, uint8_t* base) {
        kernel::Args args(c, base);
        for (uint32_t i = 0; i < 4; ++i) seen[i] = args[i];  // args[0] is the return address
        kernel::ReturnStdcall(c, 0, 3);
    });
    const uint32_t words[] = {0x11, 0x22, 0x33};
    kernel::CallGuest(g.context(), fn, words, 3);
    EXPECT_EQ(seen[0], kernel::kCallGuestReturn);
    EXPECT_EQ(seen[1], 0x11u);
    EXPECT_EQ(seen[2], 0x22u);
    EXPECT_EQ(seen[3], 0x33u);
}

TEST(CallGuest, NestedCallsOnOneContextUnwindCorrectly) {
    Guest g;
    HostFunctions hosts;
    guest_kit::HostAt(kSubtract, &SubtractStdcall);
    guest_kit::HostAt(kSum, &SumCdecl);
    uint32_t inner_esp_ok = 0;
    // A cdecl guest function that calls back into host code, which calls two guest functions
    // on the same context before returning its own result.
    const uint32_t outer = hosts.Add([&](X86Context& c, uint8_t* base) {
        const uint32_t at_entry = c.esp;
        kernel::Args args(c, base);
        const uint32_t a = args[1];
        const uint32_t w1[] = {a, 1};
        const uint32_t r1 = kernel::CallGuest(c, kSubtract, w1, 2);
        const uint32_t w2[] = {r1, r1, r1};
        const uint32_t r2 = kernel::CallGuest(c, kSum, w2, 3);
        inner_esp_ok += c.esp == at_entry;
        kernel::ReturnCdecl(c, r2);
    });
    // And a stdcall function that calls the cdecl one twice, nesting three levels deep.
    const uint32_t top = hosts.Add([&](X86Context& c, uint8_t* base) {
        kernel::Args args(c, base);
        const uint32_t w[] = {args[1]};
        const uint32_t first = kernel::CallGuest(c, outer, w, 1);
        const uint32_t second = kernel::CallGuest(c, outer, w, 1);
        kernel::ReturnStdcall(c, first + second, 1);
    });
    const uint32_t esp = g.context().esp;
    const uint32_t words[] = {5};
    EXPECT_EQ(kernel::CallGuest(g.context(), top, words, 1), 2u * 3u * (5u - 1u));
    EXPECT_EQ(g.context().esp, esp);
    EXPECT_EQ(inner_esp_ok, 2u);
}

TEST(CallGuest, KitChecksEspOfBothConventions) {
    Guest g;
    EXPECT_EQ(g.Call(&SubtractStdcall, {9, 4}, guest_kit::Convention::kStdcall, "stdcall"), 5u);
    EXPECT_EQ(g.Call(&SumCdecl, {1, 1, 1}, guest_kit::Convention::kCdecl, "cdecl"), 3u);
}

TEST(CallGuestDeath, MissingFunctionTraps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Guest g;
            kernel::CallGuest(g.context(), 0x00777770, nullptr, 0);
        },
        "");
}

TEST(Registry, DataFromAnotherFilesStaticInitialiserIsUsableAfterInit) {
    ASSERT_TRUE(mem::Init());
    const uint32_t block = registry_test::g_static_block;
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_GE(block, mem::kKernelDataBase);
    EXPECT_LT(block + 40, mem::kKernelDataEnd);
    EXPECT_EQ(kernel::DataAddress(401), block);
    EXPECT_TRUE(mem::IsCommitted(block, 40));
    // Blocks do not overlap.
    const uint32_t second = registry_test::g_second_block;
    EXPECT_TRUE(second >= block + 40 || second + 4 <= block);
    uint8_t* base = mem::Base();
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(base[block + i], 0) << i;
    std::memset(base + block, 0xAB, 40);
    EXPECT_EQ(base[second], 0);  // writing the first block leaves the second alone
    EXPECT_TRUE(kernel::HasExport(401));
    EXPECT_STREQ(kernel::ExportName(401), "StaticBlock");
    // Registering again returns the same block.
    EXPECT_EQ(kernel::RegisterData(401, "StaticBlock", 40), block);
}

TEST(Registry, FunctionExportsAndUnknownOrdinals) {
    ASSERT_TRUE(registry_test::g_static_export);
    EXPECT_TRUE(kernel::HasExport(403));
    EXPECT_STREQ(kernel::ExportName(403), "StaticExport");
    EXPECT_EQ(kernel::DataAddress(403), 0u);
    EXPECT_FALSE(kernel::HasExport(404));
    EXPECT_STREQ(kernel::ExportName(404), "?");
    EXPECT_FALSE(kernel::HasExport(kernel::kMaxOrdinal));
    EXPECT_FALSE(kernel::RegisterExport(kernel::kMaxOrdinal, "TooHigh", &SumCdecl));
    EXPECT_EQ(kernel::RegisterData(kernel::kMaxOrdinal, "TooHigh", 4), 0u);
}

TEST(Dispatch, ExportThunksRunTheRegisteredEntry) {
    Guest g;
    dispatch::Init();
    const uint32_t thunk = dispatch::KernelThunkAddress(403);
    // A range of its own: not the synthetic library slots, not another ordinal's thunk.
    EXPECT_FALSE(thunk >= 0xFFFF0000u && thunk <= 0xFFFF00FFu);
    EXPECT_NE(thunk, dispatch::KernelThunkAddress(402));
    EXPECT_EQ(dispatch::Find(thunk), kernel::FindExport(403));
    const uint32_t words[] = {0};
    const uint32_t esp = g.context().esp;
    EXPECT_EQ(kernel::CallGuest(g.context(), thunk, words, 1), 0x5A5Au);
    EXPECT_EQ(g.context().esp, esp);
    // The thunk of an export without implementation still has a function (one that traps).
    EXPECT_NE(dispatch::Find(dispatch::KernelThunkAddress(404)), nullptr);
    EXPECT_EQ(dispatch::Find(0x00777770), nullptr);
}

TEST(DispatchDeath, MissingExportLogsItsOrdinalAndTraps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Guest g;
            kernel::CallGuest(g.context(), dispatch::KernelThunkAddress(404), nullptr, 0);
        },
        "kernel export 404 .* not implemented");
}

TEST(Dispatch, RegistrationReplacesAndTablesFill) {
    const dispatch::Entry table[] = {{0x00402000, &SumCdecl}, {0x00402010, &SubtractStdcall}};
    dispatch::RegisterTable(table, 2);
    EXPECT_EQ(dispatch::Find(0x00402000), &SumCdecl);
    EXPECT_EQ(dispatch::Find(0x00402010), &SubtractStdcall);
    dispatch::Register(0x00402000, &SubtractStdcall);
    EXPECT_EQ(dispatch::Find(0x00402000), &SubtractStdcall);
}

}  // namespace
