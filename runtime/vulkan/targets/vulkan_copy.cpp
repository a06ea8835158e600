// The guest's rectangle copies between surfaces: on the GPU between target images when the
// source holds pixels only the GPU has, else in guest memory, after which a target over the
// destination takes the new pixels.
#include "runtime/vulkan/targets/vulkan_copy_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/textures/surface_copy.h"
#include "core/logx/logx.h"

#include <atomic>

namespace gpu {

namespace {
std::atomic<uint32_t> g_copies_skipped{0};

void LogSkipped(const Surface& source, const Surface& destination) {
    if (g_copies_skipped.fetch_add(1) < 8)
        logx::Write(1, "vulkan: CopyRects %08X to %08X skipped", source.data, destination.data);
}
}

void VulkanBackend::Copy(const Surface& source, const Surface& destination, uint32_t count,
                         uint32_t rects, uint32_t points) {
    FlushRun();
    Target* from = nullptr;
    if (source.header != 0) {
        const TargetSlot slot = target_cache.FindTargetSlot(source, false);
        if (slot.same_size) {
            target_cache.MarkUsed(slot.address, frames.Serial());
            from = slot.entry;
        }
    }
    const char* label = from == nullptr ? "memory" : from->drawn ? "target" : "idle target";
    const uint32_t step = frame_capture.CaptureCopy(source, label, destination);
    if (from != nullptr && from->drawn) {
        ResolveSamples(*from);
        // Colour targets are keyed by address: a destination at the source's address is the
        // source itself (or would replace it), and a copy onto itself does nothing.
        if (destination.header == 0 ||
            target_cache.FindTargetSlot(destination, false).address == from->address)
            return;
        Target* to = EnsureTarget(destination, false);
        if (to == nullptr || to == from) return;
        // Guest lists longer than the copy limit are refused, as the memory copy refuses them.
        if (rects != 0 && count > kMaxCopyRects) {
            LogSkipped(source, destination);
            return;
        }
        if (to->multisample) {
            ResolveSamples(*to);
            to->single_newer = true;
        }
        ChangeLayouts({{from->image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                       {to->image.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}},
                      true);
        std::vector<GuestRect> list;
        std::vector<GuestPoint> places;
        if (rects != 0) {
            for (uint32_t i = 0; i < count; ++i) {
                list.push_back(ReadGuestRect(rects, i));
                if (points != 0) places.push_back(ReadGuestPoint(points, i));
            }
        }
        const float scale = float(to->host_width) / float(to->guest_width);
        const auto regions = vkcopy::Regions({from->host_width, from->host_height},
                                             {to->host_width, to->host_height}, scale, list,
                                             points != 0 ? &places : nullptr);
        std::vector<VkImageCopy> copies;
        for (const vkcopy::Region& r : regions) {
            VkImageCopy c{};
            c.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c.srcOffset = {r.sx, r.sy, 0};
            c.dstOffset = {r.dx, r.dy, 0};
            c.extent = {r.width, r.height, 1};
            copies.push_back(c);
        }
        if (!copies.empty())
            vkCmdCopyImage(frames.Cmd(), from->image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           to->image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           uint32_t(copies.size()), copies.data());
        to->drawn = true;
        pass.ForgetBoundTargets();
        CaptureCopyPicture(step, *to);
        return;
    }
    // A destination target the GPU drew into since its last read-back (or never read back)
    // holds pixels guest memory lacks, and its snapshot, if any, is older than its picture: a
    // copied pixel equal to the snapshot's would not count as changed. Guest memory gets the
    // drawing first, so that the upload after the copy finds the copied rectangle alone.
    const TargetSlot slot = destination.header != 0
                                ? target_cache.FindTargetSlot(destination, false)
                                : TargetSlot{};
    if (slot.same_size && slot.entry->drawn) WriteBack(*slot.entry);
    if (!CopySurfaceMemory(source, destination, count, rects, points)) {
        LogSkipped(source, destination);
        return;
    }
    if (!slot.same_size) return;
    target_cache.MarkUsed(slot.address, frames.Serial());
    UploadTarget(*slot.entry, destination);
}

}  // namespace gpu
