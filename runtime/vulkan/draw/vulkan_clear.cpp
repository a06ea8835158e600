// The guest's clear of the bound surfaces: rectangles of the colour and depth-stencil targets
// cleared inside dynamic rendering at the render scale.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/programs/constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace gpu {

namespace {

// A guest rectangle at the target's scale, truncated and clamped to the image; false when
// nothing of it is left.
bool Scaled(const int32_t (&r)[4], float scale, const Target& t, VkClearRect& out) {
    auto side = [scale](int32_t v, uint32_t size) {
        return int32_t(std::clamp(std::trunc(float(v) * scale), 0.0f, float(size)));
    };
    const int32_t left = side(r[0], t.host_width), top = side(r[1], t.host_height);
    const int32_t right = side(r[2], t.host_width), bottom = side(r[3], t.host_height);
    if (right <= left || bottom <= top) return false;
    out = {{{left, top}, {uint32_t(right - left), uint32_t(bottom - top)}}, 0, 1};
    return true;
}

// The rectangle is the whole of the image.
bool Covers(const VkClearRect& r, const Image& image) {
    return r.rect.offset.x == 0 && r.rect.offset.y == 0 && r.rect.extent.width == image.width &&
           r.rect.extent.height == image.height;
}

}  // namespace

void VulkanBackend::Clear(const State& state, uint32_t count, const uint8_t* rects,
                          uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
    FlushRun();
    if (frame_capture.Running())
        frame_capture.CaptureLine(
            "%04u clear rt %08X ds %08X flags %X color %08X z %.3f stencil %02X\n",
            frame_capture.NextStep(), state.render_target.data, state.depth_target.data, flags,
            colour, z, stencil & 0xFF);
    Target* colour_target = (flags & 0xF0) != 0 ? EnsureTarget(state.render_target, false) : nullptr;
    Target* depth_target = (flags & 3) != 0 ? EnsureTarget(state.depth_target, true) : nullptr;
    z = std::clamp(std::isnan(z) ? 0.0f : z, 0.0f, 1.0f);

    for (Target* t : {colour_target, depth_target}) {
        if (t == nullptr) continue;
        // A zero guest width would divide by zero; the target is then taken at scale 1.
        const float scale = t->guest_width != 0 ? float(t->host_width) / float(t->guest_width) : 1;
        std::vector<VkClearRect> clear_rects;
        if (count == 0 || rects == nullptr) {
            const Viewport& v = state.viewport;
            const int32_t r[4] = {int32_t(v.x), int32_t(v.y), int32_t(v.x + v.width),
                                  int32_t(v.y + v.height)};
            VkClearRect rect;
            if (Scaled(r, scale, *t, rect)) clear_rects.push_back(rect);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                int32_t r[4];
                std::memcpy(r, rects + 16 * size_t(i), sizeof r);
                VkClearRect rect;
                if (Scaled(r, scale, *t, rect)) clear_rects.push_back(rect);
            }
        }
        if (!t->depth && LatchCpuWrite(*t)) UploadTarget(*t, state.render_target);
        if (t->multisample) {
            SpreadSamples(*t);
            t->samples_newer = true;
        }
        t->drawn = true;

        VkClearAttachment clear{};
        if (t->depth) {
            if (flags & 1) clear.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
            if (flags & 2) clear.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
            clear.aspectMask &= t->image->aspect;
            clear.clearValue.depthStencil = {z, stencil & 0xFF};
        } else {
            clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
            const std::array<float, 4> rgba = Color(colour);
            std::memcpy(clear.clearValue.color.float32, rgba.data(), sizeof rgba);
        }
        if (clear_rects.empty() || clear.aspectMask == 0) continue;
        const std::shared_ptr<Image> image = t->multisample ? t->multisample : t->image;
        const std::shared_ptr<Image> was_colour = pass.WantedColour(),
                                     was_depth = pass.WantedDepth();
        if (t->depth) pass.WantOnly(nullptr, image);
        else pass.WantOnly(image, nullptr);
        // The whole image cleared by a pass about to open on it alone: the pass opens with the
        // clear. A pass already open keeps what was drawn in it, so it clears in place.
        const bool at_open = !pass.OpenAsWanted() && clear_rects.size() == 1 &&
                             Covers(clear_rects[0], *image);
        if (at_open) pass.ClearOnOpen(clear);
        EnsureRendering();
        if (!at_open || pass.DropOpenClear())
            vkCmdClearAttachments(frames.Cmd(), 1, &clear, uint32_t(clear_rects.size()),
                                  clear_rects.data());
        pass.WantOnly(was_colour, was_depth);
    }
}

}  // namespace gpu
