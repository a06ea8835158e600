// Late read-back for locks that do not overwrite a surface: each lock records a copy of the
// target into the next slot of the surface's ring and does not wait; a later lock writes the
// newest finished copy into guest memory, and only when none is finished reads back blocking.
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"

namespace gpu {

namespace {
std::atomic<uint32_t> g_reset_lines{0};
}  // namespace

void VulkanBackend::RecordCopyToBuffer(Image& image, Buffer& buffer, uint32_t width,
                                       uint32_t height) {
    Transition(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    Barrier();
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

Target* VulkanBackend::RecentColourTarget(uint32_t address) {
    FlushRun();
    const auto found = targets.find(uint64_t(address) * 2);
    if (found == targets.end()) return nullptr;
    const auto use = last_use.find(address);
    const uint64_t used = use == last_use.end() ? 0 : use->second;
    if (frames.Serial() - used > vktarget::kIdleFrames) return nullptr;
    return &found->second;
}

void VulkanBackend::RecordLate(uint32_t address) {
    Target* t = RecentColourTarget(address);
    // A surface without pixels has nothing to copy.
    if (t == nullptr || t->guest_width == 0 || t->guest_height == 0) return;
    g_perf.late_copies += 1;
    const PerfScope timing(&g_perf.readback_ms);
    t->signature = MemSig(t->address, t->byte_size);
    t->snapshot.clear();

    std::lock_guard<std::mutex> hold(late.mutex);
    Late& e = late.copies[address];
    if (e.width != t->guest_width || e.height != t->guest_height) {
        if (diag::Perf() && g_reset_lines.fetch_add(1) < 16)
            logx::Write(1, "perf: late %08X ring reset, %ux%u -> %ux%u", address, e.width,
                        e.height, t->guest_width, t->guest_height);
        for (std::shared_ptr<Buffer>& b : e.buffers)
            if (b) frames.Retire(std::move(b));
        if (e.image) frames.Retire(std::move(e.image));
        e.serials = {};
        e.frames = {};
        e.delivered = 0;
        e.width = t->guest_width;
        e.height = t->guest_height;
        e.next = 0;
    }
    e.last_record = presents;
    const uint32_t s = e.next;
    uint64_t done = 0;
    vkGetSemaphoreCounterValue(device, frames.Timeline(), &done);
    if (e.serials[s] > done) return;  // the slot's earlier copy is still in flight

    ShrinkOptions options;
    options.target = e.image;
    const CopySource source = PrepareCopySource(*t, options);
    if (source.holder) e.image = source.holder;
    if (source.image == nullptr) return;
    if (!e.buffers[s]) {
        e.buffers[s] = NewBuffer(uint64_t(e.width) * e.height * 4,
                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
        if (!e.buffers[s]) return;
    }
    RecordCopyToBuffer(*source.image, *e.buffers[s], e.width, e.height);
    e.serials[s] = frames.TimelineValue() + 1;
    e.frames[s] = presents;
    e.next = (s + 1) % kLateSlots;
}

bool VulkanBackend::DeliverLate(uint32_t address, uint32_t width, uint32_t height) {
    uint64_t done = 0;
    if (device == VK_NULL_HANDLE || frames.Timeline() == VK_NULL_HANDLE ||
        vkGetSemaphoreCounterValue(device, frames.Timeline(), &done) != VK_SUCCESS)
        return false;
    return late.Deliver(address, done, presents_published.load(), width, height, allocator);
}

void VulkanBackend::SyncLate(uint32_t address, uint32_t width, uint32_t height) {
    FlushRun();
    if (!DeliverLate(address, width, height)) Sync(address, 0);
    RecordLate(address);
}

void VulkanBackend::ForgetRefusedWork(uint64_t refused) {
    for (auto& [key, t] : targets)
        if (!t.depth && t.drawn) t.refused = true;
    std::lock_guard<std::mutex> hold(late.mutex);
    for (auto& [address, e] : late.copies)
        for (uint64_t& serial : e.serials)
            if (serial == refused) serial = 0;
}

void VulkanBackend::RetireIdleLate() {
    std::lock_guard<std::mutex> hold(late.mutex);
    for (auto it = late.copies.begin(); it != late.copies.end();) {
        Late& e = it->second;
        if (presents - e.last_record < kLateIdle) {
            ++it;
            continue;
        }
        for (std::shared_ptr<Buffer>& b : e.buffers)
            if (b) frames.Retire(std::move(b));
        if (e.image) frames.Retire(std::move(e.image));
        it = late.copies.erase(it);
    }
}

}  // namespace gpu
