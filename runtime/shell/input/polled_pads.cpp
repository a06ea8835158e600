#include "runtime/shell/input/polled_pads.h"

#include <mutex>

namespace app {
namespace {

std::mutex g_lock;
input::Pad g_pads[input::kPorts];

}  // namespace

void NotePolledPad(int port, const input::Pad& pad) {
    if (port < 0 || port >= input::kPorts) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_pads[port] = pad;
}

input::Pad LastPolledPad(int port) {
    if (port < 0 || port >= input::kPorts) return {};
    std::lock_guard<std::mutex> hold(g_lock);
    return g_pads[port];
}

}  // namespace app
