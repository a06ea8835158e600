// The sample title's own code, written the way the converted code of a game reads: one
// function per guest function, over the guest registers and memory, calling kernel exports
// only through the thunk table that the boot fills. It stands for the x86 code of default.xbe
// that title/tools/sample_program.py assembles (objdump -D of the .text section lists it); each
// call pushes the address of the instruction after the x86 call.
//
// The main thread checks what the boot set up (tick count, interrupt level, image name), runs
// worker threads through one critical section, leaves a thread that naps forever, plays the
// game's scenes (title/sample_game.cpp) and ends with its status; every result is printed
// through DbgPrint.
#include "core/dispatch/dispatch.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/sample_layout.h"

using sample::CallThrough;
using sample::Low8;
using sample::Pop;
using sample::Push;
using sample::Read16;
using sample::Read32;
using sample::Read8;
using sample::SetLow8;
using sample::Write32;

const uint32_t X86EntryPoint = sample::kEntry;
const uint32_t X86CodeBase = sample::kCodeBase;
const uint32_t X86CodeEnd = sample::kCodeEnd;

// The names below are the functions' guest addresses; the layout must agree.
static_assert(sample::kEntry == 0x00011000 && sample::kScenes == 0x00020000 &&
              sample::kInit == 0x00011050 &&
              sample::kBootChecks == 0x00011070 && sample::kCheckFailed == 0x00011130 &&
              sample::kRunWorkers == 0x00011150 && sample::kStartThread == 0x00011200 &&
              sample::kWorker == 0x00011230 && sample::kNapper == 0x00011290,
              "sample_program.py moved a function: rename it here and redo its return addresses");

void sub_00011050(X86Context& ctx, uint8_t* base);
void sub_00011070(X86Context& ctx, uint8_t* base);
void sub_00011130(X86Context& ctx, uint8_t* base);
void sub_00011150(X86Context& ctx, uint8_t* base);
void sub_00011200(X86Context& ctx, uint8_t* base);
void sub_00020000(X86Context& ctx, uint8_t* base);

namespace {
constexpr uint32_t kWorkTotal = sample::kWorkers * sample::kRounds;
}  // namespace

// The entry point, on the main thread: says that it runs, checks, runs the workers, starts the
// napper, plays the game's scenes, prints its status and ends with it.
GUEST_FUNCTION(00011000) {
    Push(ctx, base, ctx.ebp);
    ctx.ebp = ctx.esp;
    Push(ctx, base, sample::kMessage);
    CallThrough(ctx, base, sample::kThunkDbgPrint, 0x0001100E);
    ctx.esp += 4;
    Push(ctx, base, 0x00011016);
    sub_00011050(ctx, base);
    Push(ctx, base, 0x0001101B);
    sub_00011070(ctx, base);
    Push(ctx, base, 0x00011020);
    sub_00011150(ctx, base);
    Push(ctx, base, sample::kNapper);
    Push(ctx, base, 0x0001102A);
    sub_00011200(ctx, base);
    Push(ctx, base, 0x0001102F);
    sub_00020000(ctx, base);  // the game's scenes (title/sample_game.cpp)
    Push(ctx, base, Read32(base, sample::kStatus));
    Push(ctx, base, sample::kTextMainEnds);
    CallThrough(ctx, base, sample::kThunkDbgPrint, 0x00011040);
    ctx.esp += 8;
    Push(ctx, base, Read32(base, sample::kStatus));
    CallThrough(ctx, base, sample::kThunkPsTerminateSystemThread, 0x0001104F);
    x86_trap(ctx, 0x0001104F, "int3");  // PsTerminateSystemThread came back
}

// Resets the nap and work counters and the status.
GUEST_FUNCTION(00011050) {
    Write32(base, sample::kCounter, 0);
    Write32(base, sample::kWorkCount, 0);
    Write32(base, sample::kStatus, 0);
    ctx.esp += 4;  // ret
}

// The boot checks; each failure goes through 00011130, and all passing is printed.
GUEST_FUNCTION(00011070) {
    Push(ctx, base, ctx.ebx);
    Push(ctx, base, ctx.esi);
    Push(ctx, base, ctx.edi);
    // The KeTickCount slot holds the address of the count: it must move within the naps.
    ctx.eax = Read32(base, sample::kThunkKeTickCount);
    ctx.esi = Read32(base, ctx.eax);
    ctx.ebx = sample::kTickNaps;
    bool moved;
    do {
        Push(ctx, base, sample::kInterval);
        Push(ctx, base, 0);
        Push(ctx, base, 0);
        CallThrough(ctx, base, sample::kThunkKeDelayExecutionThread, 0x0001108E);
        ctx.eax = Read32(base, sample::kThunkKeTickCount);
        moved = Read32(base, ctx.eax) != ctx.esi;
    } while (!moved && --ctx.ebx != 0);
    if (!moved) {
        Push(ctx, base, sample::kNameKeTickCount);
        Push(ctx, base, 0x000110A4);
        sub_00011130(ctx, base);
    }

    // KfRaiseIrql(cl = 2) gives the old level, 0, and leaves the KPCR's level at 2.
    SetLow8(ctx.ecx, 2);
    CallThrough(ctx, base, sample::kThunkKfRaiseIrql, 0x000110AC);
    ctx.edi = ctx.eax;
    if (Low8(ctx.eax) != 0 || Read8(base, ctx.fs_base + sample::kKpcrIrql) != 2) {
        Push(ctx, base, sample::kNameKfRaiseIrql);
        Push(ctx, base, 0x000110C6);
        sub_00011130(ctx, base);
    }
    // KfLowerIrql(cl = the old level) puts it back.
    ctx.ecx = ctx.edi;
    CallThrough(ctx, base, sample::kThunkKfLowerIrql, 0x000110CE);
    if (Read8(base, ctx.fs_base + sample::kKpcrIrql) != 0) {
        Push(ctx, base, sample::kNameKfLowerIrql);
        Push(ctx, base, 0x000110E2);
        sub_00011130(ctx, base);
    }

    // XeImageFileName is an ANSI_STRING: Length 26, Buffer the path of the image (repe cmpsb).
    ctx.eax = Read32(base, sample::kThunkXeImageFileName);
    bool same = Read16(base, ctx.eax) == sample::kImagePathLength;
    if (same) {
        ctx.esi = Read32(base, ctx.eax + 4);
        ctx.edi = sample::kImagePath;
        ctx.ecx = sample::kImagePathLength;
        do {
            same = Read8(base, ctx.esi++) == Read8(base, ctx.edi++);
        } while (--ctx.ecx != 0 && same);
    }
    if (!same) {
        Push(ctx, base, sample::kNameXeImageFileName);
        Push(ctx, base, 0x00011108);
        sub_00011130(ctx, base);
    }

    if (Read32(base, sample::kStatus) == 0) {
        Push(ctx, base, sample::kTextBootPassed);
        CallThrough(ctx, base, sample::kThunkDbgPrint, 0x0001111C);
        ctx.esp += 4;
    }
    ctx.edi = Pop(ctx, base);
    ctx.esi = Pop(ctx, base);
    ctx.ebx = Pop(ctx, base);
    ctx.esp += 4;  // ret
}

// CheckFailed(name), stdcall: prints the name of the failed check and sets the status.
GUEST_FUNCTION(00011130) {
    Push(ctx, base, Read32(base, ctx.esp + 4));
    Push(ctx, base, sample::kTextCheckFailed);
    CallThrough(ctx, base, sample::kThunkDbgPrint, 0x0001113F);
    ctx.esp += 8;
    Write32(base, sample::kStatus, 1);
    ctx.esp += 4 + 4;  // ret 4
}

// The workers: a critical section and a named event, the threads, the wait, the count.
GUEST_FUNCTION(00011150) {
    Push(ctx, base, ctx.ebx);
    Push(ctx, base, sample::kCriticalSection);
    CallThrough(ctx, base, sample::kThunkRtlInitializeCriticalSection, 0x0001115C);
    Write32(base, sample::kRunning, sample::kWorkers);
    Push(ctx, base, 0);  // not signalled
    Push(ctx, base, 0);  // notification event
    Push(ctx, base, sample::kEventAttributes);
    Push(ctx, base, sample::kEventHandle);
    CallThrough(ctx, base, sample::kThunkNtCreateEvent, 0x0001117A);
    ctx.ebx = sample::kWorkers;
    do {
        Push(ctx, base, sample::kWorker);
        Push(ctx, base, 0x00011189);
        sub_00011200(ctx, base);
    } while (--ctx.ebx != 0);

    Push(ctx, base, sample::kWaitTimeout);
    Push(ctx, base, 0);  // not alertable
    Push(ctx, base, Read32(base, sample::kEventHandle));
    CallThrough(ctx, base, sample::kThunkNtWaitForSingleObject, 0x0001119F);
    if (ctx.eax != 0) {
        Push(ctx, base, ctx.eax);
        Push(ctx, base, sample::kTextWaitFailed);
        CallThrough(ctx, base, sample::kThunkDbgPrint, 0x000111AF);
        ctx.esp += 8;
        Write32(base, sample::kStatus, 1);
    }
    Push(ctx, base, Read32(base, sample::kEventHandle));
    CallThrough(ctx, base, sample::kThunkNtClose, 0x000111C8);

    Push(ctx, base, kWorkTotal);
    Push(ctx, base, Read32(base, sample::kWorkCount));
    Push(ctx, base, sample::kTextCounter);
    CallThrough(ctx, base, sample::kThunkDbgPrint, 0x000111DE);
    ctx.esp += 12;
    if (Read32(base, sample::kWorkCount) != kWorkTotal) Write32(base, sample::kStatus, 1);
    ctx.ebx = Pop(ctx, base);
    ctx.esp += 4;  // ret
}

// StartThread(routine), stdcall: PsCreateSystemThreadEx with routine(0) on a default stack,
// the image's TLS size and no handle kept; a failure sets the status.
GUEST_FUNCTION(00011200) {
    Push(ctx, base, 0);  // system routine
    Push(ctx, base, 0);  // debugger thread
    Push(ctx, base, 0);  // not suspended
    Push(ctx, base, 0);  // start context
    Push(ctx, base, Read32(base, ctx.esp + 20));  // start routine
    Push(ctx, base, 0);  // thread id pointer
    Push(ctx, base, sample::kThreadTlsBytes);
    Push(ctx, base, 0);  // kernel stack size: the default
    Push(ctx, base, 0);  // extension size
    Push(ctx, base, 0);  // handle pointer
    CallThrough(ctx, base, sample::kThunkPsCreateSystemThreadEx, 0x0001121C);
    if (ctx.eax != 0) Write32(base, sample::kStatus, 1);
    ctx.esp += 4 + 4;  // ret 4
}

// Worker(context), a thread's start routine: counts its rounds inside the critical section;
// the last worker to finish sets the event. Returns 0.
GUEST_FUNCTION(00011230) {
    Push(ctx, base, ctx.ebx);
    ctx.ebx = sample::kRounds;
    do {
        Push(ctx, base, sample::kCriticalSection);
        CallThrough(ctx, base, sample::kThunkRtlEnterCriticalSection, 0x00011241);
        Write32(base, sample::kWorkCount, Read32(base, sample::kWorkCount) + 1);
        Push(ctx, base, sample::kCriticalSection);
        CallThrough(ctx, base, sample::kThunkRtlLeaveCriticalSection, 0x00011252);
    } while (--ctx.ebx != 0);

    Push(ctx, base, sample::kCriticalSection);
    CallThrough(ctx, base, sample::kThunkRtlEnterCriticalSection, 0x00011260);
    const uint32_t running = Read32(base, sample::kRunning) - 1;
    Write32(base, sample::kRunning, running);
    SetLow8(ctx.ebx, running == 0 ? 1 : 0);  // setz bl
    Push(ctx, base, sample::kCriticalSection);
    CallThrough(ctx, base, sample::kThunkRtlLeaveCriticalSection, 0x00011274);
    if (Low8(ctx.ebx) != 0) {
        Push(ctx, base, 0);  // no previous state wanted
        Push(ctx, base, Read32(base, sample::kEventHandle));
        CallThrough(ctx, base, sample::kThunkNtSetEvent, 0x00011286);
    }
    ctx.eax = 0;
    ctx.ebx = Pop(ctx, base);
    ctx.esp += 4 + 4;  // ret 4
}

// Napper(context), a thread's start routine: sleeps 100 ms at a time, counting the naps.
GUEST_FUNCTION(00011290) {
    for (;;) {
        Push(ctx, base, sample::kInterval);
        Push(ctx, base, 0);
        Push(ctx, base, 0);
        CallThrough(ctx, base, sample::kThunkKeDelayExecutionThread, 0x0001129F);
        Write32(base, sample::kCounter, Read32(base, sample::kCounter) + 1);
    }
}

namespace {

const dispatch::Entry kOwnFunctions[] = {
    {0x00011000, &sub_00011000}, {0x00011050, &sub_00011050}, {0x00011070, &sub_00011070},
    {0x00011130, &sub_00011130}, {0x00011150, &sub_00011150}, {0x00011200, &sub_00011200},
    {0x00011230, &sub_00011230}, {0x00011290, &sub_00011290},
};

const bool g_registered =
    (dispatch::RegisterTable(kOwnFunctions, sizeof(kOwnFunctions) / sizeof(kOwnFunctions[0])),
     true);

}  // namespace
