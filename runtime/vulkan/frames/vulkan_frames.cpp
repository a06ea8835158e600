// The frames in flight and what every frame starts from: the beginning of command buffers, the
// timeline submission and the reuse of a slot around the frame ring's own steps, the images
// filled once (the device's placeholders and the gamma look-up readied on the first command
// buffer, SMAA's tables), filled again while the queue refuses their fills, and the fixed
// samplers.
#include "runtime/vulkan/device/vulkan_upload_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/perf.h"
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "core/logx/logx.h"

#include <chrono>

namespace gpu {

void VulkanBackend::BeginCommands(VkCommandBuffer buffer) {
    pass.Begin(buffer);
    frames.BeginCommands(buffer);
    layout_record.Begin();
}

void VulkanBackend::Begin() {
    const float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(frames.Cmd(), zero);
    vkCmdSetStencilReference(frames.Cmd(), VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    pass.ForgetBoundState();
    pass.ForgetBoundTargets();
    // The upload ring starts over: ranges of constants uploaded before are gone, and so are the
    // vertices and indices of the runs kept for the replay passes.
    recorder.ForgetUploads();
    pass.ForgetPass();
    // Fills the queue refused come first in the next command buffer, before anything reads
    // the images.
    FillOwed();
}

bool VulkanBackend::Submit(bool wait, VkSemaphore wait_semaphore, VkSemaphore signal_semaphore) {
    FlushRun();
    EndRendering();
    const VkResult result = frames.Submit(presenter.Lost(), wait_semaphore, signal_semaphore);
    // What the recorded work uploaded into cached images counts as done only when the queue
    // took it: every cache holding such uploads settles them here.
    if (result == VK_SUCCESS) {
        texture_cache.WorkAccepted();
        target_cache.WorkAccepted();
        recorder.FieldsAccepted();
        presenter.GammaAccepted();
        filled_once.Accepted([this](FilledOnce which) { return FilledOnceImage(which).get(); });
    } else {
        texture_cache.WorkRefused();
        recorder.FieldsRefused();
        presenter.GammaRefused();
        filled_once.Refused([this](FilledOnce which) { return FilledOnceImage(which).get(); });
    }
    if (result != VK_SUCCESS) {
        if (result == VK_ERROR_DEVICE_LOST) {
            presenter.DeviceLost(result);
        } else {
            // The device never made the layout changes the refused work recorded.
            layout_record.Refused();
            target_cache.ForgetRefusedWork(frames.TimelineValue());
            frames.SignalRefused(wait_semaphore);
        }
    }
    if (!wait) return result == VK_SUCCESS;
    if (!presenter.Lost()) frames.WaitSubmitted();
    frames.Recycle();
    BeginCommands(frames.Slot().main);
    Begin();
    return result == VK_SUCCESS;
}

void VulkanBackend::ResetFrame() {
    if (!presenter.Lost()) frames.WaitForSlot();
    frames.Recycle();
    BeginCommands(frames.Slot().main);
    Begin();
}

namespace {

ImageSpec PlaceholderSpec(VkFormat format, uint32_t width, VkImageViewType type, uint32_t layers,
                          VkImageUsageFlags extra) {
    ImageSpec spec;
    spec.format = format;
    spec.width = width;
    spec.layers = layers;
    spec.view_type = type;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | extra;
    return spec;
}

}  // namespace

bool VulkanBackend::CreateDummies() {
    return device.CreateDummies([this](size_t index) {
        Fill(FilledOnce(size_t(FilledOnce::kPlaceholder2d) + index));
    });
}

bool VulkanBackend::CreateGammaLut() {
    presenter.SetGammaLut(device.NewImage(
        PlaceholderSpec(VK_FORMAT_B8G8R8A8_UNORM, 256, VK_IMAGE_VIEW_TYPE_2D, 1, 0)));
    if (!presenter.GammaLut()) return false;
    Fill(FilledOnce::kGammaLut);
    return true;
}

std::shared_ptr<Image> VulkanBackend::FilledOnceImage(FilledOnce which) const {
    switch (which) {
        case FilledOnce::kPlaceholder2d:
        case FilledOnce::kPlaceholder3d:
        case FilledOnce::kPlaceholderCube:
        case FilledOnce::kPlaceholderDepth:
            return device.Placeholder(size_t(which) - size_t(FilledOnce::kPlaceholder2d));
        case FilledOnce::kGammaLut: return presenter.GammaLut();
        case FilledOnce::kSmaaArea: return post.SmaaTexture(true);
        case FilledOnce::kSmaaSearch: return post.SmaaTexture(false);
    }
    return nullptr;
}

bool VulkanBackend::Fill(FilledOnce which) {
    const std::shared_ptr<Image> image = FilledOnceImage(which);
    if (!image) return false;
    if (which == FilledOnce::kSmaaArea || which == FilledOnce::kSmaaSearch) {
        const VulkanPostProcessing::SmaaTable table =
            VulkanPostProcessing::SmaaTexels(which == FilledOnce::kSmaaArea);
        if (!UploadPixels(*image, table.texels, table.width * 4)) return false;
    } else {
        // The placeholders and the look-up start cleared (depth to 1.0).
        ClearWhole(*image);
        Transition(*image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    filled_once.Recorded(which, image);
    return true;
}

void VulkanBackend::FillOwed() {
    if (!filled_once.AnyOwed()) return;
    // A fill that finds no room in the ring stays owed, for the next command buffer.
    for (size_t i = 0; i < kFilledOnceKinds; ++i) {
        const FilledOnce which = FilledOnce(i);
        if (filled_once.Owed(which)) Fill(which);
    }
}

void VulkanBackend::CreateBlitSamplers() {
    device.CreateBlitSamplers(
        [this](const SamplerDesc& desc) { return texture_cache.MakeSampler(desc); });
}

}  // namespace gpu
