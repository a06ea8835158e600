// The frames in flight and what every frame starts from: the three frame slots, the beginning
// of command buffers, the timeline submission and the reuse of a slot, the device's placeholder
// images readied on the first command buffer, and the fixed samplers.
#include "runtime/vulkan/device/vulkan_upload_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/perf.h"
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "core/logx/logx.h"

#include <chrono>

namespace gpu {

namespace {

constexpr uint32_t kRingUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;

std::atomic<uint32_t> g_submit_failures{0};

}  // namespace

bool VulkanBackend::CreateFrames() {
    for (FrameSlot& slot : slots) {
        VkCommandPoolCreateInfo pool{};
        pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        pool.queueFamilyIndex = device.QueueFamily();
        if (vkCreateCommandPool(device.Handle(), &pool, nullptr, &slot.pool) != VK_SUCCESS) {
            slot.pool = VK_NULL_HANDLE;
            return false;
        }
        VkCommandBuffer buffers[5]{};
        VkCommandBufferAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.commandPool = slot.pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 5;
        if (vkAllocateCommandBuffers(device.Handle(), &alloc, buffers) != VK_SUCCESS) return false;
        slot.main = buffers[0];
        for (int k = 0; k < 4; ++k) slot.picture[size_t(k)] = buffers[k + 1];
        for (VkSemaphore& s : slot.acquire) {
            VkSemaphoreCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
            if (vkCreateSemaphore(device.Handle(), &info, nullptr, &s) != VK_SUCCESS) {
                s = VK_NULL_HANDLE;
                return false;
            }
        }
        slot.upload = device.NewBuffer(vkupload::kRingBytes, kRingUsage, false);
        if (!slot.upload) return false;
    }
    return true;
}

void VulkanBackend::BeginCommands(VkCommandBuffer buffer) {
    cmd = buffer;
    pass.Begin(buffer);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
}

void VulkanBackend::Begin() {
    const float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(cmd, zero);
    vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    pass.ForgetBoundState();
    pass.ForgetBoundTargets();
    // The upload ring starts over: ranges of constants uploaded before are gone, and so are the
    // vertices and indices of the runs kept for the replay passes.
    recorder.ForgetUploads();
    pass.ForgetPass();
}

namespace {

// Waits without time-out until the timeline reaches value.
void WaitTimeline(VkDevice device, VkSemaphore timeline, uint64_t value) {
    VkSemaphoreWaitInfo until{};
    until.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    until.semaphoreCount = 1;
    until.pSemaphores = &timeline;
    until.pValues = &value;
    vkWaitSemaphores(device, &until, UINT64_MAX);
}

}  // namespace

bool VulkanBackend::Submit(bool wait, VkSemaphore wait_semaphore, VkSemaphore signal_semaphore) {
    FlushRun();
    EndRendering();
    vkEndCommandBuffer(cmd);
    ++timeline_value;
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    const uint64_t wait_values[1] = {0};
    const uint64_t signal_values[2] = {timeline_value, 0};
    const VkSemaphore signals[2] = {timeline, signal_semaphore};
    VkTimelineSemaphoreSubmitInfo values{};
    values.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    values.waitSemaphoreValueCount = wait_semaphore != VK_NULL_HANDLE ? 1 : 0;
    values.pWaitSemaphoreValues = wait_values;
    values.signalSemaphoreValueCount = signal_semaphore != VK_NULL_HANDLE ? 2 : 1;
    values.pSignalSemaphoreValues = signal_values;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.pNext = &values;
    submit.waitSemaphoreCount = values.waitSemaphoreValueCount;
    submit.pWaitSemaphores = &wait_semaphore;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = values.signalSemaphoreValueCount;
    submit.pSignalSemaphores = signals;
    const VkResult result = presenter.Lost()
                                ? VK_ERROR_DEVICE_LOST
                                : vkQueueSubmit(device.Queue(), 1, &submit, VK_NULL_HANDLE);
    FrameSlot& slot = Slot();
    slot.signal_value = timeline_value;
    if (result != VK_SUCCESS) {
        if (g_submit_failures.fetch_add(1) < 4)
            logx::Write(1, "vulkan: submit failed (%d)", int(result));
        if (result == VK_ERROR_DEVICE_LOST) {
            presenter.DeviceLost(result);
        } else {
            target_cache.ForgetRefusedWork(timeline_value);
            // Nothing will signal this value: once every earlier submission is done, signal it
            // from the host so that no wait for it hangs. The acquire semaphore the refused
            // work was to wait on stays signalled; it is made anew so the next acquire may
            // use it.
            WaitTimeline(device.Handle(), timeline, timeline_value - 1);
            VkSemaphoreSignalInfo host{};
            host.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
            host.semaphore = timeline;
            host.value = timeline_value;
            vkSignalSemaphore(device.Handle(), &host);
            if (wait_semaphore != VK_NULL_HANDLE) {
                vkQueueWaitIdle(device.Queue());
                for (FrameSlot& each : slots) {
                    for (VkSemaphore& s : each.acquire) {
                        if (s != wait_semaphore) continue;
                        vkDestroySemaphore(device.Handle(), s, nullptr);
                        VkSemaphoreCreateInfo info{};
                        info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
                        if (vkCreateSemaphore(device.Handle(), &info, nullptr, &s) != VK_SUCCESS)
                            s = VK_NULL_HANDLE;
                    }
                }
            }
        }
    }
    if (!wait) return result == VK_SUCCESS;
    if (!presenter.Lost()) WaitTimeline(device.Handle(), timeline, timeline_value);
    vkResetCommandPool(device.Handle(), slot.pool, 0);
    slot.retired.clear();
    slot.upload_used = 0;
    BeginCommands(slot.main);
    Begin();
    return result == VK_SUCCESS;
}

void VulkanBackend::ResetFrame() {
    FrameSlot& slot = Slot();
    uint64_t reached = 0;
    if (!presenter.Lost() && slot.signal_value != 0 &&
        vkGetSemaphoreCounterValue(device.Handle(), timeline, &reached) == VK_SUCCESS &&
        reached < slot.signal_value) {
        const PerfScope timing(&g_perf.slot_wait_ms);
        WaitTimeline(device.Handle(), timeline, slot.signal_value);
    }
    vkResetCommandPool(device.Handle(), slot.pool, 0);
    slot.retired.clear();
    slot.upload_used = 0;
    BeginCommands(slot.main);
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
    return device.CreateDummies([this](Image& image) {
        ClearWhole(image);
        Transition(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    });
}

bool VulkanBackend::CreateGammaLut() {
    presenter.SetGammaLut(device.NewImage(
        PlaceholderSpec(VK_FORMAT_B8G8R8A8_UNORM, 256, VK_IMAGE_VIEW_TYPE_2D, 1, 0)));
    const std::shared_ptr<Image>& gamma_lut = presenter.GammaLut();
    if (!gamma_lut) return false;
    ClearWhole(*gamma_lut);
    Transition(*gamma_lut, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

void VulkanBackend::CreateBlitSamplers() {
    device.CreateBlitSamplers(
        [this](const SamplerDesc& desc) { return texture_cache.MakeSampler(desc); });
}

}  // namespace gpu
