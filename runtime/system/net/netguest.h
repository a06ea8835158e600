// Helpers the guest-callable socket and XNet replacements share: the failure return, guest
// words and records read and written within the guest space, and the wait of an emulated
// blocking call. Nothing outside runtime/system/net* includes it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/kernel/guest.h"
#include "core/x86/context.h"
#include "runtime/system/net/netlink.h"

namespace nethle {

// SOCKET_ERROR and INVALID_SOCKET as the guest sees them.
constexpr uint32_t kFailure = 0xFFFFFFFF;
// How long an emulated blocking call waits before it finds its socket again.
constexpr int kBlockingPollMs = 50;

// Stores the code for WSAGetLastError and returns the failure value.
inline void Fail(X86Context& context, int32_t code, uint32_t argument_count) {
    t_error = code;
    kernel::ReturnStdcall(context, kFailure, argument_count);
}

// Guest pointers below this are null pointers, or a null pointer plus a field offset: that
// memory is never committed.
constexpr uint32_t kFirstGuestAddress = 0x10000;

// A guest word; 0 for a null pointer and when it does not lie wholly inside the guest space.
inline uint32_t ReadWord(uint32_t address) {
    uint32_t value = 0;
    if (address >= kFirstGuestAddress && GuestRoom(address, 4) == 4)
        std::memcpy(&value, kernel::g_base + address, 4);
    return value;
}

// Writes a guest word unless the pointer is null (the callers' "when not 0" arguments).
inline void WriteWord(uint32_t address, uint32_t value) {
    if (address >= kFirstGuestAddress && GuestRoom(address, 4) == 4)
        std::memcpy(kernel::g_base + address, &value, 4);
}

// Copies host bytes into guest memory, as far as the guest space reaches; nothing for a null
// pointer.
inline void WriteBytes(uint32_t address, const void* data, uint32_t size) {
    if (address >= kFirstGuestAddress) std::memcpy(kernel::g_base + address, data, GuestRoom(address, size));
}

// The guest's 16-byte sockaddr_in (bytes past the end of the guest space read as zero).
inline void ReadSockaddr(uint32_t address, uint8_t out[16]) {
    std::memset(out, 0, 16);
    std::memcpy(out, kernel::g_base + address, GuestRoom(address, 16));
}

// The wait of an emulated blocking call: up to kBlockingPollMs for the events on the host
// socket, without g_lock, so that other sockets' calls and a close go on meanwhile. The caller
// finds its handle again afterwards, so a socket closed meanwhile ends it; a descriptor closed
// (even handed out again) during the poll only cuts this one wait short or lets it run out,
// since a poll moves no bytes.
inline void WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    poll(&p, 1, kBlockingPollMs);
}

// An emulated blocking call: attempt(socket, error) runs with g_lock held on the socket's record
// and returns a result (0 or more) or -1 with a Winsock code in error. A would-block on a socket
// the guest left blocking waits for the events without the lock and tries again; every other
// outcome is returned. An unknown handle (also one closed during a wait) fails with 10038.
// non_blocking (when given) receives the socket's guest mode of the last attempt.
template <class Attempt>
int64_t Blocking(uint32_t handle, short events, int32_t& error, Attempt attempt,
                 bool* non_blocking = nullptr) {
    for (;;) {
        int fd = -1;
        bool guest_non_blocking = false;
        int64_t result;
        error = 0;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            const auto it = g_sockets.find(handle);
            if (it == g_sockets.end()) {
                error = wire::kNotSocket;
                return -1;
            }
            fd = it->second.fd;
            guest_non_blocking = it->second.non_blocking;
            result = attempt(it->second, error);
        }
        if (non_blocking != nullptr) *non_blocking = guest_non_blocking;
        if (result >= 0) return result;
        if (error != wire::kWouldBlock || guest_non_blocking) return -1;
        WaitFor(fd, events);
    }
}

// A send on a stream socket of the guest's buffers, in order (flags: the host's send flags;
// destination: the guest's 16-byte sockaddr, or null). A socket the guest left blocking sends
// every byte, waiting for room as Blocking does; a non-blocking one sends what the host takes at
// once. Each host send runs under g_lock on the descriptor that the handle names at that moment,
// so no byte goes to a descriptor that a close has freed (and the host may have handed out
// again): a socket closed meanwhile ends the send with 10038. An error after some bytes went out
// reports those bytes; the socket keeps the error for its next send or receive. Bytes sent, or
// -1 with the Winsock code in error.
int64_t SendStream(uint32_t handle, const Span* spans, size_t count, int flags, const uint8_t* destination,
                   int32_t& error);
// With g_lock held: the error a stream socket keeps for its next call (0 none), now cleared.
int32_t TakeHeldError(Socket& socket);

// The guest's WSABUF array (len, buf) as spans, in order. False for more records than one
// call takes.
constexpr uint32_t kMaxBuffers = 1024;
bool Spans(uint32_t buffers, uint32_t count, std::vector<Span>& spans);

// The setsockopt handler (sub_0048D741 forwards to it).
void hle_setsockopt(X86Context& context, uint8_t* base);

}  // namespace nethle
