#pragma once
// Guest textures in guest memory and a small draw that samples a stage exactly as the draw
// path binds it: the views and samplers that SetTextureViewsAndSamplers pushes (bindings 2-5
// and 8-11) read by a full-screen triangle into an image of its own, then read back.
#include "tests/runtime/vulkan/vulkan_backend_probe.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vulkan_test {

// A texture resource header and room for its texels in committed guest memory (each call uses
// fresh memory); data is the texels' guest virtual address.
struct GuestTexture {
    uint32_t header = 0;
    uint32_t data = 0;
    uint8_t* Texels() const;
    void SetWords(uint32_t format_word, uint32_t size_word) const;
};
GuestTexture MakeTexture(uint32_t format_word, uint32_t size_word, uint32_t bytes);

// The header's format word: dims 2 (2D) or 3 (volume), the format number, levels and log2
// sizes.
uint32_t FormatWord(uint32_t format, uint32_t log_w, uint32_t log_h, uint32_t levels = 1,
                    bool cube = false, uint32_t log_d = 0);

// What the sampling draw does: the texture coordinates run from rect.xy over rect.zw across
// the output; "sample" returns the texel at LOD `lod`, "shadow" the comparison with `reference`.
struct SampleDraw {
    int stage = 0;
    const char* entry = "sample";
    float rect[4] = {0, 0, 1, 1};
    float lod = 0;
    float reference = 0;
};

// The picture (0xAARRGGBB words, rows from the top) of the stage drawn into width x height.
std::vector<uint32_t> DrawStage(gpu::VulkanBackendProbe& b, const gpu::State& state,
                                const gpu::DrawTextures& textures, uint32_t width,
                                uint32_t height, const SampleDraw& draw = {},
                                const gpu::ViewsAndSamplers* cache = nullptr);

// Stage 0 drawn twice in one pass, as two draws of the draw path one after the other: with left's
// views and samplers into the left half of the columns, then with right's into the right half.
std::vector<uint32_t> DrawStageHalves(gpu::VulkanBackendProbe& b, const gpu::State& state,
                                      const gpu::DrawTextures& left,
                                      const gpu::DrawTextures& right, uint32_t width,
                                      uint32_t height);

// The picture of the colour target of surface s as guest pixels (0xAARRGGBB), multisamples
// resolved.
std::vector<uint32_t> TargetPicture(gpu::VulkanBackendProbe& b, const GuestSurface& s);

// The number of pixels of a side x side picture that differ from want(x, y), a pixel whose want
// has no value not compared; the first four are reported as failures of the calling test. -1
// (reported) for a picture of another size.
int WrongPixels(const std::vector<uint32_t>& picture, uint32_t side,
                const std::function<std::optional<uint32_t>(uint32_t, uint32_t)>& want);

}  // namespace vulkan_test
