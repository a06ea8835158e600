// Screen-space ambient occlusion over the frame's 3D picture: occlusion from the depth target
// at half resolution, a depth-aware blur across and down, and the result multiplied into the
// picture at full size.
#include "runtime/vulkan/post/vulkan_post_plan.h"
#include "runtime/vulkan/post/vulkan_post_text.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/logx/logx.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace gpu {

namespace {
std::atomic<bool> g_pass_failed{false};
}  // namespace


void VulkanBackend::CopyWholeImage(Image& from, Image& to) {
    ChangeLayouts({{&from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                   {&to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}},
                  true);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {std::min(from.width, to.width), std::min(from.height, to.height), 1};
    vkCmdCopyImage(frames.Cmd(), from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Barrier();
}

void VulkanBackend::ToSampled(Image& image) {
    Transition(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void VulkanBackend::MarkWrittenByRenderer(Target& t) {
    // Guest memory no longer holds the picture, and the multisampled image (when there is
    // one) must take it from the single-sample image before the next draw.
    t.drawn = true;
    t.single_newer = true;
}

void VulkanBackend::OcclusionPasses(Target& colour, Image& depth, uint32_t depth_address,
                                    const float* constants) {
    const uint32_t w = colour.host_width, h = colour.host_height;
    const uint32_t hw = (w + 1) / 2, hh = (h + 1) / 2;
    std::vector<std::shared_ptr<void>> retired;
    const bool made = post.EnsureOcclusionImages(
        VkFormat(colour.colour_format), w, h, hw, hh, retired,
        [this](const ImageSpec& spec) { return device.NewImage(spec); });
    frames.Retire(std::move(retired));
    if (!made) return;
    Image& ao_copy = post.AoCopy();
    Image& ao_half1 = post.AoHalf1();
    Image& ao_half2 = post.AoHalf2();
    frame_capture.CaptureLine("     note ambient occlusion over %08X by %08X\n", colour.address,
                              depth_address);
    ResolveSamples(colour);
    CopyWholeImage(*colour.image, ao_copy);
    const VkImageView depth_view = depth.depth_view != VK_NULL_HANDLE ? depth.depth_view
                                                                      : depth.view;
    // Each pass reads what the one before it drew, and only the last writes the picture: a
    // pass that could not be drawn stops them, and the picture stays as it was.
    const auto stop = [](const char* pass_name) {
        if (!g_pass_failed.exchange(true))
            logx::Write(1, "vulkan: the %s pass of the ambient occlusion could not be drawn, "
                           "the picture stays as it was",
                        pass_name);
    };
    ToSampled(depth);
    if (!Pass(kOcclusionHlsl, "occlusion", VK_FORMAT_B8G8R8A8_UNORM, ao_half1, int(hw), int(hh),
              {depth_view, depth_view, VK_NULL_HANDLE}, constants, 20))
        return stop("occlusion");
    ToSampled(ao_half1);
    if (!Pass(kOcclusionHlsl, "blurx", VK_FORMAT_B8G8R8A8_UNORM, ao_half2, int(hw), int(hh),
              {ao_half1.view, depth_view, VK_NULL_HANDLE}, constants, 20))
        return stop("blurx");
    ToSampled(ao_half2);
    if (!Pass(kOcclusionHlsl, "blury", VK_FORMAT_B8G8R8A8_UNORM, ao_half1, int(hw), int(hh),
              {ao_half2.view, depth_view, VK_NULL_HANDLE}, constants, 20))
        return stop("blury");
    ToSampled(ao_half1);
    ToSampled(ao_copy);
    if (!Pass(kOcclusionHlsl, "apply", VkFormat(colour.colour_format), *colour.image, int(w),
              int(h), {ao_copy.view, ao_half1.view, VK_NULL_HANDLE}, constants, 20))
        return stop("apply");
    MarkWrittenByRenderer(colour);
}

void VulkanBackend::ApplyOcclusion() {
    post.MarkOcclusionApplied();
    const app::Settings& settings = app::Get();
    if (settings.ambient_occlusion == 0 || !post.ViewKnown()) return;
    const VulkanPostProcessing::SceneView& scene_view = post.View();
    const TargetSlot cs = target_cache.FindTargetSlot(scene_view.colour, false);
    const TargetSlot ds = target_cache.FindTargetSlot(scene_view.depth, true);
    if (scene_view.colour.header != 0 && cs.entry != nullptr)
        target_cache.MarkUsed(cs.address, frames.Serial());
    if (scene_view.depth.header != 0 && ds.entry != nullptr)
        target_cache.MarkUsed(ds.address, frames.Serial());
    Target* colour = scene_view.colour.header != 0 ? cs.entry : nullptr;
    Target* depth = scene_view.depth.header != 0 ? ds.entry : nullptr;
    if (colour == nullptr || depth == nullptr || colour->address != post.SceneTarget() ||
        !depth->image || depth->image->depth_view == VK_NULL_HANDLE ||
        colour->host_width != depth->host_width || colour->host_height != depth->host_height)
        return;
    float constants[20];
    if (!vkpost::OcclusionConstants(settings.ambient_occlusion_radius,
                                    settings.ambient_occlusion, scene_view.viewport,
                                    scene_view.projection, scene_view.depth_max,
                                    colour->host_width, colour->host_height, colour->guest_width,
                                    colour->guest_height, constants))
        return;
    // The passes sample the single-sample depth image: depth drawn into the samples since
    // their last resolve must reach it first, as the colour's does.
    ResolveSamples(*depth);
    OcclusionPasses(*colour, *depth->image, depth->address, constants);
}

}  // namespace gpu
