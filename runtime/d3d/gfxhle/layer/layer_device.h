#pragma once
// Inside the Direct3D layer: the device the game creates (frame buffers, the main push region,
// the backend) and the game's own Direct3D data that the replacements keep up to date.
// Everything here is guarded by d3d::Lock unless stated.

#include <atomic>
#include <cstdint>

#include "core/gpu/gpu_state.h"
#include "core/x86/context.h"

namespace d3d {

// The game's device object and the data around it, at fixed guest addresses.
constexpr uint32_t kDevice = 0x547540;  // +0 put pointer, +4 put limit
constexpr uint32_t kDeviceBytes = 9376;
constexpr uint32_t kPutLimit = kDevice + 4;
constexpr uint32_t kDeviceRecord = 0x547570;
constexpr uint32_t kDeviceLink = 0x547CD4;  // holds kDeviceLinkValue
constexpr uint32_t kDeviceLinkValue = 0x547040;
constexpr uint32_t kDepthScale = 0x547E88;
constexpr uint32_t kUnitPair0 = 0x547E9C;
constexpr uint32_t kUnitPair1 = 0x547EAC;
constexpr uint32_t kRenderTarget = 0x548F44;
constexpr uint32_t kDepthStencil = 0x548F48;
constexpr uint32_t kBackBuffer = 0x548F54;
constexpr uint32_t kFrontBuffer = 0x548F58;
constexpr uint32_t kDepthBuffer = 0x548F60;
constexpr uint32_t kVblankCallback = 0x5492F8;
constexpr uint32_t kVblankEvent = 0x5492FC;
constexpr uint32_t kVideoFlags = 0x54931C;
constexpr uint32_t kVblankCount = 0x549328;
constexpr uint32_t kGammaRamps = 0x549344;    // two ramps of 768 bytes
constexpr uint32_t kGammaPending = 0x549944;  // two words, 1 = ramp pending
constexpr uint32_t kSwapCount = 0x5499B8;
constexpr uint32_t kRecordPointers = 0x5499C8;  // records 0, 2 and 1
constexpr uint32_t kDevicePointer = 0x5499E8;
constexpr uint32_t kDirtyFlags = 0x5499F0;  // the library's dirty-flag word
constexpr uint32_t kReleaseFunction = 0x53B7D0;
constexpr uint32_t kGameStreams = 0x547158;  // 12 per stream: stride +0, vertex buffer +8
constexpr uint32_t kDeviceFlags = 0x547548;  // the device word of immediate-mode flags

constexpr uint32_t kRampBytes = 768;
constexpr uint32_t kMainRegionBytes = 0x10000;
constexpr uint32_t kMaxBuffers = 3;
constexpr int64_t kVblankPeriodNs = 16667000;
constexpr uint32_t kOutOfMemory = 0x8007000E;  // E_OUTOFMEMORY

// Resource header words and the common word's fields.
constexpr uint32_t kCommonOfBuffers = 0x000D0001;
constexpr uint32_t kUseUnit = 0x80000;
constexpr uint32_t kUseMask = 0x780000;
constexpr uint32_t kTypeMask = 0x7F0000;
constexpr uint32_t kTypeSurface = 0x50000;

// The device's frame buffers: 0 the front buffer, 1 the back buffer; g_depth the automatic
// depth-stencil surface or 0.
extern uint32_t g_buffers[kMaxBuffers];
extern uint32_t g_buffer_count;
extern uint32_t g_depth;
extern uint32_t g_interval;           // the creation parameters' presentation interval
extern std::atomic<uint32_t> g_presents;
// Set by the game's vertex shader code when it manages the viewport constants itself.
extern bool g_own_constants;

// A use of a guest resource: +0x80000 on the common word, and on a surface's parent too.
void AddUse(uint32_t header);
// Drops a use through the game's own release function, run on the calling guest context.
void ReleaseUse(X86Context& context, uint32_t header);
// The backends' name of the surface whose header lies there (all zero for 0).
gpu::Surface SurfaceOf(uint32_t header);
// Makes the main push region when it is missing and rewinds the game's push buffer to its
// start; returns the start, or 0 when the region cannot be allocated.
uint32_t RewindPushBuffer();
// The viewport transform into vertex constants 58 and 59, and the game's viewport copy.
void UpdateViewportConstants();
// Starts the vertical-blank thread once per process.
void StartVerticalBlank();
// Called by the vertical-blank thread at the top of every period, before it sleeps, with the
// deadline it sleeps to and the time it looked at the clock (both steady-clock ns since the
// clock's epoch). The hook may hold the thread there. Tests only; null (the default): none.
using VblankScheduleHook = void (*)(int64_t deadline_ns, int64_t now_ns);
void SetVblankScheduleHook(VblankScheduleHook hook);

}  // namespace d3d
