#pragma once
// A guest surface that the renderer draws into: its Vulkan image at the render scale and what
// the renderer knows about guest memory and image agreeing.
//
// The rule of that account: each pixel of a target is newest either in its image or in guest
// memory. Every writer keeps the account: a draw, clear or GPU copy makes the image newest
// (drawn); a CPU write makes guest memory newest, and the target's next check takes exactly
// the pixels that changed against the record of memory (snapshot, or the late ring's record
// once the surface has a ring) over the image; a memory copy makes memory newest in its
// rectangles, which go over the image and into the record; a read-back or a late delivery
// makes memory take the image's pixels, never where the game wrote since the record was
// taken nor where a copy's rectangles came after the late copy; refused work leaves the image
// older than the record says (refused, retake) until it is taken again. No upload or delivery
// writes an older value over a newer one. Where the account cannot say which pixels are newer
// (a new target over memory the game may have filled, more rectangles than a late slot lists,
// CPU pixels against no record), the certain way is taken: the whole of memory into a target
// that holds no drawing, a real read-back instead of a delivery; never a success reported for
// a write that was not made.

#include "runtime/vulkan/device/vulkan_resources.h"

#include "core/gpu/textures/surface_copy.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

struct Target {
    std::shared_ptr<Image> image;  // single-sample; B8G8R8A8 or the backend's depth format
    bool depth = false;
    uint32_t guest_width = 0, guest_height = 0;
    uint32_t host_width = 0, host_height = 0;
    uint32_t address = 0;    // guest virtual address of the pixels
    uint32_t byte_size = 0;  // guest bytes covered
    uint64_t epoch = 0;      // DirtyEpoch and MemSig when guest memory and image last agreed
    uint64_t signature = 0;
    bool drawn = false;      // the image holds pixels guest memory does not have yet
    // The queue refused work that may have drawn here since the last read-back: the image
    // lacks that drawing, so the next read-back is skipped rather than write it as finished.
    bool refused = false;
    // Guest memory's pixels written into the image by work the queue has not taken yet. The
    // target's record already counts them as in the image; refused, they are taken again.
    // The rectangles of memory copies; the CPU's pixels incremental uploads took (packed rows,
    // an alpha of 255 where taken, else empty); whether any upload is among it.
    std::vector<PlacedRect> unaccepted_rects;
    std::vector<uint8_t> unaccepted_pixels;
    bool unaccepted_upload = false;
    // Among it an upload of the whole of guest memory (the record was set to all of memory):
    // refused, the image lacks all of it, and only another whole upload brings it in.
    bool unaccepted_whole = false;
    // The queue refused such work: the next check of the target takes guest memory again, the
    // pixels and rectangles it lost over the drawing first.
    bool retake = false;
    std::vector<PlacedRect> retake_rects;
    std::vector<uint8_t> retake_pixels;
    // The record of guest memory, packed rows: what the last read-back wrote, with the copied
    // rectangles and CPU pixels taken since (empty when unknown, or kept by the late ring).
    std::vector<uint8_t> snapshot;
    // Just made: its image is clear while guest memory may hold the game's pixels (a copy into
    // the surface before its first use as a target); the upload at its making takes the whole
    // of guest memory, whatever record a late ring of the surface kept.
    bool fresh = false;
    std::shared_ptr<Image> feedback;
    uint64_t feedback_draw = 0;
    std::shared_ptr<Image> depth_bytes;
    uint32_t colour_format = VK_FORMAT_B8G8R8A8_UNORM;
    std::shared_ptr<Image> multisample;
    bool samples_newer = false;  // the multisample image is ahead of the single-sample one
    bool single_newer = false;   // the single-sample image is ahead of the multisample one

    Target() = default;
    Target(Target&&) = default;
    Target& operator=(Target&&) = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
};

// What a full-screen blit does.
struct BlitOptions {
    bool lut = false;         // apply the gamma look-up table
    bool keep_alpha = false;  // keep the source's alpha (else 1)
    uint32_t taps = 1;        // the source is averaged over taps x taps samples per pixel
    float gain = 1;           // multiplies the colour
    VkFormat format = VK_FORMAT_B8G8R8A8_UNORM;  // of the target
    uint8_t blend = 0;        // 0 none, 1 premultiplied-alpha over, 2 mix by the blend constant
    uint32_t samples = 1;     // of the target
    bool nearest = false;     // the source sampled without filtering (a depth picture)
};

// The blit pipeline's cache key: format, blend mode and sample count, each in bits of its own
// (format below bit 32, blend mode in bits 32-39, sample count - 1 from bit 40).
inline uint64_t BlitKey(const BlitOptions& options) {
    return uint64_t(options.format) | uint64_t(options.blend) << 32 |
           uint64_t(options.samples - 1) << 40;
}

struct ShrinkOptions {
    uint32_t taps = 1;
    std::shared_ptr<Image> target;  // none: a new image
    float gain = 1;
};

// The image a read-back copies from: the target's own, or one shrunk to the guest size for it.
struct CopySource {
    Image* image = nullptr;
    std::shared_ptr<Image> holder;
};

}  // namespace gpu
