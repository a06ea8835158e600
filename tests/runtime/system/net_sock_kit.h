// What the socket, overlapped and XNet tests share: the network layer started as loopback
// instance 1 on a free system link port, a Python peer process the test talks to over
// loopback, the byte pattern both sides check streams against, and a guest thread with short
// forms of the socket calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/objects/object.h"
#include "tests/core/kit/guest_kit.h"

namespace net_sock {

constexpr uint32_t kFailure = 0xFFFFFFFF;
constexpr int kArrivalMs = 10000;  // generous bound for bytes to cross loopback

// Guest socket types and levels.
constexpr uint32_t kStream = 1;
constexpr uint32_t kDatagram = 2;
constexpr uint32_t kSolSocket = 0xFFFF;

uint32_t A(const char* text);  // "a.b.c.d" as an address in network order
std::string Text(uint32_t address);

// Starts the network layer once per process as loopback instance 1 on a free UDP port and
// returns that port (host order).
uint16_t StartLayer();

// Byte i of the stream pattern with the given seed; net_sock_peer.py makes the same bytes.
uint8_t Pattern(uint64_t i, int seed);
std::vector<uint8_t> PatternBytes(size_t size, int seed, uint64_t offset = 0);

// net_sock_peer.py in a process of its own: arguments in, answer lines out.
class PythonPeer {
public:
    explicit PythonPeer(const std::vector<std::string>& args);
    ~PythonPeer();
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;
    // The next line it prints (without the newline); "<timeout>" or "<eof>" otherwise.
    std::string Line(int timeout_ms = 60000);
    // Its exit code, after waiting for it.
    int Wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// "word rest": the rest after the first word, or "" when the line starts otherwise.
std::string After(const std::string& line, const std::string& word);

// A guest event (manual reset) and its handle.
struct Event {
    std::shared_ptr<kernel::Object> object;
    uint32_t handle = 0;
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    bool Signalled() const;
    // Waits up to kArrivalMs for it.
    bool WaitFor() const;
};

// A guest thread with the socket calls in short form. Each call checks that the replacement
// popped its arguments.
class GuestSockets {
public:
    guest_kit::Guest g;

    uint32_t Socket(uint32_t type);
    uint32_t Sockaddr(uint32_t address, uint16_t port);  // a guest sockaddr_in
    uint32_t Bind(uint32_t s, uint32_t address, uint16_t port);
    uint32_t Connect(uint32_t s, uint32_t address, uint16_t port);
    uint32_t Listen(uint32_t s, uint32_t backlog = 4);
    uint32_t Close(uint32_t s);
    uint32_t SetNonBlocking(uint32_t s, bool on);
    uint32_t LastError();
    // getsockname: family, address and port (host order) of a 16-byte sockaddr.
    struct Name {
        uint32_t result = kFailure;
        uint16_t family = 0;
        uint32_t address = 0;
        uint16_t port = 0;
    };
    Name SockName(uint32_t s);
    // send / recv of host bytes through guest buffers.
    uint32_t Send(uint32_t s, const uint8_t* data, uint32_t size);
    uint32_t SendTo(uint32_t s, uint32_t address, uint16_t port, const std::vector<uint8_t>& data);
    std::vector<uint8_t> Recv(uint32_t s, uint32_t size, uint32_t* result = nullptr);
    // select over guest fd_sets made from the handle lists; null list = no set. Returns the
    // result and rewrites the lists with the sets as the call left them.
    uint32_t Select(std::vector<uint32_t>* read, std::vector<uint32_t>* write,
                    std::vector<uint32_t>* except, int32_t seconds = -1, int32_t microseconds = 0);
    uint32_t Ioctl(uint32_t s, uint32_t command, uint32_t& value);
    // A WSAOVERLAPPED naming the event, its Internal 0x1234 and InternalHigh 0x5678.
    uint32_t NewOverlapped(const Event& event);
    // WSABUF records (len, buf) for the given lengths and guest buffers.
    uint32_t Records(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& buffers);
};

}  // namespace net_sock
