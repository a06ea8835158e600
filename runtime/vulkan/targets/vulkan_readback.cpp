// Blocking read-back of a colour target into guest memory: the target's pixels at the guest's
// size (shrunk from the render scale when it differs), written row by row at the guest's pitch.
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/perf.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"

#include <cstdlib>

namespace gpu {

namespace {

std::atomic<uint32_t> g_perf_lines{0};
std::atomic<uint32_t> g_outside_lines{0};
std::atomic<uint32_t> g_refused_lines{0};
std::atomic<uint32_t> g_other_size_lines{0};

}  // namespace

CopySource VulkanBackend::PrepareCopySource(Target& t, const ShrinkOptions& options) {
    ResolveSamples(t);
    CopySource source;
    if (t.host_width == t.guest_width && t.host_height == t.guest_height &&
        t.colour_format == VK_FORMAT_B8G8R8A8_UNORM) {
        source.image = t.image.get();
        Transition(*t.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        return source;
    }
    const VkImageView view = t.image->depth_view != VK_NULL_HANDLE ? t.image->depth_view
                                                                   : t.image->view;
    source.holder = Shrink(*t.image, view, t.guest_width, t.guest_height, options);
    source.image = source.holder.get();
    return source;
}

bool VulkanBackend::ReadBack(Image& image, uint32_t width, uint32_t height,
                             std::vector<uint8_t>& out) {
    const uint64_t bytes = uint64_t(width) * height * 4;
    std::shared_ptr<Buffer> buffer =
        device.NewBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    if (!buffer) return false;
    RecordCopyToBuffer(image, *buffer, width, height);
    FlushRun();
    if (!Submit(true, VK_NULL_HANDLE, VK_NULL_HANDLE)) return false;
    VkMemoryPropertyFlags flags = 0;
    vmaGetAllocationMemoryProperties(device.Allocator(), buffer->allocation, &flags);
    if ((flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0)
        vmaInvalidateAllocation(device.Allocator(), buffer->allocation, 0, VK_WHOLE_SIZE);
    out.assign(buffer->mapped, buffer->mapped + bytes);
    return true;
}

bool VulkanBackend::WriteBack(Target& t) {
    // The image lacks drawing the queue refused: writing it would hand the game old pixels as
    // if they were the finished picture. Guest memory keeps what it holds.
    if (t.refused) {
        t.refused = false;
        if (g_refused_lines.fetch_add(1) < 8)
            logx::Write(1, "vulkan: read-back of %08X skipped, the GPU refused the work that "
                           "drew it",
                        t.address);
        return false;
    }
    // Refused work lost pixels guest memory has and the image does not, until the target's
    // next check takes them again: the image would write its older pixels over them.
    if (t.retake) {
        if (g_refused_lines.fetch_add(1) < 8)
            logx::Write(1, "vulkan: read-back of %08X skipped, the GPU refused work that wrote "
                           "guest memory's pixels into it",
                        t.address);
        return false;
    }
    g_perf.readbacks += 1;
    const PerfScope timing(&g_perf.readback_ms);
    if (diag::Perf() && g_perf_lines.fetch_add(1) < 16)
        logx::Write(1, "perf: read-back of %08X (%ux%u guest, %ux%u host)", t.address,
                    t.guest_width, t.guest_height, t.host_width, t.host_height);
    const uint32_t pitch = vktarget::Pitch(t.guest_width);
    const uint64_t span = t.guest_height == 0
                              ? 0
                              : uint64_t(pitch) * (t.guest_height - 1) + t.guest_width * 4;
    // Rows go only into committed guest memory; a surface whose data word points elsewhere is
    // not read back at all.
    if (!vktarget::GuestWritable(t.address, span)) {
        if (g_outside_lines.fetch_add(1) < 4)
            logx::Write(2, "vulkan: read-back of %08X skipped, %llu bytes there are not the "
                           "game's memory",
                        t.address, (unsigned long long)span);
        return false;
    }
    bool done = false;
    {
        const CopySource source = PrepareCopySource(t, ShrinkOptions{});
        std::vector<uint8_t> pixels;
        if (source.image != nullptr && ReadBack(*source.image, t.guest_width, t.guest_height,
                                                pixels)) {
            // Guest memory takes the picture except where the game wrote since the record of
            // it was taken (a CPU write the target has not taken yet): those pixels are newer.
            if (target_cache.LateWriteBack(t.address, pixels.data(), t.guest_width,
                                           t.guest_height, pitch)) {
                t.snapshot.clear();  // the ring keeps the record
            } else if (t.snapshot.size() == pixels.size() &&
                       DirtyEpoch(t.address) > t.epoch) {
                vktarget::WriteRowsKept(kernel::gm::Base() + t.address, pixels.data(),
                                        t.snapshot, t.guest_width, t.guest_height, pitch, {});
            } else {
                vktarget::WriteRows(kernel::gm::Base() + t.address, pixels.data(),
                                    t.guest_width, t.guest_height, pitch);
                t.snapshot = std::move(pixels);
            }
            t.drawn = false;
            t.signature = MemSig(t.address, t.byte_size);
            done = true;
        }
        if (source.holder) frames.Retire(source.holder);
    }
    return done;
}

void VulkanBackend::Sync(uint32_t address, uint32_t width, uint32_t height) {
    FlushRun();
    Target* t = target_cache.RecentColourTarget(address, frames.Serial());
    if (t == nullptr || !t->drawn) return;
    // The target is of an earlier surface at this address (the game made it again at another
    // size): its rows at its own pitch would land past the end of the surface there now.
    if (t->guest_width != width || t->guest_height != height) {
        if (g_other_size_lines.fetch_add(1) < 4)
            logx::Write(1, "vulkan: read-back of %08X skipped, its target is %ux%u and the "
                           "surface there now %ux%u",
                        address, t->guest_width, t->guest_height, width, height);
        return;
    }
    WriteBack(*t);
}

}  // namespace gpu
