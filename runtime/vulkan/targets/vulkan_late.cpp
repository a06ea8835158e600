// Late read-back for locks that do not overwrite a surface: each lock records a copy of the
// target into the next slot of the surface's ring and does not wait; a later lock writes the
// newest finished copy into guest memory, and only when none is finished reads back blocking.
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"

#include <atomic>

namespace gpu {

namespace {
std::atomic<uint32_t> g_refused_lines{0};
}  // namespace

void VulkanBackend::RecordCopyToBuffer(Image& image, Buffer& buffer, uint32_t width,
                                       uint32_t height) {
    ChangeLayouts({{&image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL}}, true);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(frames.Cmd(), image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           buffer.buffer, 1, &region);
    VkMemoryBarrier to_host{};
    to_host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(frames.Cmd(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                         0, 1, &to_host, 0, nullptr, 0, nullptr);
}


void VulkanBackend::RecordLate(uint32_t address) {
    FlushRun();
    Target* t = target_cache.RecentColourTarget(address, frames.Serial());
    // A surface without pixels has nothing to copy.
    if (t == nullptr || t->guest_width == 0 || t->guest_height == 0) return;
    // As for a read-back: an image that lacks refused drawing, or guest memory's pixels that
    // refused work wrote into it, is older than guest memory somewhere; a copy of it delivered
    // later would undo them. No copy is made until the target has taken them again (retake)
    // or a read-back was skipped for the lost drawing (refused, cleared there).
    if (t->refused || t->retake) {
        if (g_refused_lines.fetch_add(1) < 8)
            logx::Write(1, "vulkan: late copy of %08X skipped, the GPU refused work for it",
                        address);
        return;
    }
    g_perf.late_copies += 1;
    const PerfScope timing(&g_perf.readback_ms);
    t->signature = MemSig(t->address, t->byte_size);

    const uint32_t width = t->guest_width, height = t->guest_height;
    uint64_t done = 0;
    vkGetSemaphoreCounterValue(device.Handle(), frames.Timeline(), &done);
    VulkanTargetCache::LateSlot slot;
    // False while the slot's earlier copy is still in flight.
    std::vector<std::shared_ptr<void>> retired;
    // Deliveries change guest memory from here on: the record of it moves into the ring.
    const bool free = target_cache.BeginLateCopy(address, width, height, presenter.Presents(),
                                                 done, retired, t->snapshot, t->epoch, slot);
    frames.Retire(std::move(retired));
    if (!free) return;

    ShrinkOptions options;
    options.target = slot.image;
    const CopySource source = PrepareCopySource(*t, options);
    if (source.holder) target_cache.KeepLateImage(address, source.holder);
    if (source.image == nullptr) return;
    if (!slot.buffer) {
        slot.buffer = device.NewBuffer(uint64_t(width) * height * 4,
                                       VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
        if (!slot.buffer) return;
    }
    RecordCopyToBuffer(*source.image, *slot.buffer, width, height);
    target_cache.EndLateCopy(address, slot, frames.TimelineValue() + 1, presenter.Presents());
}

bool VulkanBackend::DeliverLate(uint32_t address, uint32_t width, uint32_t height) {
    uint64_t done = 0;
    if (device.Handle() == VK_NULL_HANDLE || frames.Timeline() == VK_NULL_HANDLE ||
        vkGetSemaphoreCounterValue(device.Handle(), frames.Timeline(), &done) != VK_SUCCESS)
        return false;
    return target_cache.DeliverLate(address, done, presenter.PresentsPublished(), width, height,
                                    device.Allocator());
}

void VulkanBackend::SyncLate(uint32_t address, uint32_t width, uint32_t height) {
    FlushRun();
    if (!DeliverLate(address, width, height)) Sync(address, width, height);
    RecordLate(address);
}


}  // namespace gpu
