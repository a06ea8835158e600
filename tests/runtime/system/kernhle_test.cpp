// The kernel export table: names and ordinals, the data blocks InitKernelData writes, the entry
// contract of every export (through the weak defaults where a body is not linked), and the IRQL
// exports with the dispatch-level lock on guest threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/system/boot/ordinals.h"
#include "runtime/system/kernel/kernhle.h"
#include "tests/core/kernel_test_kit.h"
#include "tests/core/kit/guest_kit.h"

namespace {

using kernel::EntryKind;

// 176 function exports, then 31 data exports, make 207 ordinals. The remaining 159 of the 366 only
// have names. Each function ordinal lies in 1 to 366, carries the name kNames gives it, appears
// once, is found by FindExport and ExportName, and has no data address.
TEST(KernelExports, EveryRegisteredNameIsTheKernelsNameForItsOrdinal) {
    std::set<uint32_t> ordinals;
    for (const kernel::FunctionExport& e : kernel::kFunctionExports) {
        SCOPED_TRACE(e.name);
        ASSERT_GE(e.ordinal, 1u);
        ASSERT_LE(e.ordinal, 366u);
        EXPECT_STREQ(e.name, kernel::kNames[e.ordinal]);
        // set::insert returns false in .second for an ordinal already seen.
        EXPECT_TRUE(ordinals.insert(e.ordinal).second) << "ordinal twice";
        EXPECT_EQ(kernel::FindExport(e.ordinal), e.entry);
        EXPECT_STREQ(kernel::ExportName(e.ordinal), e.name);
        EXPECT_EQ(kernel::DataAddress(e.ordinal), 0u);
    }
    EXPECT_EQ(ordinals.size(), 176u);

    // Data blocks: distinct ordinals, non-overlapping blocks of at least their size.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (const kernel::DataExport& d : kernel::kDataExports) {
        SCOPED_TRACE(d.name);
        EXPECT_STREQ(d.name, kernel::kNames[d.ordinal]);
        EXPECT_TRUE(ordinals.insert(d.ordinal).second) << "ordinal twice";
        // A data export has no entry point, yet HasExport is true and its address is not 0.
        EXPECT_EQ(kernel::FindExport(d.ordinal), nullptr);
        EXPECT_TRUE(kernel::HasExport(d.ordinal));
        const uint32_t address = kernel::DataAddress(d.ordinal);
        ASSERT_NE(address, 0u);
        blocks.emplace_back(address, address + d.size);
    }
    EXPECT_EQ(ordinals.size(), 176u + 31u);
    // Each block is [address, address + size). Sorted by start, each end must not pass the next
    // start.
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1].second, blocks[i].first);

    // The other 159 ordinals: named, but no export.
    size_t unregistered = 0;
    for (uint32_t ordinal = 1; ordinal <= 366; ++ordinal) {
        ASSERT_NE(kernel::kNames[ordinal], nullptr) << ordinal;
        if (ordinals.count(ordinal)) continue;
        ++unregistered;
        // An unregistered ordinal still gets its name from ExportName.
        EXPECT_FALSE(kernel::HasExport(ordinal)) << ordinal;
        EXPECT_STREQ(kernel::ExportName(ordinal), kernel::kNames[ordinal]);
    }
    EXPECT_EQ(unregistered, 159u);
    // The set holds 366 entries only if every name from slot 1 on is distinct.
    std::set<std::string> names(kernel::kNames + 1, kernel::kNames + kernel::kOrdinalCount);
    EXPECT_EQ(names.size(), 366u) << "a name appears twice";
}

TEST(KernelExports, OrdinalNames) {
    const struct {
        uint32_t ordinal;
        const char* name;
    } cases[] = {
        {0, "?"},
        {367, "?"},
        {0xFFFFFFFF, "?"},
        {1, "AvGetSavedDataAddress"},
        {366, "HalWriteSMCScratchRegister"},
        {156, "KeTickCount"},
        {160, "KfRaiseIrql"},
        {49, "HalReturnToFirmware"},
        {9, "HalReadSMCTrayState"},
        {102, "MmGlobalData"},
        {364, "RtlVsprintf"},
    };
    // OrdinalName returns "?" for 0 and for anything past 366, including 0xFFFFFFFF.
    for (const auto& c : cases) EXPECT_STREQ(kernel::OrdinalName(c.ordinal), c.name) << c.ordinal;
    EXPECT_EQ(kernel::kNames[0], nullptr);
}

// Exports whose contract is not the plain stdcall one.
TEST(KernelExports, RegisterAndCallerCleansExceptions) {
    const std::set<std::string> want_register = {"KfRaiseIrql", "KfLowerIrql",
                                                 "ObfDereferenceObject", "ObfReferenceObject",
                                                 "IofCallDriver", "IofCompleteRequest"};
    const std::set<std::string> want_caller_cleans = {"DbgPrint", "RtlSprintf", "RtlSnprintf"};
    const std::set<std::string> want_no_return = {"PsTerminateSystemThread", "RtlRip",
                                                  "KeBugCheck", "HalReturnToFirmware",
                                                  "HalInitiateShutdown"};
    std::set<std::string> reg, cc, nr;
    for (const kernel::FunctionExport& e : kernel::kFunctionExports) {
        if (e.kind == EntryKind::kRegister) reg.insert(e.name);
        if (e.kind == EntryKind::kCallerCleans) cc.insert(e.name);
        if (e.kind == EntryKind::kNoReturn) nr.insert(e.name);
        // The register and caller-cleans kinds must record zero stack words.
        if (e.kind == EntryKind::kRegister || e.kind == EntryKind::kCallerCleans) {
            EXPECT_EQ(e.words, 0u) << e.name;
        }
    }
    EXPECT_EQ(reg, want_register);
    EXPECT_EQ(cc, want_caller_cleans);
    EXPECT_EQ(nr, want_no_return);
}

std::string ReadText(const std::string& path) {
    // A file that fails to open gives an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Each new search starts one byte after the last match, so overlapping matches are counted
    // too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each export whose body this test does not link answers through its weak default: eax 0 and
// the export's own pops, logged once. The arguments are all zero, so no body could act on them.
TEST(KernelExports, EveryEntryPopsWhatItsContractSays) {
    const std::filesystem::path logs = std::filesystem::path(::testing::TempDir()) / "kernhle_logs";
    // The directory is removed first, so lines from an earlier run cannot enter the counts below.
    std::filesystem::remove_all(logs);
    ASSERT_TRUE(logx::Init(logs, "contract", false));

    guest_kit::Guest guest;
    for (const kernel::FunctionExport& e : kernel::kFunctionExports) {
        if (e.ordinal == 160 || e.ordinal == 161 || e.ordinal == 129 || e.ordinal == 130 ||
            e.ordinal == 103 || e.ordinal == 121)
            continue;  // the IRQL exports run on guest threads below
        // EntryPopBytes gives the bytes the entry must remove. An export with no words still gets
        // three zero words pushed, so any argument it reads is zero.
        const uint32_t pops = kernel::EntryPopBytes(e.words, e.kind);
        std::vector<uint32_t> zeros(e.words ? e.words : 3, 0);
        // Two rounds per export: the log checks below expect each not-built message once, so the
        // second call must not log again.
        for (int round = 0; round < 2; ++round) {
            X86Context& c = guest.context();
            const uint32_t before = c.esp;
            for (uint32_t word : zeros) guest.Push(word);
            // This word sits where the return address would. The entry must leave esp at at_call +
            // pops.
            guest.Push(0xCAFE0000);
            const uint32_t at_call = c.esp;
            // eax is seeded nonzero, so the 0 expected below must have been written by the entry.
            c.eax = 0xDEADBEEF;
            e.entry(c, guest.base());
            EXPECT_EQ(c.esp, at_call + pops) << e.name;
            EXPECT_EQ(c.eax, 0u) << e.name;
            // Restoring esp makes every call start from the same stack.
            c.esp = before;
        }
    }
    // Flushing first puts every log line in the file before it is read.
    logx::Flush();
    const std::string log = ReadText(logx::Path());
    EXPECT_EQ(Count(log, "kernel: export 187 NtClose is not built yet"), 1u);
    EXPECT_EQ(Count(log, "kernel: export 277 RtlEnterCriticalSection is not built yet"), 1u);
    EXPECT_EQ(Count(log, "kernel: export 8 DbgPrint is not built yet"), 1u);
}

class DataExports : public ::testing::Test {
protected:
    // Runs once for the suite: memory comes first, g_base is pointed at it, then InitKernelData
    // writes the blocks read below.
    static void SetUpTestSuite() {
        ASSERT_TRUE(mem::Init());
        kernel::g_base = mem::Base();
        kernel::InitKernelData();
    }
    static uint8_t* Host(uint32_t ordinal) { return mem::Base() + kernel::DataAddress(ordinal); }
    // Reads go through memcpy because a field offset inside a block need not be aligned.
    static uint32_t U32(uint32_t ordinal, uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, Host(ordinal) + offset, 4);
        return v;
    }
    static uint16_t U16(uint32_t ordinal, uint32_t offset) {
        uint16_t v;
        std::memcpy(&v, Host(ordinal) + offset, 2);
        return v;
    }
    // Expects a counted ANSI string whose header is followed directly by its text. Length is the
    // size, Maximum is one more, and the buffer points 8 bytes in, where the text and its
    // terminator lie. ReadAnsiString must read the same text back.
    static void ExpectAnsiString(uint32_t ordinal, const std::string& text) {
        SCOPED_TRACE(kernel::OrdinalName(ordinal));
        EXPECT_EQ(U16(ordinal, 0), text.size());
        EXPECT_EQ(U16(ordinal, 2), text.size() + 1);
        EXPECT_EQ(U32(ordinal, 4), kernel::DataAddress(ordinal) + 8);
        EXPECT_EQ(std::memcmp(Host(ordinal) + 8, text.c_str(), text.size() + 1), 0);
        EXPECT_EQ(kernel::ReadAnsiString(kernel::DataAddress(ordinal)), text);
    }
};

TEST_F(DataExports, ReadBackAsWritten) {
    EXPECT_EQ(kernel::g_tick_count_va, kernel::DataAddress(156));
    EXPECT_EQ(kernel::g_launch_data_page_va, kernel::DataAddress(164));
    EXPECT_EQ(U32(164, 0), 0u);
    EXPECT_EQ(U32(322, 0), 0x20u);
    EXPECT_EQ(Host(322)[4], 0xD3);
    EXPECT_EQ(Host(322)[5], 0xB1);
    EXPECT_EQ(U16(324, 0), 1);
    EXPECT_EQ(U16(324, 2), 0);
    EXPECT_EQ(U16(324, 4), 5838);
    EXPECT_EQ(U16(324, 6), 1);
    ExpectAnsiString(326, "\\Device\\CdRom0\\default.xbe");
    EXPECT_EQ(U16(326, 0), 26);
    ExpectAnsiString(41, "KESTRA HARD DISK");
    ExpectAnsiString(42, "0000000000000000");
    EXPECT_EQ(U32(40, 0), 3u);
    EXPECT_EQ(U32(356, 0), 0u);
    // The words at offsets 40 and 44 both hold the address of offset 40 itself.
    EXPECT_EQ(U32(357, 40), kernel::DataAddress(357) + 40);
    EXPECT_EQ(U32(357, 44), kernel::DataAddress(357) + 40);
    EXPECT_EQ(Host(89)[0], 1);
    EXPECT_EQ(U32(157, 0), 10000u);
    // Blocks that nothing writes stay as registered (zero).
    for (uint32_t ordinal : {323u, 325u, 353u, 16u, 88u, 321u})
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Host(ordinal)[i], 0) << ordinal;
}

TEST_F(DataExports, TheClockThreadMovesTheTimeVariables) {
    // No guest call is made, so the tick count must change on its own through the background
    // clock. Ordinal 154 must also become nonzero.
    const uint32_t first = kt::Read32(kernel::g_tick_count_va);
    ASSERT_TRUE(kt::Eventually([&] { return kt::Read32(kernel::g_tick_count_va) != first; }));
    ASSERT_TRUE(kt::Eventually([&] { return kt::Read32(kernel::DataAddress(154)) != 0; }));
}

// ---- IRQL on guest threads ----

class Irql : public ::testing::Test {
protected:
    // Boots once for the suite, so the threads Spawn makes have contexts and KPCRs.
    static void SetUpTestSuite() { kt::Boot(); }
};

// Calls an IRQL entry on the calling guest thread's context: ecx = level for the register
// forms. Checks the pops and returns eax.
uint32_t CallIrql(GuestFunction entry, uint32_t ecx, uint32_t popped_bytes, const char* label) {
    // Works on the current guest thread's context. popped_bytes 4 means only the return address is
    // removed.
    X86Context& c = *kernel::CurrentContext();
    const uint32_t before = c.esp;
    c.esp -= 4;
    // The same word the other tests push as a return address, written little-endian.
    std::memcpy(kernel::g_base + c.esp, "\0\0\xFE\xCA", 4);
    c.ecx = ecx;
    entry(c, kernel::g_base);
    EXPECT_EQ(c.esp, before - 4 + popped_bytes) << label;
    // Restoring esp undoes the push whatever the entry popped.
    c.esp = before;
    return c.eax;
}

uint8_t LevelByte() { return kt::Read8(kernel::Current()->kpcr + kernel::kKpcrIrql); }

TEST_F(Irql, RaiseAndLowerFollowTheTransitionRule) {
    auto t = kt::Spawn([] {
        EXPECT_EQ(CallIrql(kernel::kentry_KeGetCurrentIrql, 0, 4, "get"), 0u);
        // Only the low byte of ecx counts: 0x1202 raises to 2. Raising to 2 takes
        // g_dispatch_level. Raising from 2 to 3 returns 2, and lowering to 0 releases the lock in
        // one step.
        EXPECT_EQ(CallIrql(kernel::kentry_KfRaiseIrql, 0x1202, 4, "raise 2"), 0u);  // low byte
        EXPECT_EQ(LevelByte(), 2);
        EXPECT_TRUE(kernel::g_dispatch_level.HeldByCaller());
        EXPECT_EQ(CallIrql(kernel::kentry_KfRaiseIrql, 3, 4, "raise 3"), 2u);
        EXPECT_EQ(CallIrql(kernel::kentry_KeGetCurrentIrql, 0, 4, "get"), 3u);
        EXPECT_EQ(CallIrql(kernel::kentry_KfLowerIrql, 0, 4, "lower 0"), 0u);
        EXPECT_EQ(LevelByte(), 0);
        // One unlock released it: raising to 3 did not lock a second time.
        EXPECT_FALSE(kernel::g_dispatch_level.HeldByCaller());

        // Raising to 1 leaves the lock free. KeRaiseIrqlToDpcLevel then returns 1 and takes the
        // lock, and KeRaiseIrqlToSynchLevel returns 2 and leaves the byte at 2. Lowering to 1
        // gives the lock back.
        EXPECT_EQ(CallIrql(kernel::kentry_KfRaiseIrql, 1, 4, "raise 1"), 0u);
        EXPECT_FALSE(kernel::g_dispatch_level.HeldByCaller());
        EXPECT_EQ(CallIrql(kernel::kentry_KeRaiseIrqlToDpcLevel, 0, 4, "to DPC"), 1u);
        EXPECT_TRUE(kernel::g_dispatch_level.HeldByCaller());
        EXPECT_EQ(CallIrql(kernel::kentry_KeRaiseIrqlToSynchLevel, 0, 4, "to synch"), 2u);
        EXPECT_EQ(LevelByte(), 2);
        EXPECT_EQ(CallIrql(kernel::kentry_KeIsExecutingDpc, 0, 4, "DPC?"), 0u);
        EXPECT_EQ(CallIrql(kernel::kentry_KfLowerIrql, 1, 4, "lower 1"), 0u);
        EXPECT_FALSE(kernel::g_dispatch_level.HeldByCaller());
        EXPECT_EQ(LevelByte(), 1);
        CallIrql(kernel::kentry_KfLowerIrql, 0, 4, "lower 0");
    });
    kt::Join(t);
}

TEST_F(Irql, LevelTwoExcludesOtherThreads) {
    // step hands control back and forth: 1 means the raiser holds level 2, so try_lock here must
    // fail. 2 lets it lower, and 3 means the lock is free again.
    std::atomic<int> step{0};
    auto raiser = kt::Spawn([&] {
        CallIrql(kernel::kentry_KfRaiseIrql, 2, 4, "raise");
        step = 1;
        kt::Eventually([&] { return step == 2; });
        CallIrql(kernel::kentry_KfLowerIrql, 0, 4, "lower");
        step = 3;
    });
    ASSERT_TRUE(kt::Eventually([&] { return step == 1; }));
    EXPECT_FALSE(kernel::g_dispatch_level.try_lock());
    step = 2;
    ASSERT_TRUE(kt::Eventually([&] { return step == 3; }));
    ASSERT_TRUE(kernel::g_dispatch_level.try_lock());
    kernel::g_dispatch_level.unlock();
    kt::Join(raiser);
}

TEST_F(Irql, GuardOnAThreadAlreadyAtLevelTwoNeitherLocksNorUnlocks) {
    auto t = kt::Spawn([] {
        {
            // On a thread at level 0 the guard raises to 2 and takes the lock, then puts both back
            // when it ends.
            kernel::DispatchLevel guard;
            EXPECT_EQ(LevelByte(), 2);
            EXPECT_TRUE(kernel::g_dispatch_level.HeldByCaller());
        }
        EXPECT_EQ(LevelByte(), 0);
        EXPECT_FALSE(kernel::g_dispatch_level.HeldByCaller());

        CallIrql(kernel::kentry_KfRaiseIrql, 2, 4, "raise");
        {
            // On a thread already at 2 the guard leaves the level and the lock as they were, so
            // the raise is still held after it.
            kernel::DispatchLevel guard;
            EXPECT_EQ(LevelByte(), 2);
        }
        EXPECT_EQ(LevelByte(), 2);
        EXPECT_TRUE(kernel::g_dispatch_level.HeldByCaller());
        CallIrql(kernel::kentry_KfLowerIrql, 0, 4, "lower");
        EXPECT_FALSE(kernel::g_dispatch_level.HeldByCaller());
    });
    kt::Join(t);
}

TEST_F(Irql, AThreadThatEndsAtLevelTwoGivesTheLockBack) {
    // The thread ends at level 2 without lowering. The lock must be free once Join returns, or
    // try_lock fails.
    auto t = kt::Spawn([] { CallIrql(kernel::kentry_KfRaiseIrql, 2, 4, "raise"); });
    kt::Join(t);
    ASSERT_TRUE(kernel::g_dispatch_level.try_lock());
    kernel::g_dispatch_level.unlock();
}

}  // namespace
