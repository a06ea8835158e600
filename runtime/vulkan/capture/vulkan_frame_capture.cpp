/*
 * Holds the state of a running frame capture and of the F4 picture ring, and writes frame.txt and
 * the shader files, while the backend takes the pictures. At each Present, AtPresent starts a
 * capture that F3 or the XBE_CAPTURE_AFTER timer asked for, and returns true while one runs. The
 * backend then saves its last pictures and calls Finish, which may start the next frame's capture
 * at once. Draws and copies share one command counter, and FirstSight and saved_shaders limit each
 * texture and shader to one save per capture.
 */
#include "runtime/vulkan/capture/vulkan_frame_capture.h"

#include "runtime/vulkan/capture/vulkan_capture.h"

#include "core/gpu/draws/assemble.h"
#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/records/capture_files.h"
#include "core/gpu/records/capture_lines.h"
#include "core/logx/logx.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

namespace gpu {

namespace {

// XBE_CAPTURE_FRAMES: the frames captured after the first.
uint32_t CaptureFrames() {
    // Unset, zero or negative values clamp to 1, giving no frames after the first; "5" gives 4
    // more.
    const char* value = std::getenv("XBE_CAPTURE_FRAMES");
    const long n = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return uint32_t(std::clamp<long>(n, 1, 100000)) - 1;
}

}  // namespace

bool VulkanFrameCapture::AtPresent() {
    const auto now = Clock::now();
    if (first_present == Clock::time_point{}) first_present = now;
    static const double after = [] {
        const char* value = std::getenv("XBE_CAPTURE_AFTER");
        return value != nullptr ? std::strtod(value, nullptr) : 0.0;
    }();
    // capture_after_done makes the timer ask only once per run of the program.
    if (after > 0 && !capture_after_done &&
        std::chrono::duration<double>(now - first_present).count() >= after) {
        capture_after_done = true;
        g_capture.store(true);
        logx::Write(4, "capture: XBE_CAPTURE_AFTER=%g, capturing this frame", after);
    }
    // While a capture runs, g_capture is left alone, so an F3 press waits for a Present with no
    // capture running.
    if (capture_file != nullptr) return true;
    // A request made while CaptureOn() is false is consumed and dropped.
    if (g_capture.exchange(false) && CaptureOn()) {
        frames_left = CaptureFrames();
        capture_index = 0;
        Start();
    }
    return false;
}

void VulkanFrameCapture::Start() {
    const std::filesystem::path folder =
        FreshDiagnosticsFolder("%02d%02d%02d_%u", capture_index);
    if (folder.empty()) return;
    capture_dir = folder.string();
    capture_file = OpenFile(folder / "frame.txt", "w");
    capture_target = 0;
    capture_draw = 0;
    // These sets are reset for each capture, so each folder gets its own textures and shaders.
    saved_textures.clear();
    saved_shaders.clear();
    captured_constants = {};
    pre_active = false;
}

void VulkanFrameCapture::Finish() {
    // AtPresent returns true only when capture_file is open, and Finish follows that, so the file
    // is open here.
    std::fclose(capture_file);
    capture_file = nullptr;
    capture_textures.clear();
    logx::Write(1, "vulkan: frame captured to %s", capture_dir.c_str());
    if (frames_left != 0) {
        --frames_left;
        ++capture_index;
        // Starting at once puts the very next frame's draws in the new folder.
        Start();
    }
}

uint32_t VulkanFrameCapture::SwitchTarget(uint32_t address) {
    const uint32_t before = capture_target;
    capture_target = address;
    // Going from 0x1000 to 0x2000 returns 0x1000; staying on 0x1000, or the first switch from 0,
    // returns 0.
    return address != before ? before : 0;
}

bool VulkanFrameCapture::SaveBeforeDraw(bool matches) {
    // A matching draw saves before itself and before the next draw, whose pre-pictures show what
    // the matching draw left.
    const bool save = matches || pre_active;
    pre_active = matches;
    return save;
}

bool VulkanFrameCapture::FirstSight(uint32_t address) {
    return saved_textures.insert(address).second;
}

void VulkanFrameCapture::KeepTexture(Texture texture) {
    capture_textures.push_back(std::move(texture));
}

void VulkanFrameCapture::CaptureLine(const char* format, ...) {
    if (capture_file == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(capture_file, format, args);
    va_end(args);
}

void VulkanFrameCapture::DrawLine(uint32_t n, uint32_t depth, const State& state,
                                  uint32_t primitive, uint32_t count, const PsoKey& key) {
    CaptureDrawLine(capture_file, n, depth, state, primitive, count, key);
}

void VulkanFrameCapture::ConstantChanges(const State& state) {
    CaptureConstantChanges(capture_file, state, captured_constants);
}

void VulkanFrameCapture::EndDrawCapture(const Assembled& assembled, uint32_t primitive) {
    // Fans, quads and polygons were reordered into lists: their assembled vertices are not the
    // draw's own, so only the other kinds show their inputs.
    if (primitive < kTriangleFan) CaptureInputs(capture_file, assembled, kCapturedVertices);
    CaptureLine("\n");
}

void VulkanFrameCapture::CaptureShader(const char* kind, uint64_t id, const std::string& text) {
    // The id is marked before the file opens, so one that fails is not retried in this capture.
    if (capture_file == nullptr || !saved_shaders.insert(id).second) return;
    char name[48];
    std::snprintf(name, sizeof(name), "%s_%016llX.hlsl", kind, (unsigned long long)id);
    FILE* f = OpenFile(std::filesystem::path(capture_dir) / name, "w");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    CaptureLine("     %s\n", name);
}

void VulkanFrameCapture::CaptureShaders(const shaderlog::VertexEntry& entry,
                                        const std::vector<uint32_t>& program,
                                        const DrawShaders& shaders, const PixelKey& pixel_key) {
    if (capture_file == nullptr) return;
    CaptureShader("vs", shaders.vertex_id, VertexHlsl(entry, program));
    CaptureShader("ps", shaders.pixel_id, PixelHlsl(pixel_key));
}

uint32_t VulkanFrameCapture::CaptureCopy(const Surface& source, const char* label,
                                         const Surface& destination) {
    if (capture_file == nullptr) return 0;
    // Copies take their numbers from the draws' counter, so copy and draw lines form one sequence.
    const uint32_t step = capture_draw++;
    CaptureLine("%04u copy %08X %s to %08X\n", step, source.data, label, destination.data);
    return step;
}

void VulkanFrameCapture::ResizeRecorded(size_t ring_size, Retired& retired) {
    // Growing adds empty entries; shrinking hands the images past the new size to retired for the
    // caller.
    if (recorded.size() == ring_size) return;
    for (size_t i = ring_size; i < recorded.size(); ++i)
        if (recorded[i].image) retired.push_back(std::move(recorded[i].image));
    recorded.resize(ring_size);
}

VulkanFrameCapture::RecordedPicture& VulkanFrameCapture::NextRecorded() {
    // recorded must not be empty here; recorded_position counts every picture ever taken, and the
    // modulo wraps it onto the ring.
    RecordedPicture& entry = recorded[recorded_position % recorded.size()];
    ++recorded_position;
    return entry;
}

const VulkanFrameCapture::RecordedPicture& VulkanFrameCapture::RecordedOldestFirst(
    size_t i) const {
    // recorded_position points at the slot written next, which is the oldest: with 4 slots and
    // position 6, i = 0..3 gives slots 2, 3, 0, 1.
    return recorded[(recorded_position + i) % recorded.size()];
}

void VulkanFrameCapture::Release() {
    capture_textures.clear();
    recorded.clear();
    if (capture_file != nullptr) std::fclose(capture_file);
    capture_file = nullptr;
}

}  // namespace gpu
