// The effects over the frame's 3D picture once it is complete: ambient occlusion first, then
// SMAA (edges, blending weights, neighbourhood blending) and the grade pass (chromatic
// aberration and film grain), each a full-screen pass over a copy of the picture.
#include "runtime/vulkan/post/vulkan_post_text.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/logx/logx.h"

#include <algorithm>
#include <atomic>

namespace gpu {

namespace {
std::atomic<bool> g_pass_failed{false};
}  // namespace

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
    const auto make_table = [this](bool area, const VulkanPostProcessing::SmaaTable& table) {
        std::shared_ptr<Image> texture =
            CreatePixelTexture(table.texels, table.width * 4, table.width, table.height);
        if (texture)
            filled_once.Recorded(area ? FilledOnce::kSmaaArea : FilledOnce::kSmaaSearch, texture);
        return texture;
    };
    if (smaa && !post.EnsureSmaaTextures(make_table)) return;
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
    const float constants[8] = {1.0f / float(w), 1.0f / float(h), float(w), float(h),
                                float(aberration) / 100, float(grain) / 100,
                                float(presenter.Presents() & 1023), 0};
    // Each pass reads what the one before it drew, and only the last writes the picture: a
    // pass that could not be drawn stops the chain, so that no image nothing drew into reaches
    // the picture, which stays as it was.
    const auto stop = [&](const char* pass_name) {
        post.SetStatus("stopped: a pass could not be drawn");
        if (!g_pass_failed.exchange(true))
            logx::Write(1, "vulkan: the %s pass of the effects could not be drawn, the picture "
                           "stays as it was",
                        pass_name);
    };
    if (smaa) {
        Image& smaa_edges = post.SmaaEdges();
        Image& smaa_weights = post.SmaaWeights();
        ClearWhole(smaa_edges);
        ToSampled(post_copy);
        if (!Pass(SmaaHlsl(0), "edges", format, smaa_edges, int(w), int(h),
                  {post_copy.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, constants, 8))
            return stop("SMAA edges");
        ToSampled(smaa_edges);
        ToSampled(post.SmaaArea());
        ToSampled(post.SmaaSearch());
        if (!Pass(SmaaHlsl(1), "weights", format, smaa_weights, int(w), int(h),
                  {smaa_edges.view, post.SmaaArea().view, post.SmaaSearch().view}, constants,
                  8))
            return stop("SMAA weights");
        ToSampled(smaa_weights);
        if (!Pass(SmaaHlsl(2), "blend", format, effects ? post.SmaaOutput() : *t.image, int(w),
                  int(h), {post_copy.view, smaa_weights.view, VK_NULL_HANDLE}, constants, 8))
            return stop("SMAA blend");
    }
    if (effects) {
        Image& source = smaa ? post.SmaaOutput() : post_copy;
        ToSampled(source);
        if (!Pass(kGradeHlsl, "grade", format, *t.image, int(w), int(h),
                  {source.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, constants, 8))
            return stop("grade");
    }
    MarkWrittenByRenderer(t);
    post.SetStatus("drawn");
}

}  // namespace gpu
