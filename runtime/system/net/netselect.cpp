// The guest-callable replacement of select, over host poll.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netguest.h"
#include "runtime/system/net/netlink.h"

namespace nethle {

// The time is truncated to whole milliseconds and clamped. For example, 2 s and 1500 µs give 2001,
// 999 µs alone gives 0, and a negative total gives 0, which makes poll return without waiting.
int TimeoutMs(int32_t seconds, int32_t microseconds) {
    const int64_t ms = int64_t(seconds) * 1000 + microseconds / 1000;
    return ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : int(ms);
}

// poll entries are laid out as the read set, then the write set, then the except set, each capped
// at 64. The second pass walks them with one running index under the same order and caps, so entry
// next always belongs to the set being rewritten. For example, read {5, 7} and write {7}, with 7
// both readable and writable, become read {7} and write {7} and return 2.
int ws_select(ws_fd_set* read, ws_fd_set* write, ws_fd_set* except, int timeout_ms) {
    struct Kind {
        ws_fd_set* set;
        short events;
        short ready;
    };
    // Ready for reading, writing or an exception; an error or hang-up counts for each.
    const Kind kinds[3] = {{read, POLLIN, POLLIN | POLLERR | POLLHUP},
                           {write, POLLOUT, POLLOUT | POLLERR | POLLHUP},
                           {except, POLLPRI, POLLPRI | POLLERR | POLLHUP}};
    std::vector<pollfd> polled;
    for (const Kind& kind : kinds) {
        if (kind.set == nullptr) continue;
        for (uint32_t i = 0; i < kind.set->count && i < 64; ++i) polled.push_back({kind.set->fd[i], kind.events, 0});
    }
    // When every set is null the vector is empty, and poll only waits out the time-out.
    const int result = poll(polled.data(), polled.size(), timeout_ms);
    if (result < 0) return result;
    int total = 0;
    size_t next = 0;
    for (const Kind& kind : kinds) {
        if (kind.set == nullptr) continue;
        const uint32_t count = kind.set->count < 64 ? kind.set->count : 64;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i, ++next)
            if (polled[next].revents & kind.ready) kind.set->fd[kept++] = polled[next].fd;
        kind.set->count = kept;
        total += int(kept);
    }
    return total;
}

}  // namespace nethle

namespace {

using nethle::Fail;
namespace wire = nethle::wire;

// fd_set: +0 count, +4 64 socket handles.
constexpr uint32_t kSetHandles = 64;

// Pairs a guest handle with its host descriptor: the guest sets must be rewritten in handles,
// while the host select only knows descriptors.
struct Noted {
    uint32_t handle;
    int fd;
};

}  // namespace

// select (nfds, readfds, writefds, exceptfds, timeout); nfds is ignored.
void sub_SYM_ws_select(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t guest_sets[3] = {args[2], args[3], args[4]};
    const uint32_t timeout = args[5];
    std::vector<Noted> noted[3];
    nethle::ws_fd_set host[3];
    bool any = false;
    {
        // Handles are resolved under g_lock, but the lock is released before the wait, so other
        // socket calls are not held up for the whole time-out.
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        for (int k = 0; k < 3; ++k) {
            const uint32_t set = guest_sets[k];
            if (set == 0) continue;
            const uint32_t count = std::min(nethle::ReadWord(set), kSetHandles);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t handle = nethle::ReadWord(set + 4 + 4 * i);
                const auto it = nethle::g_sockets.find(handle);
                // Handles not in the socket table are dropped; they are never watched and never
                // reported ready.
                if (it == nethle::g_sockets.end()) continue;
                noted[k].push_back({handle, it->second.fd});
                host[k].fd[host[k].count++] = it->second.fd;
                any = true;
            }
        }
    }
    // A null timeval pointer means waiting without limit.
    int timeout_ms = -1;
    if (timeout != 0)
        timeout_ms = nethle::TimeoutMs(int32_t(nethle::ReadWord(timeout)), int32_t(nethle::ReadWord(timeout + 4)));

    if (!any) {
        // Nothing to watch: only the time-out passes.
        if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        for (const uint32_t set : guest_sets) nethle::WriteWord(set, 0);
        return kernel::ReturnStdcall(context, 0, 5);
    }
    const int ready = nethle::ws_select(guest_sets[0] != 0 ? &host[0] : nullptr,
                                        guest_sets[1] != 0 ? &host[1] : nullptr,
                                        guest_sets[2] != 0 ? &host[2] : nullptr, timeout_ms);
    // When poll fails, the Winsock form of errno is returned, and the guest sets keep the handles
    // that were read in.
    if (ready < 0) return Fail(context, wire::WinsockQuiet(errno), 5);
    for (int k = 0; k < 3; ++k) {
        const uint32_t set = guest_sets[k];
        if (set == 0) continue;
        const nethle::ws_fd_set& result = host[k];
        uint32_t kept = 0;
        // Ready handles are packed to the front of the guest set, in the order the guest listed
        // them.
        for (const Noted& pair : noted[k]) {
            bool is_ready = false;
            for (uint32_t i = 0; i < result.count && !is_ready; ++i) is_ready = result.fd[i] == pair.fd;
            if (is_ready) nethle::WriteWord(set + 4 + 4 * kept++, pair.handle);
        }
        nethle::WriteWord(set, kept);
    }
    // The return is ws_select's total, so a socket that is ready for both reading and writing
    // counts twice.
    kernel::ReturnStdcall(context, uint32_t(ready), 5);
}
