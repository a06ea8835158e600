// Overlapped receives: finishing a guest WSAOVERLAPPED, and the receive pump that finishes the
// pending receives whose sockets have data.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/object.h"
#include "runtime/system/net/netlink.h"

namespace nethle {

// WSAOVERLAPPED: +0 Internal (status), +4 InternalHigh (bytes), +16 hEvent.
void Complete(uint32_t overlapped, uint32_t status, uint32_t bytes) {
    // A null OVERLAPPED, or one whose 20 bytes would run past the end of the guest space, is left
    // untouched, so the reads and writes below stay inside the guest.
    if (overlapped == 0 || GuestRoom(overlapped, 20) < 20) return;
    uint8_t* record = kernel::g_base + overlapped;
    std::memcpy(record + 4, &bytes, 4);
    // The guest polls Internal and then reads InternalHigh: the byte count must land first (x86
    // keeps the order of stores; this keeps the compiler from swapping them).
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Internal is the field the guest reads as finished. A receive left pending holds
    // kStatusPending here until this store replaces it.
    std::memcpy(record, &status, 4);
    uint32_t event = 0;
    std::memcpy(&event, record + 16, 4);
    // The event handle at +16 is optional. Both 0 and a handle that FromHandle does not resolve
    // set nothing.
    if (event != 0) {
        if (auto object = kernel::FromHandle(event)) kernel::SetEvent(object);
    }
}

bool TryComplete(const PendingRecv& pending) {
    // A pending receive whose socket has been closed finishes at once with the not-a-socket code
    // and no bytes, and true tells the caller to drop it.
    const auto it = g_sockets.find(pending.handle);
    if (it == g_sockets.end()) {
        Complete(pending.overlapped, uint32_t(wire::kNotSocket), 0);
        return true;
    }
    int32_t error = 0;
    const int received = Recv(pending.handle, it->second, pending.spans.data(), pending.spans.size(),
                              pending.from, pending.fromlen, error);
    // Only would-block keeps the receive pending. Every other failure, and every success (0 bytes
    // included), finishes the guest record.
    if (received < 0 && error == wire::kWouldBlock) return false;
    if (received >= 0)
        Complete(pending.overlapped, 0, uint32_t(received));
    else
        Complete(pending.overlapped, uint32_t(error), 0);
    return true;
}

void AbortPending(uint32_t handle) {
    // One socket can have several pending receives, so the whole queue is walked. Erase returns
    // the next element, which keeps the walk valid.
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (it->handle != handle) {
            ++it;
            continue;
        }
        Complete(it->overlapped, uint32_t(wire::kOperationAborted), 0);
        it = g_pending.erase(it);
    }
}

void Pump() {
    // At most 64 pending receives are polled per round. Receives further back in g_pending wait
    // until earlier ones finish.
    constexpr size_t kMaxPolled = 64;
    std::vector<pollfd> polled;
    std::vector<int> ready;
    polled.reserve(kMaxPolled);
    ready.reserve(kMaxPolled);
    const auto nap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    for (;;) {
        polled.clear();
        {
            std::lock_guard<std::mutex> lock(g_lock);
            for (const PendingRecv& pending : g_pending) {
                if (polled.size() == kMaxPolled) break;
                const auto it = g_sockets.find(pending.handle);
                if (it != g_sockets.end()) polled.push_back({it->second.fd, POLLIN, 0});
            }
        }
        if (polled.empty()) {
            nap();
            continue;
        }
        ready.clear();
        // g_lock is not held while polling, so the guest's own calls can queue or finish receives
        // meanwhile. The 2 ms wait bounds how long a newly queued receive goes unwatched.
        if (poll(polled.data(), polled.size(), 2) > 0) {
            for (const pollfd& p : polled)
                if (p.revents & (POLLIN | POLLERR | POLLHUP)) ready.push_back(p.fd);
        }
        if (ready.empty()) {
            nap();
            continue;
        }
        std::lock_guard<std::mutex> lock(g_lock);
        // The queue may have changed since the poll, so it is walked again under the lock.
        // Receives whose socket is gone are tried too, which finishes them with the not-a-socket
        // code. Receives on a ready descriptor are tried and removed once finished.
        for (auto it = g_pending.begin(); it != g_pending.end();) {
            const auto socket = g_sockets.find(it->handle);
            if (socket != g_sockets.end() &&
                std::find(ready.begin(), ready.end(), socket->second.fd) == ready.end()) {
                ++it;
                continue;
            }
            if (TryComplete(*it))
                it = g_pending.erase(it);
            else
                ++it;
        }
    }
}

}  // namespace nethle
