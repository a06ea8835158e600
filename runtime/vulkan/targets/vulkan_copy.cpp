// The guest's rectangle copies between surfaces: on the GPU between target images when the
// source holds pixels only the GPU has, else in guest memory, after which a target over the
// destination takes the new pixels (a drawn one the copied rectangles alone, over its picture).
#include "runtime/vulkan/targets/vulkan_copy_plan.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/textures/surface_copy.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace gpu {

namespace {
std::atomic<uint32_t> g_copies_skipped{0};
std::atomic<uint32_t> g_rects_unwritten{0};

void LogSkipped(const Surface& source, const Surface& destination) {
    if (g_copies_skipped.fetch_add(1) < 8)
        logx::Write(1, "vulkan: CopyRects %08X to %08X skipped", source.data, destination.data);
}

void LogUnwritten(const Target& t, const char* why) {
    if (g_rects_unwritten.fetch_add(1) < 8)
        logx::Write(1, "vulkan: copied rectangles not written into target %08X: %s", t.address,
                    why);
}

// A guest coordinate at the render scale, truncated as the GPU copy's regions are, and kept
// inside the image.
int32_t Scaled(uint32_t v, uint32_t host, uint32_t guest) {
    return int32_t(std::min<uint64_t>(uint64_t(v) * host / guest, host));
}
}  // namespace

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
        // What guest memory holds that the image does not (a new target's, CPU writes) goes in
        // first, as at any use of the target: the copy goes over it.
        if (LatchCpuWrite(*to)) UploadTarget(*to, destination);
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
    // A memory copy: guest memory takes it, then a target over the destination. One the GPU
    // drew into since it last agreed with its memory is ahead of that memory: it takes only
    // the rectangles the copy wrote, over its picture, so the drawing around them stays
    // (whether or not guest memory has it yet, and whatever work the queue refused before),
    // and nothing is read back or waited for. Any other target mirrors its memory and takes
    // what changed there, the copy with it.
    const TargetSlot slot = destination.header != 0
                                ? target_cache.FindTargetSlot(destination, false)
                                : TargetSlot{};
    Target* to = slot.same_size ? slot.entry : nullptr;
    // CPU writes into a drawn target since its memory was last recorded go in first, as at any
    // use of the target: the rectangles' write records that memory anew.
    if (to != nullptr && to->drawn && LatchCpuWrite(*to)) UploadTarget(*to, destination);
    // Late copies recorded before this one are older than its rectangles: the surface's ring
    // delivers none of them while guest memory takes the rectangles, and lists them after.
    const uint32_t written = destination.header != 0 ? vktarget::DataAddress(destination.data) : 0;
    if (written != 0) target_cache.BeginMemoryWrite(written);
    std::vector<PlacedRect> placed;
    const bool copied = CopySurfaceMemory(source, destination, count, rects, points, &placed);
    if (memory_copy_written) memory_copy_written();
    if (written != 0) target_cache.EndMemoryWrite(written, placed);
    if (!copied) {
        LogSkipped(source, destination);
        return;
    }
    if (to == nullptr) return;
    target_cache.MarkUsed(slot.address, frames.Serial());
    if (to->drawn) WriteCopiedRects(*to, destination, placed);
    else UploadTarget(*to, destination);
}

void VulkanBackend::WriteCopiedRects(Target& t, const Surface& surface,
                                     const std::vector<PlacedRect>& placed) {
    if (placed.empty()) return;
    TextureDesc desc;
    if (!Describe(surface.header, desc) || Format(desc.format).upload != 0)
        return LogUnwritten(t, "its surface is not a colour surface");
    // A header of another size than the surface's words give places no rectangle in the
    // image: the whole surface goes up instead, stretched over it.
    if (desc.width != t.guest_width || desc.height != t.guest_height)
        return UploadTarget(t, surface);
    const uint32_t total = TotalSize(desc);
    if (!mem::IsCommitted(desc.data, total) || !mem::IsCommitted(t.address, t.byte_size))
        return LogUnwritten(t, "its memory is not committed");
    // The rectangles' bounds are decoded and go up once; each rectangle is written from there.
    const PlacedRect box = vktarget::Bounds(placed);
    const uint64_t row = uint64_t(box.width) * 4;
    const Alloc alloc = frames.Upload(row * box.height, 16);
    if (!alloc) return LogUnwritten(t, "no upload room");
    if (!DecodeRect(desc, box.x, box.y, box.width, box.height, kernel::gm::Base() + desc.data,
                    total, nullptr, alloc.host))
        return LogUnwritten(t, "its pixels do not decode");
    ResolveSamples(t);
    const bool exact = t.host_width == t.guest_width && t.host_height == t.guest_height;
    if (exact) {
        // With a memory barrier even when the image is in that layout already: an earlier copy
        // into it must be done before these rectangles go over it.
        ChangeLayouts({{t.image.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}}, true);
        std::vector<VkBufferImageCopy> copies;
        for (const PlacedRect& r : placed) {
            VkBufferImageCopy c{};
            c.bufferOffset = alloc.offset + uint64_t(r.y - box.y) * row + uint64_t(r.x - box.x) * 4;
            c.bufferRowLength = box.width;
            c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c.imageOffset = {int32_t(r.x), int32_t(r.y), 0};
            c.imageExtent = {r.width, r.height, 1};
            copies.push_back(c);
        }
        vkCmdCopyBufferToImage(frames.Cmd(), alloc.buffer, t.image->image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(copies.size()),
                               copies.data());
    } else {
        // At another render scale the rectangles are stretched from an image of their bounds.
        ImageSpec spec;
        spec.format = VK_FORMAT_B8G8R8A8_UNORM;
        spec.width = box.width;
        spec.height = box.height;
        spec.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT;
        std::shared_ptr<Image> staging = device.NewImage(spec);
        if (!staging) return LogUnwritten(t, "no image for the rectangles");
        Transition(*staging, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy up{};
        up.bufferOffset = alloc.offset;
        up.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        up.imageExtent = {box.width, box.height, 1};
        vkCmdCopyBufferToImage(frames.Cmd(), alloc.buffer, staging->image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &up);
        ChangeLayouts({{staging.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                       {t.image.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}},
                      true);
        std::vector<VkImageBlit> blits;
        for (const PlacedRect& r : placed) {
            VkImageBlit b{};
            b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            b.srcOffsets[0] = {int32_t(r.x - box.x), int32_t(r.y - box.y), 0};
            b.srcOffsets[1] = {int32_t(r.x - box.x + r.width), int32_t(r.y - box.y + r.height), 1};
            b.dstOffsets[0] = {Scaled(r.x, t.host_width, t.guest_width),
                               Scaled(r.y, t.host_height, t.guest_height), 0};
            b.dstOffsets[1] = {Scaled(r.x + r.width, t.host_width, t.guest_width),
                               Scaled(r.y + r.height, t.host_height, t.guest_height), 1};
            if (b.dstOffsets[1].x > b.dstOffsets[0].x && b.dstOffsets[1].y > b.dstOffsets[0].y)
                blits.push_back(b);
        }
        if (!blits.empty())
            vkCmdBlitImage(frames.Cmd(), staging->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           t.image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           uint32_t(blits.size()), blits.data(), VK_FILTER_LINEAR);
        frames.Retire(std::move(staging));
    }
    if (t.multisample) t.single_newer = true;
    t.unaccepted_rects.insert(t.unaccepted_rects.end(), placed.begin(), placed.end());
    pass.ForgetBoundTargets();
    // The image holds guest memory's pixels in the rectangles now: the last read-back's record
    // takes them too, so neither a later CPU-write check nor an incremental upload counts them
    // as the CPU's.
    const uint32_t guest_pitch = vktarget::Pitch(t.guest_width);
    target_cache.WithMemoryRecord(t, [&](std::vector<uint8_t>& record, Late*) {
        if (record.size() != size_t(t.guest_width) * t.guest_height * 4) return;
        const uint8_t* rows = kernel::gm::Base() + t.address;
        for (const PlacedRect& r : placed)
            for (uint32_t y = r.y; y < r.y + r.height; ++y)
                std::memcpy(record.data() + (size_t(y) * t.guest_width + r.x) * 4,
                            rows + size_t(y) * guest_pitch + size_t(r.x) * 4, size_t(r.width) * 4);
    });
    t.epoch = DirtyEpoch(t.address);
    t.signature = MemSig(t.address, t.byte_size);
}

}  // namespace gpu
