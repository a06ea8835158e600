// Replacements of the game's XAPI functions: the utility drive, device start-up with the
// controller-port poller, the four XInput calls and the launch of another image. Each is
// guest-callable and pops its stack arguments (stdcall).
#pragma once

#include <cstdint>

#include "core/x86/context.h"

namespace syshle {

// The game's gamepad device-type record (connected-ports mask, changed-ports mask, a third
// word); its address is also how XInputOpen recognises the gamepad device type.
constexpr uint32_t kGamepadType = 0x558454;
// A second device-type record of the same layout that XInitDevices clears.
constexpr uint32_t kOtherType = 0x5583D8;
constexpr uint32_t kConnectedWord = kGamepadType;
constexpr uint32_t kChangedWord = kGamepadType + 4;

// How often the poller refreshes the connected-ports word.
constexpr int kPollPeriodMs = 250;

// Win32 results of the XInput calls.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

// Polls the four ports for their presence and publishes the mask in the gamepad record.
void UpdatePorts();
// Whether the port poller thread has been started.
bool PollerStarted();

}  // namespace syshle

// XInitDevices' body, shared by its replacement below.
void hle_XInitDevices(X86Context& ctx, uint8_t* base);

void sub_0042CEE2(X86Context& ctx, uint8_t* base);  // XMountUtilityDrive(fFormatClean)
void sub_00558BA7(X86Context& ctx, uint8_t* base);  // XInitDevices(count, types)
void sub_0055BD96(X86Context& ctx, uint8_t* base);  // XInputOpen(type, port, slot, polling)
void sub_0055BDEC(X86Context& ctx, uint8_t* base);  // XInputClose(handle)
void sub_0055BDF8(X86Context& ctx, uint8_t* base);  // XInputGetState(handle, state)
void sub_0055BE6B(X86Context& ctx, uint8_t* base);  // XInputSetState(handle, feedback)
void sub_0042E3DB(X86Context& ctx, uint8_t* base);  // XLaunchNewImage(path, launch data)

// The game's own XLaunchNewImage, run when the image belongs to this game program.
void __imp__sub_0042E3DB(X86Context& ctx, uint8_t* base);
