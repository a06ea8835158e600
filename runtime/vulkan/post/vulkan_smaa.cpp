// The effects over the frame's 3D picture once it is complete: ambient occlusion first, then
// SMAA (edges, blending weights, neighbourhood blending) and the grade pass (chromatic
// aberration and film grain), each a full-screen pass over a copy of the picture.
#include "runtime/vulkan/post/vulkan_post_text.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/hlsl/smaa.h"

#include <algorithm>

namespace gpu {

bool VulkanBackend::EnsureSmaaTextures() {
    // Each table texel becomes a B8G8R8A8 texel: red the first byte, green the second (area)
    // or 0 (search).
    const auto make = [&](const uint8_t* table, uint32_t bytes_per_texel, uint32_t width,
                          uint32_t height) {
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        for (size_t i = 0; i < size_t(width) * height; ++i) {
            pixels[i * 4 + 0] = 0;
            pixels[i * 4 + 1] = bytes_per_texel == 2 ? table[i * 2 + 1] : 0;
            pixels[i * 4 + 2] = table[i * bytes_per_texel];
            pixels[i * 4 + 3] = 255;
        }
        return CreatePixelTexture(pixels, width * 4, width, height);
    };
    if (!smaa_area) smaa_area = make(kSmaaArea, 2, kSmaaAreaWidth, kSmaaAreaHeight);
    if (!smaa_search) smaa_search = make(kSmaaSearch, 1, kSmaaSearchWidth, kSmaaSearchHeight);
    return smaa_area && smaa_search;
}

void VulkanBackend::ApplyPost(Target& t) {
    if (!occlusion_applied) ApplyOcclusion();
    post_applied = true;
    post_status = "drawn";
    const app::Settings& settings = app::Get();
    const uint32_t grain = std::min<uint32_t>(settings.film_grain, 100);
    const uint32_t aberration = std::min<uint32_t>(settings.chromatic_aberration, 100);
    const bool effects = grain != 0 || aberration != 0;
    const bool smaa = settings.smaa;
    if (!effects && !smaa) return;
    post_status = "stopped: no SMAA textures";
    if (smaa && !EnsureSmaaTextures()) return;
    post_status = "stopped: no copy of the picture";
    const VkFormat format = VkFormat(t.colour_format);
    const uint32_t w = t.host_width, h = t.host_height;
    if (!EnsurePostImage(post_copy, format, w, h)) return;
    if (smaa && (!EnsurePostImage(smaa_output, format, w, h) ||
                 !EnsurePostImage(smaa_edges, format, w, h) ||
                 !EnsurePostImage(smaa_weights, format, w, h)))
        return;
    frame_capture.CaptureLine("     note effects over the 3D picture of %08X\n", t.address);
    ResolveSamples(t);
    CopyWholeImage(*t.image, *post_copy);
    MarkWrittenByRenderer(t);
    const float constants[8] = {1.0f / float(w), 1.0f / float(h), float(w), float(h),
                                float(aberration) / 100, float(grain) / 100,
                                float(presenter.Presents() & 1023), 0};
    if (smaa) {
        ClearWhole(*smaa_edges);
        ToSampled(*post_copy);
        Pass(SmaaHlsl(0), "edges", format, *smaa_edges, int(w), int(h),
             {post_copy->view, VK_NULL_HANDLE, VK_NULL_HANDLE}, constants, 8);
        ToSampled(*smaa_edges);
        ToSampled(*smaa_area);
        ToSampled(*smaa_search);
        Pass(SmaaHlsl(1), "weights", format, *smaa_weights, int(w), int(h),
             {smaa_edges->view, smaa_area->view, smaa_search->view}, constants, 8);
        ToSampled(*smaa_weights);
        Pass(SmaaHlsl(2), "blend", format, effects ? *smaa_output : *t.image, int(w), int(h),
             {post_copy->view, smaa_weights->view, VK_NULL_HANDLE}, constants, 8);
    }
    if (effects) {
        Image& source = smaa ? *smaa_output : *post_copy;
        ToSampled(source);
        Pass(kGradeHlsl, "grade", format, *t.image, int(w), int(h),
             {source.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, constants, 8);
    }
    post_status = "drawn";
}

}  // namespace gpu
