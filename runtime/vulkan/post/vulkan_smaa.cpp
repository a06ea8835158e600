// The effects over the frame's 3D picture once it is complete: ambient occlusion first, then
// SMAA (edges, blending weights, neighbourhood blending) and the grade pass (chromatic
// aberration and film grain), each a full-screen pass over a copy of the picture.
#include "runtime/vulkan/post/vulkan_post_text.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"

#include <algorithm>

namespace gpu {

void VulkanBackend::ApplyPost(Target& t) {
    if (!post.OcclusionApplied()) ApplyOcclusion();
    post.MarkApplied();
    post.SetStatus("drawn");
    const app::Settings& settings = app::Get();
    const uint32_t grain = std::min<uint32_t>(settings.film_grain, 100);
    const uint32_t aberration = std::min<uint32_t>(settings.chromatic_aberration, 100);
    const bool effects = grain != 0 || aberration != 0;
    const bool smaa = settings.smaa;
    if (!effects && !smaa) return;
    post.SetStatus("stopped: no SMAA textures");
    if (smaa && !post.EnsureSmaaTextures([this](const std::vector<uint8_t>& pixels,
                                                uint32_t pitch, uint32_t width, uint32_t height) {
            return CreatePixelTexture(pixels, pitch, width, height);
        }))
        return;
    post.SetStatus("stopped: no copy of the picture");
    const VkFormat format = VkFormat(t.colour_format);
    const uint32_t w = t.host_width, h = t.host_height;
    std::vector<std::shared_ptr<void>> retired;
    const bool made = post.EnsureEffectImages(
        format, w, h, smaa, retired, [this](const ImageSpec& spec) { return device.NewImage(spec); });
    frames.Retire(std::move(retired));
    if (!made) return;
    Image& post_copy = post.PostCopy();
    frame_capture.CaptureLine("     note effects over the 3D picture of %08X\n", t.address);
    ResolveSamples(t);
    CopyWholeImage(*t.image, post_copy);
    MarkWrittenByRenderer(t);
    const float constants[8] = {1.0f / float(w), 1.0f / float(h), float(w), float(h),
                                float(aberration) / 100, float(grain) / 100,
                                float(presenter.Presents() & 1023), 0};
    if (smaa) {
        Image& smaa_edges = post.SmaaEdges();
        Image& smaa_weights = post.SmaaWeights();
        ClearWhole(smaa_edges);
        ToSampled(post_copy);
        Pass(SmaaHlsl(0), "edges", format, smaa_edges, int(w), int(h),
             {post_copy.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, constants, 8);
        ToSampled(smaa_edges);
        ToSampled(post.SmaaArea());
        ToSampled(post.SmaaSearch());
        Pass(SmaaHlsl(1), "weights", format, smaa_weights, int(w), int(h),
             {smaa_edges.view, post.SmaaArea().view, post.SmaaSearch().view}, constants, 8);
        ToSampled(smaa_weights);
        Pass(SmaaHlsl(2), "blend", format, effects ? post.SmaaOutput() : *t.image, int(w),
             int(h), {post_copy.view, smaa_weights.view, VK_NULL_HANDLE}, constants, 8);
    }
    if (effects) {
        Image& source = smaa ? post.SmaaOutput() : post_copy;
        ToSampled(source);
        Pass(kGradeHlsl, "grade", format, *t.image, int(w), int(h),
             {source.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, constants, 8);
    }
    post.SetStatus("drawn");
}

}  // namespace gpu
