// The exception, debug-output and fatal-exit exports through the guest-call kit: raising over
// the game's exception-registration chain, unwinding it, the formatted-output entries, the
// break points and assertions, the fatal stops and the title's request to leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/kernel/kernhle.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/system/relaunch_doubles.h"

namespace {

namespace fs = std::filesystem;
using guest_kit::Convention;
using relaunch_doubles::Trapped;

// The trapping tests push this as the return address, and each trap is expected to report it as
// the address it stopped at.
constexpr uint32_t kReturnAddress = 0x00ABCDEF;
// SetUp writes this as the FS block's first word, so every test starts with an empty registration
// chain; cases ended by 0 check the other terminator.
constexpr uint32_t kChainEnd = 0xFFFFFFFF;

// Opens in binary mode so the log and launch.bin compare byte for byte with what was written.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search restarts one byte past each match, so overlapping matches count: "aa" in "aaa" gives
// 2. The callers search for "\n" and "c++ throw:", which cannot overlap.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A work folder of this test program that stays the same in the child of a death test.
fs::path WorkFolder(const std::string& name) {
    // Built from the build-directory macro rather than a temporary or pid-based name; creating a
    // folder that already exists is not an error.
    const fs::path folder = fs::path(VARROW_BINARY_DIR) / "kernhle_debug_work" / name;
    fs::create_directories(folder);
    return folder;
}

// One handler call as the handler saw it.
struct HandlerCall {
    // Position of the handler's frame in the chain, 0 for the frame the FS block heads.
    int handler;
    // The four cdecl arguments the handler received, a[1] to a[4].
    uint32_t record, frame, context_record, dispatcher_context;
    uint32_t flags;           // the record's ExceptionFlags at the call
    uint32_t head;            // the first word of the FS block at the call
    bool context_zeroed;      // the 1024 bytes of the raise's context record were zero
};

// Gives each test a guest with an FS block whose chain is empty and remembers how long the shared
// log already is, so NewLog shows only what later calls wrote.
class DebugExports : public ::testing::Test {
protected:
    // Runs once per suite in the parent process; the whole suite writes to one log.
    static void SetUpTestSuite() {
        // The child of a death test opens its own log.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        ASSERT_TRUE(logx::Init(LogFolder(), "debug", false));
    }
    // Deletes the per-process log folder once all tests of the suite are done.
    static void TearDownTestSuite() { fs::remove_all(LogFolder()); }
    static fs::path LogFolder() {
        // The process id keeps separate runs of this program from sharing a log folder.
        return fs::temp_directory_path() / ("kernhle_debug_test-" + std::to_string(getpid()));
    }

    void SetUp() override {
        fs_ = g_.Alloc(64);
        // Points the guest's FS segment at the block, so the entries find the chain head at
        // fs:[0].
        g_.context().fs_base = fs_;
        g_.Write32(fs_, kChainEnd);
        logx::Flush();
        // Flushes first so the offset covers every buffered line.
        log_start_ = ReadText(logx::Path()).size();
        // Leave esp off a 16-byte boundary, so the entries' alignment shows.
        g_.Push(0);
    }

    // Does not move log_start_; callers add the returned size themselves when they want the next
    // read to start later.
    std::string NewLog() {
        logx::Flush();
        return ReadText(logx::Path()).substr(log_start_);
    }

    // A chain of registration records whose handlers return the dispositions in order, ended by
    // chain_end; the FS block's first word heads it.
    std::vector<uint32_t> MakeChain(const std::vector<uint32_t>& dispositions,
                                    uint32_t chain_end = kChainEnd) {
        std::vector<uint32_t> frames;
        // All frames are allocated before any is linked, so each record can point to the one after
        // it.
        for (size_t i = 0; i < dispositions.size(); ++i) frames.push_back(g_.Alloc(16));
        for (size_t i = 0; i < frames.size(); ++i) {
            const uint32_t disposition = dispositions[i];
            const int index = int(i);
            // Each handler is a host function that captures its index and disposition, records
            // what it saw, and returns the disposition.
            const uint32_t handler = host_.Add([this, index, disposition](X86Context& c,
                                                                           uint8_t* base) {
                const kernel::Args a(c, base);
                // Flags are read from the record at call time and the head from fs:[0], so unwind
                // tests see the flags and the chain as each handler found them.
                HandlerCall call{index, a[1], a[2], a[3], a[4], g_.Read32(a[1] + 4),
                                 g_.Read32(fs_), true};
                // Passes only if the entry zeroed the whole 1024 bytes, because DirtyStack filled
                // that area with a pattern first.
                for (uint32_t at = a[3]; at < a[3] + 1024; at += 4)
                    if (g_.Read32(at) != 0) call.context_zeroed = false;
                calls_.push_back(call);
                guest_kit::ReturnCdecl(c, disposition);
            });
            // Record layout: word 0 links to the next record, word 4 holds the handler; the last
            // record links to chain_end.
            g_.Write32(frames[i], i + 1 < frames.size() ? frames[i + 1] : chain_end);
            g_.Write32(frames[i] + 4, handler);
        }
        // With no dispositions the head is chain_end itself.
        g_.Write32(fs_, frames.empty() ? chain_end : frames[0]);
        return frames;
    }

    // An EXCEPTION_RECORD with the code, flags 1, address 00011111 and the parameters.
    uint32_t MakeRecord(uint32_t code, const std::vector<uint32_t>& parameters) {
        // 80 bytes hold the code at 0, flags at 4, address at 12, the parameter count at 16 and up
        // to 15 parameters from 20 (20 + 15 × 4 = 80).
        const uint32_t record = g_.Alloc(80);
        g_.Write32(record, code);
        g_.Write32(record + 4, 1);
        g_.Write32(record + 12, 0x00011111);
        g_.Write32(record + 16, uint32_t(parameters.size()));
        // The count stores the full size, but writes stop at 15 so they stay inside the 80 bytes.
        for (size_t i = 0; i < parameters.size() && i < 15; ++i)
            g_.Write32(record + 20 + 4 * uint32_t(i), parameters[i]);
        return record;
    }

    // Calls an entry that must end in the trap routine; returns what the trap received.
    Trapped CallTrapping(GuestFunction entry, std::initializer_list<uint32_t> args) {
        // Pushes the arguments and kReturnAddress as a call would, then runs the entry directly
        // instead of through g_.Call.
        g_.PushCall(args, kReturnAddress);
        try {
            entry(g_.context(), g_.base());
        } catch (const Trapped& trapped) {
            return trapped;
        }
        // Reached only when the entry returned normally; the empty Trapped then fails the callers'
        // checks too.
        ADD_FAILURE() << "the entry returned";
        return {};
    }

    // Fills the stack below esp with a pattern, so the zeroed scratch areas show.
    void DirtyStack() {
        // Covers 4096 bytes below esp; the context records expected at aligned − 1024 and aligned
        // − 1120 lie inside it.
        for (uint32_t at = g_.context().esp - 4096; at < g_.context().esp; at += 4)
            g_.Write32(at, 0xDDDDDDDD);
    }

    guest_kit::Guest g_;
    guest_kit::HostFunctions host_;
    uint32_t fs_ = 0;
    size_t log_start_ = 0;
    // Filled by the handlers MakeChain installs; cleared before each case.
    std::vector<HandlerCall> calls_;
};

// ---- Raise ----

struct RaiseCase {
    const char* name;
    // One handler per entry, in chain order: 0 stops the walk and the raise returns, 1 passes on
    // to the next record.
    std::vector<uint32_t> dispositions;
    uint32_t chain_end;
    // Whether the raise returns; otherwise it must end in the trap.
    bool handled;
    size_t called;
};

// Trace of {1, 0}: the first handler passes, the second stops, so two calls and a return. With {0,
// 1} the walk stops after one call. A chain ended by 0 ends the walk just as one ended by FFFFFFFF
// does.
const RaiseCase kRaiseCases[] = {
    {"the second handler continues", {1, 0}, kChainEnd, true, 2},
    {"the first handler continues", {0, 1}, kChainEnd, true, 1},
    {"no handler continues", {1, 1, 1}, kChainEnd, false, 3},
    {"a chain ended by 0", {1}, 0, false, 1},
    {"an empty chain", {}, kChainEnd, false, 0},
    {"an empty chain headed by 0", {}, 0, false, 0},
};

// Every case runs against both exports on one fixture, with chain, record and stack rebuilt each
// time.
TEST_F(DebugExports, RaiseWalksTheChainInOrderUntilAHandlerContinues) {
    const struct {
        const char* name;
        GuestFunction entry;
    } exports[] = {{"RtlRaiseException", kernel::kentry_RtlRaiseException},
                   {"ExRaiseException", kernel::kentry_ExRaiseException}};
    for (const auto& which : exports) {
        for (const RaiseCase& c : kRaiseCases) {
            SCOPED_TRACE(std::string(which.name) + ": " + c.name);
            calls_.clear();
            // Moves the log offset past everything written so far, since NewLog's size is relative
            // to the old offset.
            log_start_ = NewLog().size() + log_start_;
            const std::vector<uint32_t> frames = MakeChain(c.dispositions, c.chain_end);
            const uint32_t record =
                MakeRecord(0xE0000001, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
            DirtyStack();
            // For example, with esp 0x1000C before the call, entry_esp is 0x10004 and aligned is
            // 0x10000, so the handlers should see the context record at 0xFC00 and the dispatcher
            // context at 0xFFF8.
            const uint32_t entry_esp = g_.context().esp - 8;  // after the argument and return
            const uint32_t aligned = entry_esp & ~15u;
            if (c.handled) {
                EXPECT_EQ(g_.Call(which.entry, {record}, Convention::kStdcall, which.name), 0u);
            } else {
                // The trap leaves esp at its entry value, with the argument and return address
                // still pushed, so the test restores it.
                const uint32_t before = g_.context().esp;
                const Trapped trapped = CallTrapping(which.entry, {record});
                EXPECT_EQ(trapped.address, kReturnAddress);
                EXPECT_EQ(trapped.reason, "guest raised an exception");
                EXPECT_EQ(trapped.esp, entry_esp) << "esp is restored before the trap";
                g_.context().esp = before;
                const std::string log = NewLog();
                EXPECT_NE(log.find("[3] RtlRaiseException code E0000001 flags 1 address 00011111 "
                                   "params 5, not handled\n"),
                          std::string::npos)
                    << log;
                // Five parameters were passed, but only the first four are expected in the log.
                for (int i = 0; i < 4; ++i)
                    EXPECT_NE(log.find("[3]   param " + std::to_string(i) + " = 000000A" +
                                       std::to_string(i) + "\n"),
                              std::string::npos)
                        << log;
                EXPECT_EQ(log.find("param 4"), std::string::npos) << "at most four parameters";
                // E0000001 is not the code that carries a thrown text, so no "thrown" line may
                // appear.
                EXPECT_EQ(log.find("thrown"), std::string::npos);
            }
            ASSERT_EQ(calls_.size(), c.called);
            for (size_t i = 0; i < calls_.size(); ++i) {
                EXPECT_EQ(calls_[i].handler, int(i));
                EXPECT_EQ(calls_[i].record, record);
                EXPECT_EQ(calls_[i].frame, frames[i]);
                EXPECT_EQ(calls_[i].context_record, aligned - 1024);
                EXPECT_EQ(calls_[i].dispatcher_context, aligned - 8);
                EXPECT_TRUE(calls_[i].context_zeroed);
                EXPECT_EQ(calls_[i].flags, 1u) << "a raise does not touch the flags";
            }
            // Neither a handled nor an unhandled raise may change fs:[0].
            EXPECT_EQ(g_.Read32(fs_), frames.empty() ? c.chain_end : frames[0])
                << "a raise leaves the chain as it was";
        }
    }
}

TEST_F(DebugExports, RaiseOfACxxThrowLogsTheThrownText) {
    // The thrown object's first word points to a wide string; units above 127 become "?".
    const std::u16string message = u"index out of range \u00e9!";
    // Two bytes per UTF-16 unit, plus room for one unit after the text.
    const uint32_t text = g_.Alloc(uint32_t(2 * message.size() + 2));
    g_.WriteBytes(text, message.data(), uint32_t(2 * message.size()));
    const uint32_t object = g_.Alloc(16);
    g_.Write32(object, text);
    // A text of 300 units is cut at 256.
    const uint32_t long_text = g_.Alloc(2 * 300 + 2);
    for (uint32_t i = 0; i < 300; ++i) g_.Write16(long_text + 2 * i, 'a');
    const uint32_t long_object = g_.Alloc(16);
    g_.Write32(long_object, long_text);

    MakeChain({});
    Trapped trapped = CallTrapping(kernel::kentry_RtlRaiseException,
                                   {MakeRecord(0xE06D7363, {0x19930520, object, 0x00400000})});
    std::string log = NewLog();
    EXPECT_NE(log.find("[1] c++ throw: index out of range ?!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[3]   thrown: index out of range ?!\n"), std::string::npos) << log;

    // Skips the first raise's lines so the next check sees only the long text.
    log_start_ += log.size();
    trapped = CallTrapping(kernel::kentry_RtlRaiseException,
                           {MakeRecord(0xE06D7363, {0x19930520, long_object, 0})});
    log = NewLog();
    // 300 units are written, but only 256 'a's are expected before the line end.
    EXPECT_NE(log.find("c++ throw: " + std::string(256, 'a') + "\n"), std::string::npos) << log;

    // No text without the object in memory, with fewer than two parameters, or another code.
    for (const uint32_t record : {MakeRecord(0xE06D7363, {0x19930520, 0x00001000, 0}),
                                  MakeRecord(0xE06D7363, {object}),
                                  MakeRecord(0xE0000001, {0x19930520, object})}) {
        // Each record is checked against only its own output.
        log_start_ += NewLog().size();
        CallTrapping(kernel::kentry_RtlRaiseException, {record});
        log = NewLog();
        EXPECT_EQ(log.find("throw"), std::string::npos) << log;
        EXPECT_EQ(log.find("thrown"), std::string::npos) << log;
    }
}

// Because this counts the whole process log, lines from earlier tests count toward the same limit.
TEST_F(DebugExports, ThrownTextLinesAreCappedPerProcess) {
    const std::u16string message = u"again";
    const uint32_t text = g_.Alloc(16);
    g_.WriteBytes(text, message.data(), uint32_t(2 * message.size()));
    const uint32_t object = g_.Alloc(16);
    g_.Write32(object, text);
    MakeChain({0});
    const uint32_t record = MakeRecord(0xE06D7363, {0x19930520, object, 0});
    // 80 raises, each stopped by the single handler, go past the 64-line cap.
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(g_.Call(kernel::kentry_RtlRaiseException, {record}, Convention::kStdcall), 0u);
    // Every thrown-text line of this process is in its log.
    logx::Flush();
    EXPECT_EQ(Count(ReadText(logx::Path()), "c++ throw:"), 64u);
}

// ---- Unwind ----

TEST_F(DebugExports, UnwindCallsTheHandlersAboveTheTargetAndPopsThemOff) {
    struct Case {
        const char* name;
        // -2 maps to 0x00123450, an address no frame has.
        int target;  // index of the target frame, -1 for 0, -2 for a frame not in the chain
        bool null_record;
        uint32_t chain_end;
        size_t called;
        // The ExceptionFlags each handler should see. A present record starts with flags 1;
        // unwinding adds 2, and a target of 0 adds 4 more.
        uint32_t flags;
    };
    // Traces: to the second record, only frame 0's handler runs, with flags 1|2 = 3; to 0, all
    // three run, with 1|6 = 7; to an unknown frame, all three run but without the 4; without a
    // record, the handlers see 2 or 6.
    const Case cases[] = {
        {"to the second record", 1, false, kChainEnd, 1, 1 | 2},
        {"to the end", -1, false, kChainEnd, 3, 1 | 6},
        {"to the end of a chain ended by 0", -1, false, 0, 3, 1 | 6},
        {"to a frame not in the chain", -2, false, kChainEnd, 3, 1 | 2},
        {"without a record", 2, true, kChainEnd, 2, 2},
        {"to the end without a record", -1, true, kChainEnd, 3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        // Dispositions are ignored: the walk goes on whatever the handlers answer.
        const std::vector<uint32_t> frames = MakeChain({0, 1, 0}, c.chain_end);
        const uint32_t target = c.target >= 0 ? frames[size_t(c.target)]
                                : c.target == -1 ? 0
                                                 : 0x00123450;
        const uint32_t record = c.null_record ? 0 : MakeRecord(0xE0000001, {});
        DirtyStack();
        // Four stdcall arguments and the return address make 20 bytes.
        const uint32_t entry_esp = g_.context().esp - 20;
        const uint32_t aligned = entry_esp & ~15u;
        // The fourth argument comes back as the return value.
        EXPECT_EQ(g_.Call(kernel::kentry_RtlUnwind, {target, 0x00011234, record, 0xFEEDF00D},
                          Convention::kStdcall, "RtlUnwind"),
                  0xFEEDF00Du);
        ASSERT_EQ(calls_.size(), c.called);
        // Without a caller's record, the entry builds one 96 bytes below the aligned esp; its
        // context record lies 1120 below and its dispatcher context 104 below.
        const uint32_t seen_record = c.null_record ? aligned - 96 : record;
        for (size_t i = 0; i < calls_.size(); ++i) {
            EXPECT_EQ(calls_[i].handler, int(i));
            EXPECT_EQ(calls_[i].record, seen_record);
            EXPECT_EQ(calls_[i].frame, frames[i]);
            EXPECT_EQ(calls_[i].context_record, aligned - 1120);
            EXPECT_EQ(calls_[i].dispatcher_context, aligned - 104);
            EXPECT_EQ(calls_[i].flags, c.flags);
            // Each handler finds fs:[0] at its own frame, so the entry pops a record before
            // calling the next handler.
            EXPECT_EQ(calls_[i].head, frames[i]) << "the head moves on after each handler";
        }
        if (!c.null_record) {
            // The unwind flags are written back into the caller's record.
            EXPECT_EQ(g_.Read32(record + 4), c.flags);
        }
        // E.g. a target at the second record leaves one call, so the head is frames[1]; when every
        // handler ran, it is the chain's end.
        const uint32_t head = c.called < frames.size() ? frames[c.called] : c.chain_end;
        EXPECT_EQ(g_.Read32(fs_), head);
    }
}

TEST_F(DebugExports, UnwindWithoutARecordUsesAStatusUnwindRecordOnTheStack) {
    MakeChain({1});
    uint32_t code = 0;
    const uint32_t first = g_.Read32(fs_);
    // The handler reads the record it was given.
    const uint32_t handler = host_.Add([&](X86Context& c, uint8_t* base) {
        code = g_.Read32(kernel::Args(c, base)[1]);
        guest_kit::ReturnCdecl(c, 1);
    });
    // Replaces the one handler MakeChain installed, so this handler can read the record's code.
    g_.Write32(first + 4, handler);
    // Target 0 and a null record, so the entry must build its own record.
    g_.Call(kernel::kentry_RtlUnwind, {0, 0, 0, 7}, Convention::kStdcall, "RtlUnwind");
    // The code the entry writes into the record it builds on the stack.
    EXPECT_EQ(code, 0xC0000027u);
}

// ---- Formatted output ----

TEST_F(DebugExports, DbgPrintLogsTheTextWithoutTrailingLineEnds) {
    // Ends in "\n\r\n"; all of it is stripped, and the only newline in the log is the logger's
    // own.
    const uint32_t format = g_.String("Loaded %s: %d items\n\r\n");
    const uint32_t name = g_.String("level1");
    EXPECT_EQ(g_.Call(kernel::DbgPrintEntry, {format, name, 7}, Convention::kCdecl, "DbgPrint"),
              0u);
    const std::string log = NewLog();
    EXPECT_NE(log.find("[1] DbgPrint: Loaded level1: 7 items\n"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "\n"), 1u) << log;
}

TEST_F(DebugExports, SprintfCopiesTheTextAndItsNul) {
    // Pre-filled with EE, so any byte the call leaves alone stays visible.
    const uint32_t buffer = g_.Alloc(32);
    std::vector<uint8_t> fill(32, 0xEE);
    g_.WriteBytes(buffer, fill.data(), 32);
    const uint32_t format = g_.String("%s-%04x");
    const uint32_t text = g_.String("ab");
    // "%s-%04x" with "ab" and 0xFF gives "ab-00ff": the result 7 excludes the NUL, and eight bytes
    // change.
    EXPECT_EQ(g_.Call(kernel::SprintfEntry, {buffer, format, text, 0xFF}, Convention::kCdecl,
                      "RtlSprintf"),
              7u);
    const std::vector<uint8_t> out = g_.ReadBytes(buffer, 9);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), std::string("ab-00ff\0", 8));
    // The ninth byte still holds EE, so nothing past the NUL was written.
    EXPECT_EQ(out[8], 0xEE);
}

TEST_F(DebugExports, SnprintfCopiesAtMostCountBytes) {
    struct Case {
        uint32_t count;
        uint32_t result;
        std::string written;  // bytes changed in the buffer
    };
    // "he%s" with "llo" is "hello", five bytes. Count 3 or 5 writes that many bytes with no NUL
    // and returns FFFFFFFF; 6 or more fits the NUL and returns 5; 0 writes nothing.
    const Case cases[] = {
        {3, 0xFFFFFFFF, "hel"},
        {5, 0xFFFFFFFF, "hello"},
        {6, 5, std::string("hello\0", 6)},
        {20, 5, std::string("hello\0", 6)},
        {0, 0xFFFFFFFF, ""},
    };
    const uint32_t format = g_.String("he%s");
    const uint32_t tail = g_.String("llo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const uint32_t buffer = g_.Alloc(32);
        std::vector<uint8_t> fill(32, 0xEE);
        g_.WriteBytes(buffer, fill.data(), 32);
        EXPECT_EQ(g_.Call(kernel::SnprintfEntry, {buffer, c.count, format, tail},
                          Convention::kCdecl, "RtlSnprintf"),
                  c.result);
        const std::vector<uint8_t> out = g_.ReadBytes(buffer, 32);
        EXPECT_EQ(std::string(out.begin(), out.begin() + long(c.written.size())), c.written);
        // The first untouched byte keeps the fill, so no more than the listed bytes changed.
        EXPECT_EQ(out[c.written.size()], 0xEE);
    }
}

// ---- Break points and assertions ----

TEST_F(DebugExports, BreakPointsAndAssertionsOnlyLog) {
    EXPECT_EQ(g_.Call(kernel::kentry_DbgBreakPointWithStatus, {0x1234}, Convention::kStdcall), 0u);
    EXPECT_EQ(g_.Call(kernel::kentry_DbgBreakPoint, {}, Convention::kStdcall), 0u);
    const uint32_t assertion = g_.String("count > 0");
    const uint32_t file = g_.String("d:\\game\\list.c");
    const uint32_t message = g_.String("empty list");
    // A null message still gives the line, ending with a space before the line end.
    EXPECT_EQ(g_.Call(kernel::kentry_RtlAssert, {assertion, file, 42, 0}, Convention::kStdcall),
              0u);
    EXPECT_EQ(g_.Call(kernel::kentry_RtlAssert, {assertion, file, 7, message},
                      Convention::kStdcall),
              0u);

    const std::string log = NewLog();
    EXPECT_NE(log.find("[2] DbgBreakPointWithStatus 00001234 from CAFE0000\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[2] DbgBreakPoint from CAFE0000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[3] RtlAssert: count > 0 at d:\\game\\list.c:42 \n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[3] RtlAssert: count > 0 at d:\\game\\list.c:7 empty list\n"),
              std::string::npos)
        << log;
}

// ---- Fatal stops ----

TEST_F(DebugExports, RipAndBugCheckLogAndTrapWithTheReturnAddress) {
    const uint32_t expression = g_.String("handle != 0");
    // Null first and third arguments leave the log line with two spaces before the expression and
    // one after it.
    Trapped trapped = CallTrapping(kernel::kentry_RtlRip, {0, expression, 0});
    EXPECT_EQ(trapped.address, kReturnAddress);
    EXPECT_EQ(trapped.reason, "RtlRip");
    // The bug-check code is logged as eight hex digits.
    trapped = CallTrapping(kernel::kentry_KeBugCheck, {0xDEAD});
    EXPECT_EQ(trapped.address, kReturnAddress);
    EXPECT_EQ(trapped.reason, "KeBugCheck");
    const std::string log = NewLog();
    EXPECT_NE(log.find("[3] RtlRip:  handle != 0 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("[3] KeBugCheck 0000DEAD\n"), std::string::npos) << log;
}

// ---- Leaving the title ----

// Runs HalReturnToFirmware in a child with its log in the case's own folder; the child must end
// with the exit code. Returns the child's log.
class LeaveTitle : public DebugExports {
protected:
    void SetUp() override {
        DebugExports::SetUp();
        // Runs each death test in a fresh execution of the program, which is why the log and work
        // folders must be found again by path.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Gives the launch-data pointer a kernel data address; each test stores a page address, or
        // 0, at it.
        kernel::g_launch_data_page_va = kernel::DataAddress(164);
        ASSERT_NE(kernel::g_launch_data_page_va, 0u);
    }

    // A launch data page naming the path; its launch data spells "carried".
    uint32_t MakePage(const std::string& path) {
        // A 4096-byte page on a 4096 boundary; the path goes at offset 8 with its NUL, and the
        // launch data at 1024 without one.
        const uint32_t page = g_.Alloc(4096, 4096);
        g_.Write32(page, 1);
        g_.Write32(page + 4, 0x42500001);
        g_.WriteBytes(page + 8, path.c_str(), uint32_t(path.size() + 1));
        g_.WriteBytes(page + 1024, "carried", 7);
        return page;
    }

    // Runs in the child: points the launch file and a log named "leave" into the folder, then
    // calls the entry with the routine as its one argument; the entry must exit the process.
    static void Leave(guest_kit::Guest& g, const fs::path& folder, uint32_t routine) {
        kernel::g_launch_file = (folder / "launch.bin").string();
        logx::Init(folder, "leave", false);
        g.PushCall({routine}, kReturnAddress);
        kernel::kentry_HalReturnToFirmware(g.context(), g.base());
    }
};

TEST_F(LeaveTitle, AnyRoutineButQuickRebootStopsTheProgram) {
    // Routine 1 leaves even though the page names a path: exit 0, no relaunch and no launch.bin.
    const fs::path folder = WorkFolder("leave-routine");
    g_.Write32(kernel::g_launch_data_page_va, MakePage("\\Device\\CdRom0\\default.xbe"));
    EXPECT_EXIT(Leave(g_, folder, 1), ::testing::ExitedWithCode(0), "");
    const std::string log = ReadText(folder / "leave.log");
    EXPECT_NE(log.find("[1] HalReturnToFirmware(1): the title asked to leave\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[4] Exit (0)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("relaunch"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder / "launch.bin"));
}

TEST_F(LeaveTitle, QuickRebootWithoutAPageStopsTheProgram) {
    const fs::path folder = WorkFolder("leave-no-page");
    // Routine 2 with a null page pointer has nothing to relaunch into, so the program stops with
    // exit 0.
    g_.Write32(kernel::g_launch_data_page_va, 0);
    EXPECT_EXIT(Leave(g_, folder, 2), ::testing::ExitedWithCode(0), "");
    const std::string log = ReadText(folder / "leave.log");
    EXPECT_NE(log.find("HalReturnToFirmware(2): the title asked to leave"), std::string::npos);
    EXPECT_NE(log.find("[4] Exit (0)\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder / "launch.bin"));
}

TEST_F(LeaveTitle, QuickRebootIntoAnotherImageStopsTheProgram) {
    const fs::path folder = WorkFolder("leave-other-image");
    // A path under the same device but with another file name is refused and logged, and the
    // program still stops with exit 0.
    g_.Write32(kernel::g_launch_data_page_va, MakePage("\\Device\\CdRom0\\mydefault.xbe"));
    EXPECT_EXIT(Leave(g_, folder, 2), ::testing::ExitedWithCode(0), "");
    const std::string log = ReadText(folder / "leave.log");
    EXPECT_NE(log.find("[2] HalReturnToFirmware: \\Device\\CdRom0\\mydefault.xbe is no "
                       "recompiled image\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[4] Exit (0)\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder / "launch.bin"));
}

TEST_F(LeaveTitle, QuickRebootIntoThisGameWritesTheLaunchFileAndRelaunches) {
    // The test program's folder has no "Game", so the relaunch itself fails: exit code 1.
    const fs::path folder = WorkFolder("leave-relaunch");
    // The work folder survives between runs, so an old launch.bin is removed before the check that
    // one is written.
    fs::remove(folder / "launch.bin");
    // The page names the image in another spelling, which is expected to count as this game.
    const uint32_t page = MakePage("D:\\DEFAULT.XBE");
    g_.Write32(kernel::g_launch_data_page_va, page);
    EXPECT_EXIT(Leave(g_, folder, 2), ::testing::ExitedWithCode(1), "");
    const std::string log = ReadText(folder / "leave.log");
    EXPECT_NE(log.find("[1] relaunching into D:\\DEFAULT.XBE\n"), std::string::npos) << log;
    // The expected target is this executable's folder plus "Game".
    const std::string target = (fs::read_symlink("/proc/self/exe").parent_path() / "Game").string();
    EXPECT_NE(log.find("[3] relaunch: cannot start " + target + " (2)\n"), std::string::npos)
        << log;
    // launch.bin must hold the whole 4096-byte page as it was in guest memory.
    const std::string written = ReadText(folder / "launch.bin");
    const std::vector<uint8_t> expected = g_.ReadBytes(page, 4096);
    EXPECT_EQ(written, std::string(expected.begin(), expected.end()));
    // No leftover file whose name starts with "launch.bin." may remain.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find("launch.bin."), std::string::npos)
            << "no temporary file is left";
}

}  // namespace
