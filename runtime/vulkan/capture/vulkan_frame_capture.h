#pragma once
// The frame capture's own record: the running capture's folder and frame.txt with its command
// numbers, the target being drawn, the textures and shaders already saved, the vertex constants
// last written, XBE_CAPTURE_AFTER's timer and XBE_CAPTURE_FRAMES's count; and the ring of
// pictures shown while frame interpolation records, for the F4 dump. The pictures themselves
// are taken by the backend, which owns the images. Render thread only.
#include "core/gpu/gpu_state.h"
#include "core/gpu/programs/keys.h"
#include "core/gpu/records/records.h"
#include "runtime/d3d/shaderlog/shaderlog.h"
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace gpu {

class VulkanFrameCapture {
public:
    using Retired = std::vector<std::shared_ptr<void>>;

    // A texture a captured draw sampled, saved when the frame ends.
    struct Texture {
        std::shared_ptr<Image> image;
        VkImageView view = VK_NULL_HANDLE;
        uint32_t address = 0, width = 0, height = 0;
    };
    // A picture shown while frame interpolation records, made to the guest's size.
    struct RecordedPicture {
        std::shared_ptr<Image> image;
        uint32_t width = 0, height = 0;
        std::string note;
    };

    bool Running() const { return capture_file != nullptr; }
    // The running capture's folder.
    const std::string& Folder() const { return capture_dir; }
    // The command number the next line gets, and taking it.
    uint32_t Step() const { return capture_draw; }
    uint32_t NextStep() { return capture_draw++; }

    // Present, before anything is shown: XBE_CAPTURE_AFTER's time come asks for a capture, and
    // one asked for (by F3 or the timer) starts. True when a capture runs from the frame before:
    // the caller then saves its last pictures and calls Finish.
    bool AtPresent();
    // The running capture's frame.txt closed and its kept textures let go; the next frame's
    // capture starts while XBE_CAPTURE_FRAMES asks for more.
    void Finish();
    // The draws go on in the target at address (0: none): the target drawn before, whose
    // pictures are then due, or 0 when they are not.
    uint32_t SwitchTarget(uint32_t address);
    // matches: a draw that XBE_CAPTURE_VS / XBE_CAPTURE_RT picks out. Whether the targets are
    // saved before this draw: it matches, or the draw before it did.
    bool SaveBeforeDraw(bool matches);
    // The texture at address is seen for the first time in this capture.
    bool FirstSight(uint32_t address);
    void KeepTexture(Texture texture);
    const std::vector<Texture>& Textures() const { return capture_textures; }

    // Writes a line into the running capture's frame.txt; nothing when none runs.
    void CaptureLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The start of draw n's line (depth: the depth surface's guest address or 0).
    void DrawLine(uint32_t n, uint32_t depth, const State& state, uint32_t primitive,
                  uint32_t count, const PsoKey& key);
    // The vertex constants changed since the last captured draw, on the draw's line.
    void ConstantChanges(const State& state);
    // The draw's inputs (not for fans, quads and polygons), then the line's end.
    void EndDrawCapture(const Assembled& assembled, uint32_t primitive);
    // The translated HLSL of the draw's shaders (its vertex entry and guest program, its shaders
    // and pixel key), each written once per capture beside frame.txt and named in it.
    void CaptureShaders(const shaderlog::VertexEntry& entry, const std::vector<uint32_t>& program,
                        const DrawShaders& shaders, const PixelKey& pixel_key);
    // A copy's own line; its command number (0 when no capture runs).
    uint32_t CaptureCopy(const Surface& source, const char* label, const Surface& destination);

    // The ring of shown pictures holds ring_size entries (those past it retired).
    void ResizeRecorded(size_t ring_size, Retired& retired);
    // The ring's next entry, to be filled with the picture shown now.
    RecordedPicture& NextRecorded();
    size_t RecordedCount() const { return recorded.size(); }
    // Entry i of the ring counted from the oldest.
    const RecordedPicture& RecordedOldestFirst(size_t i) const;

    // The backend's end: the kept textures and pictures let go, frame.txt closed.
    void Release();

private:
    friend class VulkanBackendProbe;
    using Clock = std::chrono::steady_clock;

    void Start();
    void CaptureShader(const char* kind, uint64_t id, const std::string& text);

    FILE* capture_file = nullptr;
    std::string capture_dir;
    uint32_t capture_draw = 0;
    uint32_t capture_target = 0;
    uint32_t frames_left = 0, capture_index = 0;
    std::unordered_set<uint32_t> saved_textures;
    std::unordered_set<uint64_t> saved_shaders;
    std::array<std::array<float, 4>, 192> captured_constants{};
    std::vector<Texture> capture_textures;
    bool pre_active = false;
    std::vector<RecordedPicture> recorded;
    uint64_t recorded_position = 0;
    Clock::time_point first_present{};
    bool capture_after_done = false;
};

}  // namespace gpu
