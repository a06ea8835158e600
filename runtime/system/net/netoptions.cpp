// Guest-callable replacements of ioctlsocket, setsockopt, getsockopt and getsockname.
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netguest.h"
#include "runtime/system/net/netlink.h"

namespace {

using nethle::Fail;
namespace wire = nethle::wire;

constexpr uint32_t kGuestFionbio = 0x8004667E;
constexpr uint32_t kGuestFionread = 0x4004667F;
// The largest argument an ioctl request can name (its size field has 14 bits).
constexpr size_t kIoctlScratch = 1 << 14;

}  // namespace

namespace nethle {

// setsockopt (s, level, optname, optval, optlen): what the host refuses is logged and reported
// as done, as the game expects of these options.
void hle_setsockopt(X86Context& context, uint8_t* base) {
    static std::atomic<int> refused_logs{0};
    const kernel::Args args(context, base);
    const uint32_t handle = args[1], level = args[2], name = args[3], value = args[4];
    const wire::HostOption option = wire::MapOption(level, name);
    int result = 0;
    int host_error = 0;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const auto it = g_sockets.find(handle);
        if (it == g_sockets.end()) return Fail(context, wire::kNotSocket, 5);
        result = setsockopt(it->second.fd, option.level, option.name, base + value,
                            socklen_t(GuestRoom(value, args[5])));
        host_error = errno;
    }
    if (result != 0 && Capped(refused_logs, 10))
        logx::Write(1, "nethle: setsockopt %X level %X option %X ignored (%d)", handle, level, name,
                    wire::WinsockFull(host_error));
    kernel::ReturnStdcall(context, 0, 5);
}

}  // namespace nethle

// ioctlsocket (s, cmd, argp)
void sub_0048D736(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t command = args[2], argument = args[3];
    std::lock_guard<std::mutex> lock(nethle::g_lock);
    const auto it = nethle::g_sockets.find(args[1]);
    if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 3);
    nethle::Socket& socket = it->second;
    if (command == kGuestFionbio) {
        socket.non_blocking = nethle::ReadWord(argument) != 0;
        return kernel::ReturnStdcall(context, 0, 3);
    }
    // Commands the host does not know are passed on with room for any reply the host could
    // write; the guest gets its first word, as for the commands it knows.
    thread_local std::array<uint8_t, kIoctlScratch> scratch;
    scratch.fill(0);
    const unsigned long host_command = command == kGuestFionread ? FIONREAD : command;
    if (ioctl(socket.fd, host_command, scratch.data()) != 0)
        return Fail(context, wire::WinsockQuiet(errno), 3);
    uint32_t value = 0;
    std::memcpy(&value, scratch.data(), 4);
    // A datagram socket's mailbox holds each datagram behind the local delivery prefix.
    if (command == kGuestFionread && socket.udp) value = value >= wire::kPrefix ? value - wire::kPrefix : 0;
    nethle::WriteWord(argument, value);
    kernel::ReturnStdcall(context, 0, 3);
}

// setsockopt (s, level, optname, optval, optlen)
void sub_0048D741(X86Context& context, uint8_t* base) { nethle::hle_setsockopt(context, base); }

// getsockopt (s, level, optname, optval, optlen): SO_ERROR reads as a Winsock code.
void sub_FFFF006D(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t value = args[4], length_address = args[5];
    const wire::HostOption option = wire::MapOption(args[2], args[3]);
    socklen_t length = socklen_t(nethle::GuestRoom(value, nethle::ReadWord(length_address)));
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        const auto it = nethle::g_sockets.find(args[1]);
        if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 5);
        if (getsockopt(it->second.fd, option.level, option.name, base + value, &length) != 0)
            return Fail(context, wire::WinsockFull(errno), 5);
    }
    if (option.level == SOL_SOCKET && option.name == SO_ERROR && length >= 4) {
        int32_t error = 0;
        std::memcpy(&error, base + value, 4);
        if (error != 0) nethle::WriteWord(value, uint32_t(wire::WinsockFull(error)));
    }
    nethle::WriteWord(length_address, length);
    kernel::ReturnStdcall(context, 0, 5);
}

// getsockname (s, name, namelen): a datagram socket names its link port (address 0); a stream
// socket its host address.
void sub_FFFF006C(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    sockaddr_in name{};
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        const auto it = nethle::g_sockets.find(args[1]);
        if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 3);
        if (it->second.udp) {
            name.sin_family = AF_INET;
            name.sin_port = it->second.link_port;
        } else {
            socklen_t length = sizeof name;
            if (getsockname(it->second.fd, reinterpret_cast<sockaddr*>(&name), &length) != 0)
                return Fail(context, wire::WinsockQuiet(errno), 3);
        }
    }
    static_assert(sizeof name == 16);
    if (args[2] != 0) nethle::WriteBytes(args[2], &name, 16);
    nethle::WriteWord(args[3], 16);
    kernel::ReturnStdcall(context, 0, 3);
}
