// The render targets the target cache keeps: one image at the render scale per guest surface
// drawn into, the detection of CPU writes into its memory and their upload, the single- and
// multisample images kept in step, the copy a draw samples when it reads the target it draws
// into, and the cache's bound on idle targets.
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/change.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu {

namespace {

std::atomic<uint32_t> g_msaa_unsupported{0};
std::atomic<uint32_t> g_cpu_over_drawn{0};
std::atomic<uint32_t> g_whole_over_drawn{0};
std::atomic<uint32_t> g_written_back{0};
std::atomic<uint32_t> g_reused{0};

constexpr VkImageUsageFlags kTargetUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

VkImageUsageFlags UsageOf(bool depth) {
    return kTargetUsage | (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                 : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
}

// Whether the target's guest memory is committed and all zero.
bool BlankMemory(const Target& t) {
    if (!mem::IsCommitted(t.address, t.byte_size)) return true;  // nothing to take either
    const uint8_t* bytes = kernel::gm::Base() + t.address;
    for (uint32_t i = 0; i < t.byte_size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

Target* VulkanBackend::EnsureTarget(const Surface& surface, bool depth) {
    if (surface.header == 0) return nullptr;
    const TargetSlot slot = target_cache.FindTargetSlot(surface, depth);
    target_cache.MarkUsed(slot.address, frames.Serial());
    if (slot.same_size) return slot.entry;
    if (slot.entry != nullptr) ReleaseTarget(slot.key);
    EvictIdleTargets();
    Target t;
    t.depth = depth;
    t.guest_width = slot.width;
    t.guest_height = slot.height;
    t.colour_format = VK_FORMAT_B8G8R8A8_UNORM;
    if (!CreateTargetResource(t)) return nullptr;
    CreateSampledTarget(t);
    t.address = slot.address;
    t.byte_size = vktarget::ByteSize(depth, t.guest_width, t.guest_height);
    t.epoch = DirtyEpoch(t.address);
    t.signature = MemSig(t.address, t.byte_size);
    Target& made = target_cache.AddMade(slot.key, std::move(t));
    // The image starts from what guest memory holds (the game may have copied into the
    // surface before its first use as a target), before anything draws into it; memory that
    // holds nothing but zeros has nothing the cleared image lacks.
    if (!depth && !BlankMemory(made)) {
        made.fresh = true;
        UploadTarget(made, surface);
    }
    return &made;
}

void VulkanBackend::ReleaseTarget(uint64_t key) {
    const Target* t = target_cache.Find(key);
    if (t == nullptr) return;
    pass.ForgetIfBound(*t);
    std::vector<std::shared_ptr<void>> retired;
    target_cache.Release(key, retired);
    frames.Retire(std::move(retired));
}

// The cache keeps at most a bounded number of targets the game has stopped using: idle targets
// go, least recently used first; pixels the GPU drew there that guest memory lacks are written
// back to guest memory first, so nothing drawn is lost, unless the game has written that
// memory since: it has other data there now, which the target's old picture must not replace.
void VulkanBackend::EvictIdleTargets() {
    for (const uint64_t key : target_cache.IdleKeys(frames.Serial())) {
        Target& t = target_cache.At(key);
        if (t.drawn && MemSig(t.address, t.byte_size) != t.signature) {
            if (g_reused.fetch_add(1) < 4)
                logx::Write(1, "vulkan: idle target %08X dropped unwritten, the game has "
                               "written its memory since",
                            t.address);
        } else if (t.drawn) {
            if (!t.depth && WriteBack(t)) {
                if (g_written_back.fetch_add(1) < 4)
                    logx::Write(1, "vulkan: idle target %08X written back to memory and dropped",
                                t.address);
            } else {
                continue;  // its pixels have nowhere to go: it stays
            }
        }
        ReleaseTarget(key);
    }
}

bool VulkanBackend::CreateTargetResource(Target& t) {
    t.host_width = vktarget::HostSide(t.guest_width, settings.Scale());
    t.host_height = vktarget::HostSide(t.guest_height, settings.Scale());
    ImageSpec spec;
    spec.format = t.depth ? uint32_t(device.DepthFormat()) : t.colour_format;
    spec.width = t.host_width;
    spec.height = t.host_height;
    spec.usage = UsageOf(t.depth);
    t.image = device.NewImage(spec);
    if (t.image) ClearWhole(*t.image);
    return t.image != nullptr;
}

void VulkanBackend::CreateSampledTarget(Target& t) {
    if (settings.Samples() < 2) return;
    const uint64_t output = app::Output();
    if (t.guest_width != uint32_t(output) || t.guest_height != uint32_t(output >> 32)) return;
    const VkFormat format = t.depth ? device.DepthFormat() : VkFormat(t.colour_format);
    VkImageFormatProperties props{};
    if (vkGetPhysicalDeviceImageFormatProperties(device.Physical(), format, VK_IMAGE_TYPE_2D,
                                                 VK_IMAGE_TILING_OPTIMAL, UsageOf(t.depth), 0,
                                                 &props) != VK_SUCCESS ||
        (props.sampleCounts & settings.Samples()) == 0) {
        if (g_msaa_unsupported.fetch_add(1) < 4)
            logx::Write(1, "vulkan: %ux multisampling of format %d unsupported", settings.Samples(),
                        int(format));
        return;
    }
    ImageSpec spec;
    spec.format = format;
    spec.width = t.host_width;
    spec.height = t.host_height;
    spec.samples = settings.Samples();
    spec.usage = UsageOf(t.depth);
    t.multisample = device.NewImage(spec);
    if (t.multisample) ClearWhole(*t.multisample);
}

template <class T>
bool VulkanBackend::LatchCpuWrite(T& t) {
    // Refused work lost pixels the record counts as taken: guest memory goes in again.
    if (t.retake) {
        t.retake = false;
        t.epoch = DirtyEpoch(t.address);
        t.signature = MemSig(t.address, t.byte_size);
        return true;
    }
    const uint64_t epoch = DirtyEpoch(t.address);
    if (epoch <= t.epoch) return false;
    t.epoch = epoch;
    const uint64_t signature = MemSig(t.address, t.byte_size);
    // The upload that follows tells the late rings which pixels memory took.
    if (signature != t.signature) {
        t.signature = signature;
        return true;
    }
    // The same signature as last taken: a late lock takes it over CPU writes nobody looked at
    // yet, so the record of memory decides, drawn or not (it follows every write the renderer
    // makes, so any pixel that differs from it is the game's).
    if (t.guest_height == 0) return false;
    const uint32_t pitch = vktarget::Pitch(t.guest_width);
    if (!mem::IsCommitted(t.address, t.byte_size)) return false;
    bool differ = false;
    target_cache.WithMemoryRecord(t, [&](const std::vector<uint8_t>& record, Late*) {
        differ = !record.empty() && vktarget::RowsDiffer(kernel::gm::Base() + t.address, record,
                                                         t.guest_width, t.guest_height, pitch);
    });
    if (!differ) return false;
    t.signature = signature;
    return true;
}
template bool VulkanBackend::LatchCpuWrite<Target>(Target&);

void VulkanBackend::UploadTarget(Target& t, const Surface& surface) {
    if (t.depth) return;
    // A new target's image holds nothing of guest memory: all of it goes up, whatever record a
    // late ring of the surface kept.
    const bool fresh = t.fresh;
    t.fresh = false;
    const uint64_t latched = t.epoch;  // the CPU writes marked up to here are looked for below
    size_t record_bytes = 0;
    target_cache.WithMemoryRecord(
        t, [&](const std::vector<uint8_t>& record, Late*) { record_bytes = record.size(); });
    // Pixels as the renderer takes them, width x height at pitch, go over the image: all of
    // them, or (over) those with an alpha of 255 only, the rest kept.
    const auto put = [&](const std::vector<uint8_t>& pixels, uint32_t pitch, uint32_t width,
                         uint32_t height, bool over) {
        std::shared_ptr<Image> texture = CreatePixelTexture(pixels, pitch, width, height);
        if (!texture) return false;
        if (t.multisample) {
            if (over) ResolveSamples(t);
            else t.samples_newer = false;
            t.single_newer = true;
        }
        BlitOptions options;
        options.keep_alpha = true;
        options.format = VkFormat(t.colour_format);
        options.blend = over ? 1 : 0;
        BlitInto(t.image, texture->view, options);
        frames.Retire(std::move(texture));
        return true;
    };
    // What refused work took from guest memory goes over the drawing again first, in the order
    // it was taken: the CPU's pixels an incremental upload found, then the copies' rectangles.
    // The snapshot counts both as taken, so the upload below would not find them.
    if (!t.retake_pixels.empty()) {
        const std::vector<uint8_t> retaken = std::move(t.retake_pixels);
        t.retake_pixels.clear();
        if (record_bytes == retaken.size() && put(retaken, t.guest_width * 4,
                                                       t.guest_width, t.guest_height, true))
            vktarget::Overlay(t.unaccepted_pixels, retaken);
    }
    if (!t.retake_rects.empty()) {
        const std::vector<PlacedRect> rects = std::move(t.retake_rects);
        t.retake_rects.clear();
        WriteCopiedRects(t, surface, rects);
    }
    TextureDesc desc;
    if (!Describe(surface.header, desc) || Format(desc.format).depth) return;
    const size_t count = size_t(t.guest_width) * t.guest_height;
    const bool same_size = desc.width == t.guest_width && desc.height == t.guest_height;
    // A target whose record of memory is known takes only the pixels the CPU changed against
    // it: a whole upload from guest memory would replace what the GPU drew since.
    const bool incremental = !fresh && same_size && record_bytes == count * 4;
    std::vector<uint8_t> pixels;
    uint32_t pitch = t.guest_width * 4;
    if (!incremental) {
        // CPU pixels against no record of memory: nothing tells them from older pixels the
        // drawing replaced, and guest memory, which the game wrote last, goes up whole.
        if (t.drawn && !fresh && g_whole_over_drawn.fetch_add(1) < 4)
            logx::Write(1, "vulkan: CPU write into drawn target %08X with no record of its "
                           "memory: all of it goes over the drawing",
                        t.address);
        const uint32_t total = TotalSize(desc);
        if (!mem::IsCommitted(desc.data, total)) return;
        pixels.resize(DecodedBytes(desc, 0));
        if (!DecodeLevel(desc, 0, 0, kernel::gm::Base() + desc.data, total, nullptr, pixels.data(),
                         pitch))
            return;
    } else {
        if (!mem::IsCommitted(t.address, t.byte_size)) return;
        if (t.drawn && g_cpu_over_drawn.fetch_add(1) < 4)
            logx::Write(1, "vulkan: CPU pixels drawn over target %08X", t.address);
        // The record takes the changed pixels as guest memory holds them, and late copies
        // recorded before are older there: both at once, so that no delivery between them
        // finds the pixels neither different from the record nor listed.
        bool found = false;
        target_cache.WithMemoryRecord(t, [&](std::vector<uint8_t>& record, Late* ring) {
            if (record.size() != count * 4) return;
            vktarget::ChangedPixels(kernel::gm::Base() + t.address, record, t.guest_width,
                                    t.guest_height, vktarget::Pitch(t.guest_width), pixels);
            if (ring != nullptr)
                LateRings::AddWritten(*ring, vktarget::ChangedRuns(pixels, t.guest_width,
                                                                   t.guest_height,
                                                                   kLateWrittenMax));
            found = true;
        });
        if (!found) return;
    }
    const uint32_t width = incremental ? t.guest_width : desc.width;
    const uint32_t height = incremental ? t.guest_height : desc.height;
    if (!put(pixels, pitch, width, height, incremental)) return;
    if (incremental) {
        // Until the queue takes this work the changed pixels are kept, to go up again should it
        // refuse.
        vktarget::Overlay(t.unaccepted_pixels, pixels);
    } else {
        // Image and guest memory agree now: the record is memory as it is (unknown when the
        // surface's header gave another size); late copies recorded before are older than
        // memory wherever the CPU wrote, which nobody looked for.
        const bool committed = same_size && mem::IsCommitted(t.address, t.byte_size);
        target_cache.WithMemoryRecord(t, [&](std::vector<uint8_t>& record, Late* ring) {
            if (ring != nullptr) LateRings::MarkUnlisted(*ring);
            record.clear();
            if (!committed) return;
            record.resize(count * 4);
            const uint32_t guest_pitch = vktarget::Pitch(t.guest_width);
            for (uint32_t y = 0; y < t.guest_height; ++y)
                std::memcpy(record.data() + size_t(y) * t.guest_width * 4,
                            kernel::gm::Base() + t.address + size_t(y) * guest_pitch,
                            size_t(t.guest_width) * 4);
        });
    }
    t.unaccepted_upload = true;
    if (!incremental) t.unaccepted_whole = true;
    target_cache.LateTaken(t.address, latched);
    t.epoch = DirtyEpoch(t.address);
    t.signature = MemSig(t.address, t.byte_size);
}

void VulkanBackend::SpreadSamples(Target& t) {
    if (!t.single_newer || !t.multisample) return;
    t.single_newer = false;
    Transition(*t.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (t.depth) {
        CopyDepthStencil(*t.image, false, *t.multisample, settings.Samples());
        return;
    }
    BlitOptions options;
    options.keep_alpha = true;
    options.format = VkFormat(t.colour_format);
    options.samples = settings.Samples();
    BlitInto(t.multisample, t.image->view, options);
}

void VulkanBackend::ResolveSamples(Target& t) {
    if (!t.samples_newer || !t.multisample) return;
    t.samples_newer = false;
    if (t.depth) {
        Transition(*t.multisample, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        CopyDepthStencil(*t.multisample, true, *t.image, 1);
        return;
    }
    ChangeLayouts({{t.multisample.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                   {t.image.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}},
                  true);
    VkImageResolve region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {t.host_width, t.host_height, 1};
    vkCmdResolveImage(frames.Cmd(), t.multisample->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      t.image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

Image* VulkanBackend::Feedback(Target& t) {
    if (!t.feedback) {
        ImageSpec spec;
        spec.format = t.colour_format;
        spec.width = t.host_width;
        spec.height = t.host_height;
        spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        t.feedback = device.NewImage(spec);
        if (!t.feedback) return nullptr;
    }
    ResolveSamples(t);
    ChangeLayouts({{t.image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                   {t.feedback.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}},
                  true);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {t.host_width, t.host_height, 1};
    vkCmdCopyImage(frames.Cmd(), t.image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   t.feedback->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Transition(*t.feedback, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return t.feedback.get();
}

size_t VulkanBackend::RemakeTargets() {
    std::unordered_map<uint64_t, Target> old = target_cache.TakeAll();
    pass.ForgetBoundTargets();
    for (auto& [key, t] : old) ResolveSamples(t);
    for (auto& [key, o] : old) {
        Target t;
        t.depth = o.depth;
        t.guest_width = o.guest_width;
        t.guest_height = o.guest_height;
        t.colour_format = o.colour_format;
        if (!CreateTargetResource(t)) {
            // No image at the new scale: the old one stays, at its own size.
            target_cache.PutBack(key, std::move(o));
            continue;
        }
        CreateSampledTarget(t);
        if (t.depth) {
            // Depth and stencil cannot be blitted: a full-screen draw carries them over.
            CopyDepthStencil(*o.image, false, *t.image, 1);
        } else {
            Transition(*o.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            BlitOptions options;
            options.keep_alpha = true;
            options.format = VkFormat(t.colour_format);
            options.taps = uint32_t(std::ceil(
                std::max(1.0, double(o.host_width) / double(t.host_width)) - 0.001));
            BlitInto(t.image, o.image->view, options);
        }
        if (t.multisample) t.single_newer = true;
        t.address = o.address;
        t.byte_size = o.byte_size;
        t.epoch = o.epoch;
        t.signature = o.signature;
        t.drawn = o.drawn;
        t.refused = o.refused;
        t.unaccepted_rects = std::move(o.unaccepted_rects);
        t.unaccepted_upload = o.unaccepted_upload;
        t.unaccepted_whole = o.unaccepted_whole;
        t.retake = o.retake;
        t.fresh = o.fresh;
        t.retake_rects = std::move(o.retake_rects);
        t.unaccepted_pixels = std::move(o.unaccepted_pixels);
        t.retake_pixels = std::move(o.retake_pixels);
        t.snapshot = std::move(o.snapshot);
        for (std::shared_ptr<Image>* image :
             {&o.image, &o.feedback, &o.depth_bytes, &o.multisample}) {
            if (*image) frames.Retire(std::move(*image));
        }
        target_cache.PutBack(key, std::move(t));
    }
    pass.ForgetBoundTargets();
    return target_cache.Count();
}

}  // namespace gpu
