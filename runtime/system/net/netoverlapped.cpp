// Guest-callable replacements of the overlapped calls: WSARecv(From) finishes at once when data
// is there and otherwise leaves a pending receive for the receive pump; WSASend(To) always
// finishes before it returns (on a blocking stream socket once every byte is sent);
// WSAGetOverlappedResult and WSACancelOverlappedIO.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/object.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netguest.h"
#include "runtime/system/net/netlink.h"

namespace nethle {

bool Spans(uint32_t buffers, uint32_t count, std::vector<Span>& spans) {
    if (count > kMaxBuffers) return false;
    spans.clear();
    spans.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = buffers + 8 * i;  // WSABUF: +0 len, +4 buf
        spans.push_back({ReadWord(record + 4), ReadWord(record)});
    }
    return true;
}

}  // namespace nethle

namespace {

using nethle::Fail;
namespace wire = nethle::wire;

// WSAOVERLAPPED: +0 Internal, +4 InternalHigh, +16 hEvent.
constexpr uint32_t kEventOffset = 16;

// Marks an OVERLAPPED pending and resets its event; g_lock held.
void MarkPending(uint32_t overlapped) {
    nethle::WriteWord(overlapped, wire::kStatusPending);
    if (const uint32_t event = nethle::ReadWord(overlapped + kEventOffset); event != 0) {
        if (auto object = kernel::FromHandle(event)) kernel::ResetEvent(object);
    }
}

// WSARecv and WSARecvFrom: 0, or a Winsock code (997 when the receive pends).
int32_t RecvOverlapped(uint32_t handle, uint32_t buffers, uint32_t count, uint32_t received_out,
                       uint32_t flags_out, uint32_t from, uint32_t fromlen, uint32_t overlapped) {
    std::vector<nethle::Span> spans;
    if (!nethle::Spans(buffers, count, spans)) return wire::kInvalid;
    int32_t error = 0;
    const int64_t received = nethle::Blocking(handle, POLLIN, error, [&](nethle::Socket& socket, int32_t& code) {
        const int n = nethle::Recv(handle, socket, spans.data(), spans.size(), from, fromlen, code);
        if (n < 0 && code == wire::kWouldBlock && overlapped != 0) {
            // Nothing yet: the receive pump (or WSAGetOverlappedResult) finishes it.
            MarkPending(overlapped);
            nethle::g_pending.push_back({handle, overlapped, from, fromlen, spans});
            code = wire::kIoPending;
        }
        return int64_t(n);
    });
    if (received < 0) return error;
    nethle::WriteWord(received_out, uint32_t(received));
    nethle::WriteWord(flags_out, 0);
    if (overlapped != 0) nethle::Complete(overlapped, 0, uint32_t(received));
    return 0;
}

// WSASend and WSASendTo: a datagram socket sends the buffers as one datagram, a stream socket
// sends them in order as send does; never pending. 0 or a Winsock code.
int32_t SendOverlapped(uint32_t handle, uint32_t buffers, uint32_t count, uint32_t sent_out, uint32_t to,
                       uint32_t overlapped) {
    const nethle::Socket socket = nethle::Find(handle);
    if (socket.fd < 0) return wire::kNotSocket;
    std::vector<nethle::Span> spans;
    if (!nethle::Spans(buffers, count, spans)) return wire::kInvalid;
    uint8_t destination[16];
    if (to != 0) nethle::ReadSockaddr(to, destination);
    int32_t error = 0;
    int64_t sent;
    if (socket.udp) {
        uint64_t total = 0;
        for (const nethle::Span& span : spans) total += nethle::GuestRoom(span.address, span.length);
        // A datagram is cut to its largest payload anyway.
        total = std::min<uint64_t>(total, wire::kMaxPayload);
        std::vector<uint8_t> block(total);
        size_t filled = 0;
        for (const nethle::Span& span : spans) {
            const size_t take = std::min<uint64_t>(nethle::GuestRoom(span.address, span.length), total - filled);
            std::memcpy(block.data() + filled, kernel::g_base + span.address, take);
            filled += take;
        }
        sent = nethle::Send(handle, socket, block.data(), block.size(), to != 0 ? destination : nullptr, error);
    } else {
        sent = nethle::SendStream(handle, spans.data(), spans.size(), 0, to != 0 ? destination : nullptr, error);
    }
    if (sent < 0) return error;
    nethle::WriteWord(sent_out, uint32_t(sent));
    if (overlapped != 0) nethle::Complete(overlapped, 0, uint32_t(sent));
    return 0;
}

void Finish(X86Context& context, int32_t code, uint32_t argument_count) {
    if (code != 0) return Fail(context, code, argument_count);
    kernel::ReturnStdcall(context, 0, argument_count);
}

}  // namespace

// WSARecvFrom (s, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, lpFlags, lpFrom, lpFromlen,
// lpOverlapped, lpCompletionRoutine); the completion routine is not used.
void sub_0048D79E(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    Finish(context, RecvOverlapped(args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]), 9);
}

// WSARecv (s, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, lpFlags, lpOverlapped,
// lpCompletionRoutine)
void sub_0048D78F(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    Finish(context, RecvOverlapped(args[1], args[2], args[3], args[4], args[5], 0, 0, args[6]), 7);
}

// WSASendTo (s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, dwFlags, lpTo, iTolen,
// lpOverlapped, lpCompletionRoutine); flags, length and routine are not used.
void sub_0048D7BC(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    Finish(context, SendOverlapped(args[1], args[2], args[3], args[4], args[6], args[8]), 9);
}

// WSASend (s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, dwFlags, lpOverlapped,
// lpCompletionRoutine)
void sub_0048D7AD(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    Finish(context, SendOverlapped(args[1], args[2], args[3], args[4], 0, args[6]), 7);
}

// WSAGetOverlappedResult (s, lpOverlapped, lpcbTransfer, fWait, lpdwFlags): TRUE when the
// operation finished well; FALSE with 996 while it runs, or with its own code when it failed.
void sub_0048D775(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t overlapped = args[2];
    const bool wait = args[4] != 0;
    std::unique_lock<std::mutex> lock(nethle::g_lock);
    for (;;) {
        const auto it = std::find_if(nethle::g_pending.begin(), nethle::g_pending.end(),
                                     [&](const nethle::PendingRecv& p) { return p.overlapped == overlapped; });
        if (it == nethle::g_pending.end()) break;
        if (nethle::TryComplete(*it)) {
            nethle::g_pending.erase(it);
            break;
        }
        lock.unlock();
        if (!wait) {
            nethle::t_error = wire::kIoIncomplete;
            return kernel::ReturnStdcall(context, 0, 5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    const uint32_t status = nethle::ReadWord(overlapped);
    if (status == wire::kStatusPending) {
        nethle::t_error = wire::kIoIncomplete;
        return kernel::ReturnStdcall(context, 0, 5);
    }
    nethle::WriteWord(args[3], nethle::ReadWord(overlapped + 4));
    nethle::WriteWord(args[5], 0);
    if (status != 0) {
        nethle::t_error = int32_t(status);
        return kernel::ReturnStdcall(context, 0, 5);
    }
    kernel::ReturnStdcall(context, 1, 5);
}

// WSACancelOverlappedIO (s): the socket's pending receives finish as aborted.
void sub_0048D784(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    std::lock_guard<std::mutex> lock(nethle::g_lock);
    nethle::AbortPending(args[1]);
    kernel::ReturnStdcall(context, 0, 1);
}
