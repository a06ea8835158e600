#include "tests/runtime/system/net_sock_kit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/wait.h"
#include "tests/kit/child_signal.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netlink.h"
#include "tests/runtime/system/net_shell_stub.h"

extern char** environ;

namespace net_sock {

using guest_kit::Convention;

uint32_t A(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

std::string Text(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{address};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint16_t StartLayer() { return net_test::StartLoopbackLayer(); }

uint8_t Pattern(uint64_t i, int seed) {
    return uint8_t(((i + uint64_t(seed) * 101) * 31 + (i >> 8) * 7 + (i >> 16) * 3) & 0xFF);
}

std::vector<uint8_t> PatternBytes(size_t size, int seed, uint64_t offset) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = Pattern(offset + i, seed);
    return bytes;
}

PythonPeer::PythonPeer(const std::vector<std::string>& args) {
    const char* python = std::getenv("VARROW_PYTHON");
    const char* script = std::getenv("VARROW_NET_PEER");
    if (python == nullptr || script == nullptr) {
        ADD_FAILURE() << "VARROW_PYTHON and VARROW_NET_PEER must name Python and net_sock_peer.py";
        return;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> words = {python, "-u", script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (spawned != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << python << ": " << std::strerror(spawned);
    }
}

PythonPeer::~PythonPeer() {
    if (pid_ > 0) {
        child_signal::SendOrTell(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

std::string PythonPeer::Line(int timeout_ms) {
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (out_ < 0) return "<eof>";
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
        char chunk[256];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return "<eof>";
        pending_.append(chunk, size_t(n));
    }
}

int PythonPeer::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string After(const std::string& line, const std::string& word) {
    if (line.rfind(word + " ", 0) != 0) return "";
    return line.substr(word.size() + 1);
}

Event::Event() : object(std::make_shared<kernel::Object>(kernel::kKindEvent)) {
    object->manual_reset = true;
    handle = kernel::NewHandle(object);
}

Event::~Event() { kernel::CloseHandle(handle); }

bool Event::Signalled() const { return kernel::Wait({object}, false, 0, false) == kernel::kStatusWait0; }

bool Event::WaitFor() const {
    const int64_t relative_100ns = -int64_t(kArrivalMs) * 10000;
    return kernel::Wait({object}, false, relative_100ns, false) == kernel::kStatusWait0;
}

uint32_t GuestSockets::Socket(uint32_t type) {
    return g.Call(sub_0048D715, {2, type, 0}, Convention::kStdcall, "socket");
}

uint32_t GuestSockets::Sockaddr(uint32_t address, uint16_t port) {
    const uint32_t block = g.Alloc(16);
    g.Write16(block, 2);
    g.Write16(block + 2, htons(port));
    g.Write32(block + 4, address);
    return block;
}

uint32_t GuestSockets::Bind(uint32_t s, uint32_t address, uint16_t port) {
    return g.Call(sub_0048D750, {s, Sockaddr(address, port), 16}, Convention::kStdcall, "bind");
}

uint32_t GuestSockets::Connect(uint32_t s, uint32_t address, uint16_t port) {
    return g.Call(sub_0048D75B, {s, Sockaddr(address, port), 16}, Convention::kStdcall, "connect");
}

uint32_t GuestSockets::Listen(uint32_t s, uint32_t backlog) {
    return g.Call(sub_FFFF006E, {s, backlog}, Convention::kStdcall, "listen");
}

uint32_t GuestSockets::Close(uint32_t s) { return g.Call(sub_0048D720, {s}, Convention::kStdcall, "closesocket"); }

uint32_t GuestSockets::SetNonBlocking(uint32_t s, bool on) {
    const uint32_t argument = g.Alloc(4);
    g.Write32(argument, on ? 1 : 0);
    return g.Call(sub_0048D736, {s, 0x8004667E, argument}, Convention::kStdcall, "ioctlsocket FIONBIO");
}

uint32_t GuestSockets::LastError() { return g.Call(sub_0049ACC8, {}, Convention::kStdcall, "WSAGetLastError"); }

GuestSockets::Name GuestSockets::SockName(uint32_t s) {
    Name name;
    const uint32_t block = g.Alloc(16), length = g.Alloc(4);
    g.Write32(length, 16);
    name.result = g.Call(sub_FFFF006C, {s, block, length}, Convention::kStdcall, "getsockname");
    if (name.result != 0) return name;
    EXPECT_EQ(g.Read32(length), 16u);
    name.family = g.Read16(block);
    name.port = ntohs(g.Read16(block + 2));
    name.address = g.Read32(block + 4);
    return name;
}

uint32_t GuestSockets::Send(uint32_t s, const uint8_t* data, uint32_t size) {
    const uint32_t buffer = g.Alloc(size + 16);
    if (size != 0) g.WriteBytes(buffer, data, size);
    const uint32_t result = g.Call(sub_FFFF0071, {s, buffer, size, 0}, Convention::kStdcall, "send");
    return result;
}

uint32_t GuestSockets::SendTo(uint32_t s, uint32_t address, uint16_t port, const std::vector<uint8_t>& data) {
    const uint32_t buffer = g.Alloc(uint32_t(data.size()) + 16);
    if (!data.empty()) g.WriteBytes(buffer, data.data(), uint32_t(data.size()));
    return g.Call(sub_FFFF0072, {s, buffer, uint32_t(data.size()), 0, Sockaddr(address, port), 16},
                  Convention::kStdcall, "sendto");
}

std::vector<uint8_t> GuestSockets::Recv(uint32_t s, uint32_t size, uint32_t* result) {
    const uint32_t buffer = g.Alloc(size + 16);
    const uint32_t received = g.Call(sub_FFFF006F, {s, buffer, size, 0}, Convention::kStdcall, "recv");
    if (result != nullptr) *result = received;
    if (received == kFailure) return {};
    return g.ReadBytes(buffer, received);
}

uint32_t GuestSockets::Select(std::vector<uint32_t>* read, std::vector<uint32_t>* write,
                              std::vector<uint32_t>* except, int32_t seconds, int32_t microseconds) {
    std::vector<uint32_t>* lists[3] = {read, write, except};
    uint32_t sets[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (lists[k] == nullptr) continue;
        const uint32_t count = uint32_t(lists[k]->size());
        sets[k] = g.Alloc(4 + 4 * std::max<uint32_t>(count, 64));
        g.Write32(sets[k], count);
        for (uint32_t i = 0; i < count; ++i) g.Write32(sets[k] + 4 + 4 * i, (*lists[k])[i]);
    }
    uint32_t timeout = 0;
    if (seconds >= 0) {
        timeout = g.Alloc(8);
        g.Write32(timeout, uint32_t(seconds));
        g.Write32(timeout + 4, uint32_t(microseconds));
    }
    const uint32_t result =
        g.Call(sub_SYM_ws_select, {0, sets[0], sets[1], sets[2], timeout}, Convention::kStdcall, "select");
    for (int k = 0; k < 3; ++k) {
        if (lists[k] == nullptr) continue;
        const uint32_t count = g.Read32(sets[k]);
        lists[k]->clear();
        for (uint32_t i = 0; i < count && i < 64; ++i) lists[k]->push_back(g.Read32(sets[k] + 4 + 4 * i));
    }
    return result;
}

uint32_t GuestSockets::Ioctl(uint32_t s, uint32_t command, uint32_t& value) {
    const uint32_t argument = g.Alloc(4);
    g.Write32(argument, value);
    const uint32_t result = g.Call(sub_0048D736, {s, command, argument}, Convention::kStdcall, "ioctlsocket");
    value = g.Read32(argument);
    return result;
}

uint32_t GuestSockets::NewOverlapped(const Event& event) {
    const uint32_t overlapped = g.Alloc(20);
    g.Write32(overlapped, 0x1234);
    g.Write32(overlapped + 4, 0x5678);
    g.Write32(overlapped + 16, event.handle);
    return overlapped;
}

uint32_t GuestSockets::Records(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& buffers) {
    const uint32_t records = g.Alloc(8 * uint32_t(lengths.size()) + 8);
    for (size_t i = 0; i < lengths.size(); ++i) {
        g.Write32(records + 8 * uint32_t(i), lengths[i]);
        g.Write32(records + 8 * uint32_t(i) + 4, buffers[i]);
    }
    return records;
}

}  // namespace net_sock
