// The system link round: a guest thread the scenes start. Through the game's socket functions
// (the runtime replaces them) it opens a datagram socket on port 1000 with broadcasts allowed,
// broadcasts a hello each second and prints (DbgPrint) each datagram it hears with the sender's
// address, so two games on one network show each other's hellos in their logs. It runs only
// when VARROW_SAMPLE_LINK is set: every other run of the sample (the tests start many at once)
// stays off the system link port and the network. Converted form
// only: the image holds no code bytes for it, and its data is the .glink section that
// title/tools/sample_program.py lays out.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/dispatch/dispatch.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/sample_layout.h"

using sample::CallThrough;
using sample::Push;
using sample::Read32;
using sample::Read8;
using sample::Write32;
using sample::Write8;

// The game's Winsock and XNet functions the round calls (stdcall; the runtime replaces them).
void sub_0048DAE6(X86Context& ctx, uint8_t* base);  // WSAStartup
void sub_0048D715(X86Context& ctx, uint8_t* base);  // socket
void sub_0048D741(X86Context& ctx, uint8_t* base);  // setsockopt
void sub_0048D750(X86Context& ctx, uint8_t* base);  // bind
void sub_0048D736(X86Context& ctx, uint8_t* base);  // ioctlsocket
void sub_FFFF0072(X86Context& ctx, uint8_t* base);  // sendto
void sub_FFFF0070(X86Context& ctx, uint8_t* base);  // recvfrom
void sub_0049ACC8(X86Context& ctx, uint8_t* base);  // WSAGetLastError

static_assert(sample::kLinkThread == 0x00022000, "sample_program.py moved the link thread");

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr uint32_t kSolSocket = 0xFFFF;
constexpr uint32_t kSoBroadcast = 0x0020;
constexpr uint32_t kFionbio = 0x8004667E;

// Calls the stdcall function f with args (pushed last to first) and returns eax.
uint32_t Call(X86Context& ctx, uint8_t* base, GuestFunction f, uint32_t return_address,
              std::initializer_list<uint32_t> args) {
    for (auto it = args.end(); it != args.begin();) Push(ctx, base, *--it);
    Push(ctx, base, return_address);
    f(ctx, base);
    return ctx.eax;
}

// DbgPrint(format, words...) through the thunk table; the caller cleans the stack.
void Print(X86Context& ctx, uint8_t* base, uint32_t return_address,
           std::initializer_list<uint32_t> words) {
    for (auto it = words.end(); it != words.begin();) Push(ctx, base, *--it);
    CallThrough(ctx, base, sample::kThunkDbgPrint, return_address);
    ctx.esp += 4 * uint32_t(words.size());
}

// Prints which call failed with its Winsock code.
void Failed(X86Context& ctx, uint8_t* base, uint32_t name) {
    const uint32_t code = Call(ctx, base, &sub_0049ACC8, 0x00022010, {});
    Print(ctx, base, 0x00022020, {sample::kLinkTextFailed, name, code});
}

// Prints every datagram waiting on the (non-blocking) socket with its sender.
void Drain(X86Context& ctx, uint8_t* base, uint32_t socket) {
    for (;;) {
        Write32(base, sample::kLinkFromLength, 16);
        const uint32_t got =
            Call(ctx, base, &sub_FFFF0070, 0x00022080,
                 {socket, sample::kLinkBuffer, sample::kLinkBufferBytes - 1, 0, sample::kLinkFrom,
                  sample::kLinkFromLength});
        if (got == kFailed || got >= sample::kLinkBufferBytes) return;
        Write8(base, sample::kLinkBuffer + got, 0);
        const uint32_t from = sample::kLinkFrom;
        Print(ctx, base, 0x000220A0,
              {sample::kLinkTextHeard, sample::kLinkBuffer, Read8(base, from + 4),
               Read8(base, from + 5), Read8(base, from + 6), Read8(base, from + 7),
               uint32_t(Read8(base, from + 2)) << 8 | Read8(base, from + 3)});
    }
}

// The socket, opened, bound and set up; the name of the call that failed, else 0.
uint32_t Setup(X86Context& ctx, uint8_t* base) {
    if (Call(ctx, base, &sub_0048DAE6, 0x00022030, {0x0202, sample::kLinkWsaData}) != 0)
        return sample::kLinkNameStartup;
    const uint32_t socket = Call(ctx, base, &sub_0048D715, 0x00022040, {2, 2, 17});
    if (socket == kFailed) return sample::kLinkNameSocket;
    Write32(base, sample::kLinkSocket, socket);
    if (Call(ctx, base, &sub_0048D741, 0x00022044,
             {socket, kSolSocket, kSoBroadcast, sample::kLinkOne, 4}) != 0)
        return sample::kLinkNameBroadcast;
    if (Call(ctx, base, &sub_0048D750, 0x00022048, {socket, sample::kLinkAny, 16}) != 0)
        return sample::kLinkNameBind;
    if (Call(ctx, base, &sub_0048D736, 0x0002204C, {socket, kFionbio, sample::kLinkOne}) != 0)
        return sample::kLinkNameNonBlocking;
    return 0;
}

}  // namespace

// LinkThread(context), a thread's start routine: set-up, then a hello each second and what
// was heard in between, for good. A failed set-up call is printed and ends the thread (0), as
// does a run that did not ask for the round (silently).
GUEST_FUNCTION(00022000) {
    if (std::getenv("VARROW_SAMPLE_LINK") == nullptr) {
        ctx.eax = 0;
        ctx.esp += 4 + 4;  // ret 4
        return;
    }
    const uint32_t failed = Setup(ctx, base);
    if (failed != 0) {
        Failed(ctx, base, failed);
        ctx.eax = 0;
        ctx.esp += 4 + 4;  // ret 4
        return;
    }
    const uint32_t socket = Read32(base, sample::kLinkSocket);
    Print(ctx, base, 0x00022060, {sample::kLinkTextListening, sample::kLinkPort});
    for (;;) {
        if (Call(ctx, base, &sub_FFFF0072, 0x00022070,
                 {socket, sample::kLinkHello, sample::kLinkHelloBytes, 0, sample::kLinkEveryone,
                  16}) == kFailed)
            Failed(ctx, base, sample::kLinkNameSend);
        for (uint32_t nap = 0; nap < sample::kLinkNaps; ++nap) {
            Drain(ctx, base, socket);
            Push(ctx, base, sample::kInterval);
            Push(ctx, base, 0);
            Push(ctx, base, 0);
            CallThrough(ctx, base, sample::kThunkKeDelayExecutionThread, 0x00022090);
        }
    }
}

namespace {

const dispatch::Entry kLinkFunctions[] = {{0x00022000, &sub_00022000}};

const bool g_registered =
    (dispatch::RegisterTable(kLinkFunctions, sizeof(kLinkFunctions) / sizeof(kLinkFunctions[0])),
     true);

}  // namespace
