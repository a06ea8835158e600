// A small program that links the network layer and drives it through the guest socket
// replacements, one command per line on standard input, one answer per line on standard
// output. The Python tests start several of them as the game's instances and peers.
//
// Options: the shell's own --instance N, --port N, --join TEXT, --relaunched; and the settings
// record's --settings-port N, --settings-key K, --settings-join TEXT. Log lines go to standard
// error.
//
// The program first prints "ready" (after a re-execution "ready relaunched"). Commands:
//   init                         start the layer                      -> ok
//   status                       -> port P error E local A.B.C.D relaunched 0|1
//   socket                       datagram socket                      -> handle H | error C
//   bind H PORT                  link port (0: any)                   -> ok | error C
//   send H A.B.C.D PORT HEX      sendto ("-" for no bytes)            -> sent N | error C
//   sendn H A.B.C.D PORT N       sendto of N pattern bytes            -> sent N | error C
//   recv H MS                    waits up to MS ms with host poll on the socket, then recvfrom
//                                -> from A.B.C.D PORT HEX | timeout | error C
//   counters                     -> refused R2 R3 R4 strangers S
//   traffic SLOT                 -> bytes_sent datagrams_sent bytes_received datagrams_received
//   peers                        -> N
//   fds                          -> number of open socket descriptors
//   exec                         closes the game sockets and re-executes the program
//   exec-keep                    re-executes without closing them first
//   quit
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "core/app/settings.h"
#include "runtime/system/net/netlink.h"
#include "runtime/system/net/nethle.h"
#include "tests/runtime/system/net_guest.h"
#include "tests/runtime/system/net_shell_stub.h"

namespace {

constexpr uint32_t kBufferSize = 0x20000;

std::string Hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text.empty() ? "-" : text;
}

std::vector<uint8_t> Unhex(const std::string& text) {
    std::vector<uint8_t> bytes;
    if (text == "-") return bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

uint32_t ParseAddress(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address.s_addr;
}

int CountSocketFds() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

class Harness {
public:
    explicit Harness(std::vector<std::string> argv) : argv_(std::move(argv)) {
        buffer_ = mem::AllocSystem(kBufferSize, 16);
        address_ = mem::AllocSystem(64, 16);
    }

    std::string Run(const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "init") {
            nethle::Init();
            return "ok";
        }
        if (command == "status") {
            std::ostringstream out;
            out << "port " << nethle::Port() << " error " << nethle::PortError() << " local "
                << nethle::LocalAddress() << " relaunched " << (relaunched_ ? 1 : 0);
            return out.str();
        }
        if (command == "socket") {
            const uint32_t handle = guest_.Call(sub_0048D715, {2, 2, 17});
            if (handle == nethle::kNoSocket) return Error();
            // Answers never wait longer than the command asks: the harness polls first.
            std::lock_guard<std::mutex> lock(nethle::g_lock);
            nethle::g_sockets[handle].non_blocking = true;
            return "handle " + std::to_string(handle);
        }
        if (command == "bind") {
            uint32_t handle = 0, port = 0;
            in >> handle >> port;
            WriteSockaddr(0, uint16_t(port));
            return guest_.Call(sub_0048D750, {handle, address_, 16}) == 0 ? "ok" : Error();
        }
        if (command == "send" || command == "sendn") {
            uint32_t handle = 0, port = 0;
            std::string to, data;
            in >> handle >> to >> port >> data;
            std::vector<uint8_t> payload;
            if (command == "send") {
                payload = Unhex(data);
            } else {
                payload.resize(std::stoul(data));
                for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + 3);
            }
            const size_t length = std::min<size_t>(payload.size(), kBufferSize);
            std::memcpy(guest_.Host(buffer_), payload.data(), length);
            WriteSockaddr(ParseAddress(to), uint16_t(port));
            const uint32_t sent = guest_.Call(sub_FFFF0072, {handle, buffer_, uint32_t(payload.size()), 0, address_, 16});
            return sent == 0xFFFFFFFF ? Error() : "sent " + std::to_string(sent);
        }
        if (command == "recv") {
            uint32_t handle = 0;
            int ms = 0;
            in >> handle >> ms;
            const nethle::Socket socket = nethle::Find(handle);
            pollfd p{socket.fd, POLLIN, 0};
            if (socket.fd >= 0 && poll(&p, 1, ms) <= 0) return "timeout";
            const uint32_t from = address_ + 16, fromlen = address_ + 32;
            const uint32_t received = guest_.Call(sub_FFFF0070, {handle, buffer_, kBufferSize, 0, from, fromlen});
            if (received == 0xFFFFFFFF) return Error();
            uint16_t port = 0;
            uint32_t address = 0;
            std::memcpy(&port, guest_.Host(from + 2), 2);
            std::memcpy(&address, guest_.Host(from + 4), 4);
            return "from " + nethle::wire::Text(address) + " " + std::to_string(ntohs(port)) + " " +
                   Hex(guest_.Host(buffer_), received);
        }
        if (command == "counters") {
            std::ostringstream out;
            out << "refused " << nethle::Refused(2) << " " << nethle::Refused(3) << " "
                << nethle::Refused(4) << " strangers " << nethle::Strangers();
            return out.str();
        }
        if (command == "traffic") {
            int slot = 0;
            in >> slot;
            const nethle::Traffic t = nethle::TrafficOf(slot);
            std::ostringstream out;
            out << t.bytes_sent << " " << t.datagrams_sent << " " << t.bytes_received << " "
                << t.datagrams_received;
            return out.str();
        }
        if (command == "peers") {
            std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
            return std::to_string(nethle::g_peers.size());
        }
        if (command == "fds") return std::to_string(CountSocketFds());
        if (command == "exec" || command == "exec-keep") {
            if (command == "exec") nethle::CloseSockets();
            std::vector<std::string> args = argv_;
            if (!relaunched_) args.push_back("--relaunched");
            std::vector<char*> raw;
            for (std::string& a : args) raw.push_back(a.data());
            raw.push_back(nullptr);
            std::fflush(stdout);
            execv("/proc/self/exe", raw.data());
            return "error exec";
        }
        return "unknown " + command;
    }

    void SetRelaunched(bool relaunched) { relaunched_ = relaunched; }

private:
    std::string Error() { return "error " + std::to_string(guest_.Call(sub_0049ACC8, {})); }

    void WriteSockaddr(uint32_t address, uint16_t port) {
        uint8_t sa[16] = {2, 0};
        const uint16_t net_port = htons(port);
        std::memcpy(sa + 2, &net_port, 2);
        std::memcpy(sa + 4, &address, 4);
        std::memcpy(guest_.Host(address_), sa, 16);
    }

    std::vector<std::string> argv_;
    net_test::GuestThread guest_;
    uint32_t buffer_ = 0;
    uint32_t address_ = 0;
    bool relaunched_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    int instance = 0, port = 0;
    std::string join;
    bool relaunched = false;
    app::Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--instance" && has_value) instance = std::stoi(argv[++i]);
        else if (a == "--port" && has_value) port = std::stoi(argv[++i]);
        else if (a == "--join" && has_value) join = argv[++i];
        else if (a == "--relaunched") relaunched = true;
        else if (a == "--settings-port" && has_value) settings.system_link_port = uint32_t(std::stoul(argv[++i]));
        else if (a == "--settings-key" && has_value) settings.system_link_key = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else if (a == "--settings-join" && has_value) settings.join_ip = argv[++i];
    }
    net_test::SetShell(instance, port, join);
    app::SetForTest(settings);

    Harness harness(std::vector<std::string>(argv, argv + argc));
    harness.SetRelaunched(relaunched);
    // Announced first, so that a driver knows when a re-executed program reads its commands.
    std::cout << "ready" << (relaunched ? " relaunched" : "") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line.empty()) continue;
        std::cout << harness.Run(line) << std::endl;
    }
    return 0;
}
