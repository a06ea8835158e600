// The kernel exports of structured exceptions, debug output and fatal exits: raising and
// unwinding over the game's own exception-registration chain (its handlers run as guest code),
// DbgPrint and the two sprintf exports, assertions and break points, the fatal stops, and the
// title's request to leave, which relaunches the program when the launch stays within this game.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/boot_exit.h"
#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/kernel/kernhle_format.h"
#include "title/guest_code.h"

namespace kernel {
namespace {

// EXCEPTION_RECORD fields.
constexpr uint32_t kRecordCode = 0;
constexpr uint32_t kRecordFlags = 4;
constexpr uint32_t kRecordAddress = 12;
constexpr uint32_t kRecordParameterCount = 16;
constexpr uint32_t kRecordParameters = 20;
// Exception registration record fields.
constexpr uint32_t kFrameNext = 0;
constexpr uint32_t kFrameHandler = 4;
constexpr uint32_t kChainEnd = 0xFFFFFFFF;

constexpr uint32_t kCxxExceptionCode = 0xE06D7363;
constexpr uint32_t kStatusUnwind = 0xC0000027;
constexpr uint32_t kFlagUnwinding = 2;
constexpr uint32_t kFlagExitUnwind = 4;
constexpr uint32_t kDispositionContinue = 0;

// Guest stack room below the caller's frame: the zeroed context record and dispatcher context.
constexpr uint32_t kRaiseScratch = 1024;
constexpr uint32_t kUnwindScratch = 1120;
constexpr uint32_t kUnwindDefaultRecord = 96;  // below the aligned esp, inside the scratch

constexpr uint32_t kThrownUnits = 256;
constexpr int kThrowLineCap = 64;
constexpr uint32_t kTextMaximum = 4096;
constexpr uint32_t kQuickReboot = 2;
constexpr uint32_t kLaunchPathOffset = 8;
constexpr uint32_t kLaunchPathMaximum = 520;

std::atomic<int> g_throw_lines{0};

// The guest's return address: the word at esp when the entry is called.
uint32_t ReturnAddress(const X86Context& context) { return Get32(g_base, context.esp); }

// Copies bytes into guest memory; an address range that runs past 4 GiB continues at 0, as the
// guest's own stores would, so a write never leaves guest memory.
void WriteGuest(uint32_t address, const char* data, size_t size) {
    while (size > 0) {
        const size_t room = size_t(0x100000000ull - address);
        const size_t n = std::min(size, room);
        std::memcpy(g_base + address, data, n);
        address += uint32_t(n);
        data += n;
        size -= n;
    }
}

// Copies guest memory out, page by page; pages that are not committed read as zeros.
void ReadGuest(uint32_t address, uint8_t* out, uint32_t size) {
    while (size > 0) {
        const uint32_t in_page = mem::kPageSize - (address & (mem::kPageSize - 1));
        const uint32_t n = std::min(size, in_page);
        if (mem::IsCommitted(address, n))
            std::memcpy(out, g_base + address, n);
        else
            std::memset(out, 0, n);
        address += n;
        out += n;
        size -= n;
    }
}

// For the log only: the text of a thrown C++ exception, whose object's first word points to a
// wide string. False when the record is no C++ throw or its object is not in memory.
bool ThrownText(uint32_t record, std::string& text) {
    if (Get32(g_base, record + kRecordCode) != kCxxExceptionCode ||
        Get32(g_base, record + kRecordParameterCount) < 2)
        return false;
    const uint32_t object = Get32(g_base, record + kRecordParameters + 4);
    if (!mem::IsCommitted(object, 4)) return false;
    text = ReadWideText(Get32(g_base, object), kThrownUnits);
    return true;
}

}  // namespace

// ---- Exceptions ----

uint32_t kimpl_RtlRaiseException(X86Context& context, const Args& args) {
    const uint32_t record = args[1];
    const uint32_t return_address = Get32(g_base, args.esp());

    std::string thrown;
    const bool has_thrown = ThrownText(record, thrown);
    if (has_thrown && g_throw_lines.fetch_add(1, std::memory_order_relaxed) < kThrowLineCap)
        logx::Write(1, "c++ throw: %s", thrown.c_str());

    // The handlers run below a zeroed context record on the guest stack. Should a handler end
    // by a host exception instead, it passes through with esp left where it was.
    const uint32_t saved_esp = context.esp;
    const uint32_t aligned = saved_esp & ~15u;
    context.esp = aligned - kRaiseScratch;
    std::memset(g_base + context.esp, 0, kRaiseScratch);
    for (uint32_t frame = Get32(g_base, context.fs_base); frame != 0 && frame != kChainEnd;
         frame = Get32(g_base, frame + kFrameNext)) {
        const uint32_t words[4] = {record, frame, aligned - kRaiseScratch, aligned - 8};
        const uint32_t handler = Get32(g_base, frame + kFrameHandler);
        if (CallGuest(context, handler, words, 4) == kDispositionContinue) {
            context.esp = saved_esp;
            return 0;
        }
    }
    context.esp = saved_esp;

    const uint32_t count = Get32(g_base, record + kRecordParameterCount);
    logx::Write(3, "RtlRaiseException code %08X flags %X address %08X params %u, not handled",
                Get32(g_base, record + kRecordCode), Get32(g_base, record + kRecordFlags),
                Get32(g_base, record + kRecordAddress), count);
    for (uint32_t i = 0; i < std::min(count, 4u); ++i)
        logx::Write(3, "  param %u = %08X", i, Get32(g_base, record + kRecordParameters + 4 * i));
    if (has_thrown) logx::Write(3, "  thrown: %s", thrown.c_str());
    x86_trap(context, return_address, "guest raised an exception");
}

void kentry_ExRaiseException(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, kimpl_RtlRaiseException(context, args), kwords_ExRaiseException);
}

void kentry_RtlUnwind(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const uint32_t target_frame = args[1];
    uint32_t record = args[3];
    const uint32_t return_value = args[4];  // the target address (args[2]) is not used

    const uint32_t saved_esp = context.esp;
    const uint32_t aligned = saved_esp & ~15u;
    context.esp = aligned - kUnwindScratch;
    std::memset(g_base + context.esp, 0, kUnwindScratch);
    if (record == 0) {
        record = aligned - kUnwindDefaultRecord;
        Put32(g_base, record + kRecordCode, kStatusUnwind);
    }
    Put32(g_base, record + kRecordFlags,
          Get32(g_base, record + kRecordFlags) | kFlagUnwinding |
              (target_frame == 0 ? kFlagExitUnwind : 0));

    for (uint32_t frame = Get32(g_base, context.fs_base);
         frame != target_frame && frame != 0 && frame != kChainEnd;
         frame = Get32(g_base, context.fs_base)) {
        const uint32_t words[4] = {record, frame, aligned - kUnwindScratch, aligned - 104};
        CallGuest(context, Get32(g_base, frame + kFrameHandler), words, 4);
        Put32(g_base, context.fs_base, Get32(g_base, frame + kFrameNext));
    }
    context.esp = saved_esp;
    EntryReturn(context, return_value, kwords_RtlUnwind);
}

// ---- Debug output and formatting (caller-cleans) ----

void DbgPrintEntry(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const std::string text = FormatGuest(args[1], args.esp() + 8, true);
    logx::Write(1, "DbgPrint: %s", text.c_str());
    EntryReturnCallerCleans(context, 0);
}

void SprintfEntry(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const std::string text = FormatGuest(args[2], args.esp() + 12, false);
    WriteGuest(args[1], text.c_str(), text.size() + 1);
    EntryReturnCallerCleans(context, uint32_t(text.size()));
}

void SnprintfEntry(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const uint32_t count = args[2];
    const std::string text = FormatGuest(args[3], args.esp() + 16, false);
    // The text and its NUL when they fit; else the first count bytes, without a NUL.
    WriteGuest(args[1], text.c_str(), std::min<size_t>(count, text.size() + 1));
    EntryReturnCallerCleans(context, text.size() < count ? uint32_t(text.size()) : 0xFFFFFFFF);
}

// ---- Assertions and break points ----

void kentry_DbgBreakPointWithStatus(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    logx::Write(2, "DbgBreakPointWithStatus %08X from %08X", args[1], ReturnAddress(context));
    EntryReturn(context, 0, kwords_DbgBreakPointWithStatus);
}

void kentry_DbgBreakPoint(X86Context& context, uint8_t*) {
    logx::Write(2, "DbgBreakPoint from %08X", ReturnAddress(context));
    EntryReturn(context, 0, kwords_DbgBreakPoint);
}

void kentry_RtlAssert(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const std::string assertion = ReadCString(args[1], kTextMaximum);
    const std::string file = ReadCString(args[2], kTextMaximum);
    const std::string message = ReadCString(args[4], kTextMaximum);
    logx::Write(3, "RtlAssert: %s at %s:%u %s", assertion.c_str(), file.c_str(), args[3],
                message.c_str());
    EntryReturn(context, 0, kwords_RtlAssert);
}

// ---- Fatal stops ----

void kentry_RtlRip(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const std::string api = ReadCString(args[1], kTextMaximum);
    const std::string expression = ReadCString(args[2], kTextMaximum);
    const std::string message = ReadCString(args[3], kTextMaximum);
    logx::Write(3, "RtlRip: %s %s %s", api.c_str(), expression.c_str(), message.c_str());
    x86_trap(context, ReturnAddress(context), "RtlRip");
}

void kentry_KeBugCheck(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    logx::Write(3, "KeBugCheck %08X", args[1]);
    x86_trap(context, ReturnAddress(context), "KeBugCheck");
}

// ---- Leaving the title ----

void kentry_HalReturnToFirmware(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const uint32_t routine = args[1];
    logx::Write(1, "HalReturnToFirmware(%u): the title asked to leave", routine);

    const uint32_t page = g_launch_data_page_va ? Get32(g_base, g_launch_data_page_va) : 0;
    if (page != 0 && routine == kQuickReboot) {
        const std::string path = ReadCString(page + kLaunchPathOffset, kLaunchPathMaximum);
        if (const char* executable = ImageExe(path)) {
            uint8_t bytes[kLaunchPageBytes];
            ReadGuest(page, bytes, kLaunchPageBytes);
            WriteLaunchFile(bytes);
            logx::Write(1, "relaunching into %s", path.c_str());
            Relaunch(executable);
        }
        logx::Write(2, "HalReturnToFirmware: %s is no recompiled image", path.c_str());
    }
    LogGuestStack(context, 256);
    Shutdown(0);
}

}  // namespace kernel
