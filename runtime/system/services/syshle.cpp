#include "runtime/system/services/syshle.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/input/ports.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/system/boot/boot.h"
#include "title/guest_code.h"
#include "core/threads/started.h"
#include "core/threads/thread_name.h"

namespace syshle {
namespace {

// One open XInput handle.
struct Handle {
    int port = 0;
    uint32_t packet = 0;   // changes of the pad seen through this handle
    input::Pad last{};     // the pad this handle returned last
};

std::mutex g_ports_lock;                         // over g_handles and the port update
std::unordered_map<uint32_t, Handle> g_handles;  // by handle value (the guest block's address)
std::atomic<bool> g_poller{false};

bool SamePad(const input::Pad& a, const input::Pad& b) {
    return a.connected == b.connected && a.buttons == b.buttons &&
           std::memcmp(a.analog, b.analog, sizeof a.analog) == 0 && a.lx == b.lx &&
           a.ly == b.ly && a.rx == b.rx && a.ry == b.ry;
}

// The port an open handle reads, or -1 when the handle is not one this table handed out.
int PortOf(uint32_t handle) {
    std::lock_guard<std::mutex> hold(g_ports_lock);
    const auto it = g_handles.find(handle);
    return it == g_handles.end() ? -1 : it->second.port;
}

void PollForever() {
    threads::Started();
    threads::Name("pad poller");
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollPeriodMs));
        UpdatePorts();
    }
}

// Writes an XINPUT_STATE record.
void WriteState(uint8_t* base, uint32_t state, uint32_t packet, const input::Pad& pad) {
    kernel::gm::Store32(state, packet);
    kernel::Put16(base, state + 4, pad.buttons);
    std::memcpy(base + state + 6, pad.analog, sizeof pad.analog);
    kernel::Put16(base, state + 14, uint16_t(pad.lx));
    kernel::Put16(base, state + 16, uint16_t(pad.ly));
    kernel::Put16(base, state + 18, uint16_t(pad.rx));
    kernel::Put16(base, state + 20, uint16_t(pad.ry));
}

}  // namespace

void UpdatePorts() {
    std::lock_guard<std::mutex> hold(g_ports_lock);
    // A presence poll: the title's pad hooks leave the pads alone meanwhile.
    input::t_presence = true;
    uint32_t mask = 0;
    for (int port = 0; port < input::kPorts; ++port) {
        input::Pad pad;
        if (input::ports::Poll(port, pad)) mask |= 1u << port;
    }
    input::t_presence = false;
    const uint32_t old = kernel::gm::Load32(kConnectedWord);
    if (mask == old) return;
    kernel::gm::Store32(kChangedWord, kernel::gm::Load32(kChangedWord) | (mask ^ old));
    kernel::gm::Store32(kConnectedWord, mask);
    logx::Write(1, "syshle: controller ports now %X", mask);
}

bool PollerStarted() { return g_poller.load(); }

}  // namespace syshle

using namespace syshle;

void hle_XInitDevices(X86Context& ctx, uint8_t*) {
    {
        std::lock_guard<std::mutex> hold(g_ports_lock);
        for (uint32_t record : {kGamepadType, kOtherType})
            for (uint32_t word = 0; word < 3; ++word) kernel::gm::Store32(record + 4 * word, 0);
    }
    UpdatePorts();
    // The first call starts the poller; it runs until the process ends.
    if (!g_poller.exchange(true)) std::thread(PollForever).detach();
    kernel::ReturnStdcall(ctx, 0, 2);
}

void sub_00558BA7(X86Context& ctx, uint8_t* base) { hle_XInitDevices(ctx, base); }

void sub_0042CEE2(X86Context& ctx, uint8_t*) {
    kernel::CreateSymbolicLink("\\??\\Z:", "\\Device\\Harddisk0\\Partition5");
    kernel::ReturnStdcall(ctx, 1, 1);
}

void sub_0055BD96(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t type = args[1];
    const uint32_t port = args[2];
    if (type != kGamepadType || port >= uint32_t(input::kPorts)) {
        kernel::ReturnStdcall(ctx, 0, 4);
        return;
    }
    const uint32_t handle = mem::AllocSystem(16, 16);
    if (handle == 0) {
        logx::Write(2, "syshle: XInputOpen of port %u failed, the system pool is exhausted", port);
        kernel::ReturnStdcall(ctx, 0, 4);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_ports_lock);
        g_handles[handle] = Handle{int(port), 0, input::Pad{}};
    }
    kernel::ReturnStdcall(ctx, handle, 4);
}

void sub_0055BDEC(X86Context& ctx, uint8_t* base) {
    const uint32_t handle = kernel::Args(ctx, base)[1];
    bool known;
    {
        std::lock_guard<std::mutex> hold(g_ports_lock);
        known = g_handles.erase(handle) != 0;
    }
    // Only a block this table handed out goes back to the pool: closing a handle twice, or one
    // that was never opened, frees nothing.
    if (known) mem::FreeSystem(handle);
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_0055BDF8(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t handle = args[1];
    const uint32_t state = args[2];
    const int port = PortOf(handle);
    if (port < 0) {
        kernel::ReturnStdcall(ctx, kErrorInvalidHandle, 2);
        return;
    }
    input::Pad pad;
    if (!input::ports::Poll(port, pad)) {
        kernel::ReturnStdcall(ctx, kErrorDeviceNotConnected, 2);
        return;
    }
    if (port == 0) x86_profile_trigger(pad.analog[input::kLeftTrigger]);
    uint32_t packet;
    {
        std::lock_guard<std::mutex> hold(g_ports_lock);
        auto [it, created] = g_handles.try_emplace(handle, Handle{port, 0, input::Pad{}});
        Handle& entry = it->second;
        if (!SamePad(pad, entry.last)) ++entry.packet;
        entry.last = pad;
        packet = entry.packet;
    }
    WriteState(base, state, packet, pad);
    kernel::ReturnStdcall(ctx, 0, 2);
}

void sub_0055BE6B(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t handle = args[1];
    const uint32_t feedback = args[2];
    const int port = PortOf(handle);
    if (port < 0) {
        kernel::ReturnStdcall(ctx, kErrorInvalidHandle, 2);
        return;
    }
    input::ports::Rumble(port, kernel::Get16(base, feedback + 66),
                         kernel::Get16(base, feedback + 68));
    kernel::gm::Store32(feedback, 0);
    if (const uint32_t event = kernel::gm::Load32(feedback + 4)) {
        if (auto object = kernel::FromHandle(event)) kernel::SetEvent(object);
    }
    kernel::ReturnStdcall(ctx, kErrorIoPending, 2);
}

void sub_0042E3DB(X86Context& ctx, uint8_t* base) {
    const std::string path = kernel::ReadCString(kernel::Args(ctx, base)[1], 4096);
    if (kernel::ImageExe(path)) {
        // An image of this game program: the game's own launch writes the launch data and
        // leaves through the kernel, which relaunches the program.
        __imp__sub_0042E3DB(ctx, base);
        return;
    }
    logx::Write(2, "syshle: launch of %s refused, it is not recompiled", path.c_str());
    kernel::ReturnStdcall(ctx, kErrorFileNotFound, 2);
}
