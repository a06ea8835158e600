#pragma once
// What the renderer's diagnostics share with the rest of the game program: the requests of the
// shell's F3 (capture a frame) and F4 (save the pictures frame interpolation kept), and the
// name of the folder captures go to.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace gpu {
// Set by the shell on the main thread; taken by Present with an atomic exchange.
extern std::atomic<bool> g_capture;
extern std::atomic<bool> g_record_dump;

// A new folder in the capture folder named by format from the local hour, minute and second
// and number (with "-2", "-3", ... appended while that name is taken); empty when none can be
// made.
std::filesystem::path FreshDiagnosticsFolder(const char* format, uint32_t number);

namespace vkcapture {
// The picture of one decoded mip level: rows of row_pitch bytes, four bytes a texel. False when
// there is no whole row (a zero pitch among them).
bool MipPicture(uint64_t decoded_bytes, uint32_t row_pitch, uint32_t& width, uint32_t& height);
// XBE_CAPTURE_FULL set to a nonzero number: pictures of targets at their render size rather
// than their guest size. Read once.
bool FullSize();
}  // namespace vkcapture
}  // namespace gpu

namespace diag {
// XBE_CAPTURE_DIR when set and not empty, else "cap"; read once.
const std::string& CaptureDir();
}  // namespace diag
