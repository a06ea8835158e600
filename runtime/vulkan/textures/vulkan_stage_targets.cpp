// Texture stages whose memory is a render target: the target's image sampled directly (or,
// for the target being drawn into, a copy made once per draw), and a depth buffer read through
// a 32-bit colour format as its depth and stencil bytes.
#include "runtime/vulkan/post/vulkan_fullscreen_vs.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/textures/vulkan_texture_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/textures/stage_textures.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest.h"
#include "core/logx/logx.h"

#include <atomic>

namespace gpu {

namespace {

// The 32-bit word (depth x 16777215 << 8 | stencil) of each pixel, byte order.x .. order.w of
// it in the red, green, blue and alpha channels.
const char kDepthBytesHlsl[] =
    "cbuffer Order : register(b1) { float4 order; };\n"
    "Texture2D<float> depth_src : register(t0);\n"
    "Texture2D<uint> stencil_src : register(t1);\n" FULL_SCREEN_VS
    "float4 psmain(VsOut i) : SV_Target {\n"
    "    int3 p = int3(i.pos.xy, 0);\n"
    "    uint d = uint(round(saturate(depth_src.Load(p)) * 16777215.0));\n"
    "    uint v = (d << 8) | (stencil_src.Load(p) & 255u);\n"
    "    uint4 k = uint4(order) * 8u;\n"
    "    return float4((v >> k) & 255u) / 255.0;\n"
    "}\n";

constexpr uint64_t kRecentFrames = 9;  // a target bound within the last 8 frames

std::atomic<bool> g_depth_bytes_failed{false};

// The target key of a texture's memory. Only depth keys depend on the output size, which is
// read once per draw (output: 0 until read).
uint64_t OutputKey(uint32_t address, bool depth, uint32_t width, uint32_t height,
                   uint64_t& output) {
    if (depth && output == 0) output = app::Output();
    return vktarget::Key(address, depth, width, height, uint32_t(output), uint32_t(output >> 32));
}

}  // namespace

bool VulkanBackend::BindStageTarget(const State& state, int s, const TextureDesc& desc,
                                    const Target* entry_colour, const Target* entry_depth,
                                    uint64_t& output, DrawTextures& textures) {
    const FormatInfo info = Format(desc.format);
    const uint64_t key = OutputKey(desc.data, info.depth != 0, desc.width, desc.height, output);
    Target* found = target_cache.Find(key);
    if (found == nullptr) return false;
    Target& t = *found;
    if (!t.depth) {
        const std::optional<uint64_t> use = target_cache.LastUse(t.address);
        const bool recent = use && frames.Serial() - *use < kRecentFrames;
        const bool same = t.guest_width == desc.width && t.guest_height == desc.height &&
                          vktex::TargetColourFormat(desc.format);
        if (!recent && !same) {
            ReleaseTarget(key);
            return false;
        }
    }
    if (desc.cube || desc.depth > 1 || info.compressed) return false;
    if (&t == entry_depth) return true;  // the depth buffer being drawn with: samples nothing
    if (!t.depth && LatchCpuWrite(t)) {
        const uint32_t header = state.textures[s];
        const Surface surface{header, kernel::Get32(kernel::g_base, header + 4),
                              kernel::Get32(kernel::g_base, header + 12),
                              kernel::Get32(kernel::g_base, header + 16)};
        UploadTarget(t, surface);
    }
    StageTexture& stage = textures.stage[s];
    stage.kind = 1;
    textures.reads_target[s] = true;
    Target* current = nullptr;
    if (state.render_target.header != 0) {
        const TargetSlot slot = target_cache.FindTargetSlot(state.render_target, false);
        if (slot.entry != nullptr) {
            target_cache.MarkUsed(slot.address, frames.Serial());
            current = slot.entry;
        }
    }
    textures.other_size[s] = current != nullptr && (current->guest_width != t.guest_width ||
                                                    current->guest_height != t.guest_height);
    if (current != nullptr && current != &t && !t.depth) {
        const float ratio = float(t.host_width) / float(t.guest_width);
        if (ratio > 1.01f &&
            (current->guest_width < t.guest_width || current->guest_height < t.guest_height)) {
            textures.scale_b[s] = ratio;
            stage.flags |= 4;
        }
    }
    if (t.depth) stage.depth_compare = vktex::DepthCompare(desc.format);
    if (!(textures.sampled >> s & 1)) return true;
    if (&t != entry_colour) {
        ResolveSamples(t);
        Transition(*t.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        textures.views[s] = t.depth ? t.image->depth_view : t.image->view;
        textures.images[s] = t.image.get();
        return true;
    }
    // The draw reads what it draws into: it samples a copy taken once per draw.
    if (!t.feedback || t.feedback_draw != recorder.DrawCount()) {
        if (Feedback(t) == nullptr) return true;
        t.feedback_draw = recorder.DrawCount();
    }
    textures.views[s] = t.feedback->view;
    textures.images[s] = t.feedback.get();
    return true;
}

bool VulkanBackend::BindDepthBytes(int s, const TextureDesc& desc, uint64_t& output,
                                   DrawTextures& textures) {
    const FormatInfo info = Format(desc.format);
    if (info.depth || info.compressed || info.bytes != 4 || desc.cube || desc.depth > 1)
        return false;
    Target* found = target_cache.Find(OutputKey(desc.data, true, desc.width, desc.height, output));
    if (found == nullptr) return false;
    Target& t = *found;
    StageTexture& stage = textures.stage[s];
    stage.kind = 1;
    textures.reads_target[s] = true;
    textures.other_size[s] = true;
    stage.flags |= uint8_t(0x10 | DepthByteLayout(desc.format) << 5);
    if (!(textures.sampled >> s & 1)) return true;
    if (!t.depth_bytes) {
        ImageSpec spec;
        spec.format = VK_FORMAT_B8G8R8A8_UNORM;
        spec.width = t.host_width;
        spec.height = t.host_height;
        spec.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        t.depth_bytes = device.NewImage(spec);
        if (!t.depth_bytes) return true;
    }
    ResolveSamples(t);
    Transition(*t.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const std::array<uint8_t, 4> order = DepthByteOrder(desc.format);
    const float constants[4] = {float(order[0]), float(order[1]), float(order[2]),
                                float(order[3])};
    if (!Pass(kDepthBytesHlsl, "psmain", VK_FORMAT_B8G8R8A8_UNORM, *t.depth_bytes,
              int(t.host_width), int(t.host_height),
              {t.image->depth_view, t.image->stencil_view, VK_NULL_HANDLE}, constants, 4)) {
        // Its image would hold no bytes of this depth buffer, or old ones: the stage samples
        // nothing, as when the image cannot be made.
        if (!g_depth_bytes_failed.exchange(true))
            logx::Write(1, "vulkan: the depth bytes of %08X could not be drawn, the stage "
                           "samples nothing",
                        t.address);
        return true;
    }
    Transition(*t.depth_bytes, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    CaptureDepthBytes(t, desc.format);
    textures.views[s] = t.depth_bytes->view;
    textures.images[s] = t.depth_bytes.get();
    return true;
}

}  // namespace gpu
