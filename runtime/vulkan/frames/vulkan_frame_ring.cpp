// The frame slots, the timeline submission and the upload ring.
#include "runtime/vulkan/frames/vulkan_frame_ring.h"

#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"
#include "runtime/vulkan/device/vulkan_upload_plan.h"
#include "runtime/vulkan/frames/vulkan_perf.h"

#include <atomic>
#include <utility>

namespace gpu {

namespace {

// What the upload ring and its overflow buffers hold: copy sources, constants, indices and
// vertices.
constexpr uint32_t kRingUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;

// fetch_add returns the count before the increment, so only the first four submit failures and the
// first four skipped uploads are logged.
std::atomic<uint32_t> g_submit_failures{0};
std::atomic<uint32_t> g_upload_failures{0};

// Waits without time-out until the timeline reaches value.
void WaitTimeline(VkDevice device, VkSemaphore timeline, uint64_t value) {
    VkSemaphoreWaitInfo until{};
    until.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    until.semaphoreCount = 1;
    until.pSemaphores = &timeline;
    until.pValues = &value;
    // The result is not checked; with UINT64_MAX as the timeout, the call returns only once the
    // value is reached or on an error.
    vkWaitSemaphores(device, &until, UINT64_MAX);
}

}  // namespace

// Caches the device's handle, queue and queue family; every other method uses these, so this call
// comes first.
void VulkanFrameRing::Attach(VulkanDevice& on_gpu) {
    gpu = &on_gpu;
    device = on_gpu.Handle();
    queue = on_gpu.Queue();
    queue_family = on_gpu.QueueFamily();
}

bool VulkanFrameRing::CreateTimeline() {
    VkSemaphoreTypeCreateInfo type{};
    type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = 0;
    VkSemaphoreCreateInfo semaphore{};
    semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    semaphore.pNext = &type;
    return vkCreateSemaphore(device, &semaphore, nullptr, &timeline) == VK_SUCCESS;
}

bool VulkanFrameRing::CreateFrames() {
    for (FrameSlot& slot : slots) {
        VkCommandPoolCreateInfo pool{};
        pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        pool.queueFamilyIndex = queue_family;
        // The driver keeps each recorded command in blocks from the pool's allocator and gives
        // them all back at the reset: free lists of their own make that cheap.
        slot.pool_memory = std::make_unique<VulkanPoolMemory>();
        // The pool uses the slot's own allocator callbacks, and DestroyFrames passes the same ones
        // when it destroys it; on failure the handle is nulled so DestroyFrames skips it.
        if (vkCreateCommandPool(device, &pool, slot.pool_memory->Callbacks(), &slot.pool) !=
            VK_SUCCESS) {
            slot.pool = VK_NULL_HANDLE;
            return false;
        }
        // Five primary buffers from one call: index 0 becomes main, and 1 to 4 become picture[0]
        // to picture[3].
        VkCommandBuffer buffers[5]{};
        VkCommandBufferAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.commandPool = slot.pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 5;
        // On failure the pool and the slots already built stay for DestroyFrames to release.
        if (vkAllocateCommandBuffers(device, &alloc, buffers) != VK_SUCCESS) return false;
        slot.main = buffers[0];
        for (int k = 0; k < 4; ++k) slot.picture[size_t(k)] = buffers[k + 1];
        for (VkSemaphore& s : slot.acquire) {
            VkSemaphoreCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
            if (vkCreateSemaphore(device, &info, nullptr, &s) != VK_SUCCESS) {
                // A failed semaphore is nulled, so DestroyFrames destroys only those that were
                // made.
                s = VK_NULL_HANDLE;
                return false;
            }
        }
        // Each slot has its own mapped ring of vkupload::kRingBytes, so a frame writes into it
        // while the GPU may still read another slot's ring.
        slot.upload = gpu->NewBuffer(vkupload::kRingBytes, kRingUsage, false);
        if (!slot.upload) return false;
    }
    return true;
}

void VulkanFrameRing::BeginCommands(VkCommandBuffer buffer) {
    cmd = buffer;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // One-time submit fits a buffer whose pool is reset before it is recorded again.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
}

VkResult VulkanFrameRing::Submit(bool device_lost, VkSemaphore wait_semaphore,
                                 VkSemaphore signal_semaphore) {
    vkEndCommandBuffer(cmd);
    // The value is taken before submitting, so a refused or device-lost submission also uses it
    // up; SignalRefused then signals it from the host.
    ++timeline_value;
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // A binary semaphore's entry in these arrays is ignored, so 0 fills it; signals[0] is the
    // timeline at its new value, and signals[1] is counted only when a binary semaphore is given.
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
    // Only writes to colour attachments wait for the acquired image; earlier stages of the work
    // may run before it is ready.
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = values.signalSemaphoreValueCount;
    submit.pSignalSemaphores = signals;
    const VkResult result = device_lost ? VK_ERROR_DEVICE_LOST
                                        : vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    // Recorded even on failure, so a later wait on this slot waits for the value that
    // SignalRefused signals.
    Current().signal_value = timeline_value;
    if (result != VK_SUCCESS && g_submit_failures.fetch_add(1) < 4)
        logx::Write(1, "vulkan: submit failed (%d)", int(result));
    return result;
}

void VulkanFrameRing::SignalRefused(VkSemaphore wait_semaphore) {
    // Nothing will signal this value: once every earlier submission is done, signal it from the
    // host so that no wait for it hangs. The acquire semaphore the refused work was to wait on
    // stays signalled; it is made anew so the next acquire may use it.
    WaitTimeline(device, timeline, timeline_value - 1);
    VkSemaphoreSignalInfo host{};
    host.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
    host.semaphore = timeline;
    host.value = timeline_value;
    vkSignalSemaphore(device, &host);
    if (wait_semaphore == VK_NULL_HANDLE) return;
    // The queue is drained before the semaphore is destroyed, since earlier work may still use it;
    // the new handle replaces it in place in whichever slot holds it.
    vkQueueWaitIdle(queue);
    for (FrameSlot& each : slots) {
        for (VkSemaphore& s : each.acquire) {
            if (s != wait_semaphore) continue;
            vkDestroySemaphore(device, s, nullptr);
            VkSemaphoreCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
            if (vkCreateSemaphore(device, &info, nullptr, &s) != VK_SUCCESS) s = VK_NULL_HANDLE;
        }
    }
}

// Waiting for the newest value also covers every earlier submission.
void VulkanFrameRing::WaitSubmitted() { WaitTimeline(device, timeline, timeline_value); }

void VulkanFrameRing::WaitForSlot() {
    const FrameSlot& slot = Current();
    uint64_t reached = 0;
    // signal_value 0 means the slot was never submitted; when the query fails or shows the value
    // already reached, there is no wait and nothing is timed.
    if (slot.signal_value != 0 &&
        vkGetSemaphoreCounterValue(device, timeline, &reached) == VK_SUCCESS &&
        reached < slot.signal_value) {
        const PerfScope timing(&g_perf.slot_wait_ms);
        WaitTimeline(device, timeline, slot.signal_value);
    }
}

void VulkanFrameRing::Recycle() {
    FrameSlot& slot = Current();
    // The reset releases every recording in the pool at once; the caller waits for the slot's
    // submission first, since the GPU may still be running its buffers and reading its retired
    // objects and ring.
    vkResetCommandPool(device, slot.pool, 0);
    slot.retired.clear();
    slot.upload_used = 0;
}

Alloc VulkanFrameRing::Upload(uint64_t size, uint64_t alignment) {
    g_perf.upload_bytes += size;
    FrameSlot& slot = Current();
    // RingPlace gives an aligned offset when size fits after upload_used; e.g. an offset of 256
    // for 64 bytes leaves upload_used at 320.
    if (const auto offset = vkupload::RingPlace(slot.upload_used, size, alignment)) {
        slot.upload_used = *offset + size;
        return {slot.upload->buffer, *offset, slot.upload->mapped + *offset};
    }
    return UploadOutsideRing(size);
}

Alloc VulkanFrameRing::UploadOutsideRing(uint64_t size) {
    FrameSlot& slot = Current();
    g_perf.ring_overflows += 1;
    // The overflow buffer is retired into the slot, so it lives until the slot's next Recycle; the
    // data starts at its offset 0.
    if (std::shared_ptr<Buffer> own = gpu->NewBuffer(size, kRingUsage, false)) {
        const Alloc alloc{own->buffer, 0, own->mapped};
        slot.retired.push_back(std::move(own));
        return alloc;
    }
    // Offset 0 of the ring would overwrite what this frame already put there while the GPU has
    // yet to read it: hand out nothing and let the caller skip its work.
    if (g_upload_failures.fetch_add(1) < 4)
        logx::Write(1, "vulkan: upload of %llu bytes skipped, no room in the ring or memory",
                    (unsigned long long)size);
    // A value-initialized Alloc, which the caller takes as no room.
    return {};
}

bool VulkanFrameRing::GrowUpload(VkBuffer buffer, uint64_t end, uint64_t new_end) {
    FrameSlot& slot = Current();
    // Only the ring's newest allocation ends at upload_used: with upload_used 320, a range ending
    // at 320 may grow to 400 when the ring holds at least 400 bytes; an overflow buffer never
    // matches the ring.
    if (!slot.upload || buffer != slot.upload->buffer || end != slot.upload_used ||
        new_end > slot.upload->size)
        return false;
    slot.upload_used = new_end;
    return true;
}

void VulkanFrameRing::Retire(std::shared_ptr<void> object) {
    Current().retired.push_back(std::move(object));
}

void VulkanFrameRing::Retire(std::vector<std::shared_ptr<void>>&& objects) {
    std::vector<std::shared_ptr<void>>& retired = Current().retired;
    for (std::shared_ptr<void>& object : objects) retired.push_back(std::move(object));
    // The moved-from entries are dropped, so the caller's vector ends empty.
    objects.clear();
}

void VulkanFrameRing::DestroyFrames() {
    for (FrameSlot& slot : slots) {
        // Retired objects and the ring go first, then the semaphores and the pool; pool_memory is
        // reset only after the pool, whose destroy call still uses its callbacks.
        slot.retired.clear();
        slot.upload.reset();
        for (VkSemaphore s : slot.acquire) {
            if (s != VK_NULL_HANDLE) vkDestroySemaphore(device, s, nullptr);
        }
        if (slot.pool != VK_NULL_HANDLE)
            vkDestroyCommandPool(device, slot.pool, slot.pool_memory->Callbacks());
        slot.pool = VK_NULL_HANDLE;
        slot.pool_memory.reset();
    }
}

void VulkanFrameRing::DestroyTimeline() {
    if (timeline != VK_NULL_HANDLE) vkDestroySemaphore(device, timeline, nullptr);
}

}  // namespace gpu
