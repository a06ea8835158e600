// Picture-sized work as one full-screen triangle with a small HLSL program: the blit (with
// down-scaling, gain and the gamma look-up), the generic pass, and the shrink of a picture to
// another size.
#include "runtime/vulkan/post/vulkan_fullscreen_vs.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/hash.h"

#include <algorithm>
#include <cstring>

namespace gpu {

namespace {

// rect: the source rectangle in uv (u, v, width, height); opts: look-up on, keep alpha, taps,
// gain.
const char kBlitHlsl[] =
    "cbuffer Blit : register(b1) { float4 rect; float4 opts; };\n"
    "Texture2D src : register(t0);\n"
    "Texture2D lut : register(t1);\n"
    "SamplerState linear_clamp : register(s0);\n"
    "SamplerState nearest_clamp : register(s1);\n" FULL_SCREEN_VS
    "float4 psmain(VsOut i) : SV_Target {\n"
    "    float2 uv = rect.xy + i.uv * rect.zw;\n"
    "    int n = max(int(opts.z), 1);\n"
    "    float2 step = fwidth(uv);\n"
    "    float4 c = 0;\n"
    "    for (int y = 0; y < n; ++y)\n"
    "        for (int x = 0; x < n; ++x)\n"
    "            c += src.SampleLevel(linear_clamp,\n"
    "                                 uv + step * ((float2(x, y) + 0.5) / n) - step / 2, 0);\n"
    "    c /= float(n * n);\n"
    "    c.rgb *= opts.w;\n"
    "    if (opts.x > 0.5) {\n"
    "        c.r = lut.SampleLevel(nearest_clamp, float2(c.r, 0.5), 0).r;\n"
    "        c.g = lut.SampleLevel(nearest_clamp, float2(c.g, 0.5), 0).g;\n"
    "        c.b = lut.SampleLevel(nearest_clamp, float2(c.b, 0.5), 0).b;\n"
    "    }\n"
    "    if (opts.y < 0.5) c.a = 1;\n"
    "    return c;\n"
    "}\n";

}  // namespace

// Binds pipeline and draws a single three-vertex triangle. Every uniform range points at the one
// 256-byte block, and views[i] is sampled through BlitSampler(i). Returns false when there is no
// pipeline, no block, or no rendering could be begun.
bool VulkanBackend::DrawFullScreen(VkPipeline pipeline, const Alloc& block,
                                   const std::array<VkImageView, 4>& views, bool nearest) {
    if (pipeline == VK_NULL_HANDLE || !block) return false;
    EnsureRendering();
    if (!pass.Rendering()) return false;
    // Binding a pipeline outside the pass's tracking leaves its record of bound state wrong. The
    // record is forgotten so the next ordinary draw binds everything again.
    pass.ForgetBoundState();
    vkCmdBindPipeline(frames.Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    Bindings bindings;
    for (Bindings::Range& range : bindings.uniforms) range = {block.buffer, block.offset, 256};
    for (size_t i = 0; i < 4; ++i) {
        bindings.views[i] = views[i];
        bindings.samplers[i] = device.BlitSampler(i);
    }
    // With nearest set, slot 0 takes the sampler of slot 1, which the blit program names
    // nearest_clamp, so src is read without filtering.
    if (nearest) bindings.samplers[0] = device.BlitSampler(1);
    pass.PushRaw(bindings);
    vkCmdDraw(frames.Cmd(), 3, 1, 0, 0);
    return true;
}

// Runs an HLSL program over the whole of output in format, with up to three views and up to 64
// float constants. Returns false when the pipeline, the upload or the draw fails.
bool VulkanBackend::Pass(const std::string& text, const char* entry, VkFormat format,
                         Image& output, int width, int height,
                         const std::array<VkImageView, 3>& views, const float* constants,
                         uint32_t count) {
    // The format seeds the hash of the text, and that hash seeds the hash of entry. The same text
    // under another format or another entry therefore gets a pipeline of its own.
    const uint64_t key = Hash(entry, std::strlen(entry),
                              Hash(text.data(), text.size(), uint64_t(format) * 2));
    FullScreenDesc desc;
    desc.colour_format = format;
    const VkPipeline pipeline = post.FullScreenPipeline(pipeline_cache, key, text, entry, desc);
    if (pipeline == VK_NULL_HANDLE) return false;
    const Alloc block = frames.Upload(256, 256);
    if (!block) return false;
    std::memset(block.host, 0, 256);
    // The block is zeroed, then at most 64 floats (256 bytes) are copied. With count 100 only the
    // first 64 arrive; with count 3 the remaining floats read as zero.
    std::memcpy(block.host, constants, std::min<uint32_t>(count, 64) * sizeof(float));
    // The output image is the colour target and nothing else.
    std::shared_ptr<Image> keep = output.shared_from_this();
    pass.WantOnly(keep, nullptr);
    // Starting the viewport at y = height with a negative height flips y; for 640 by 480 that is y
    // 480 and height -480. A negative size is clamped to 0 for the scissor.
    SetViewportScissor(0, float(height), float(width), -float(height),
                       uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0)));
    const bool drawn =
        DrawFullScreen(pipeline, block, {views[0], views[1], views[2], VK_NULL_HANDLE});
    // The bound targets are forgotten after the draw, so the next draw binds its own targets
    // instead of drawing into output.
    pass.ForgetBoundTargets();
    return drawn;
}

void VulkanBackend::Blit(VkImageView source, const std::array<float, 4>& uv,
                         const BlitOptions& options) {
    FullScreenDesc desc;
    desc.colour_format = options.format;
    desc.samples = options.samples;
    desc.blend_mode = options.blend;
    const VkPipeline pipeline =
        post.FullScreenPipeline(pipeline_cache, BlitKey(options), kBlitHlsl, "psmain", desc);
    if (pipeline == VK_NULL_HANDLE) return;
    const Alloc block = frames.Upload(256, 256);
    if (!block) return;
    // The order follows the blit cbuffer: rect, then opts as look-up, keep alpha, taps, gain. For
    // n taps, n by n samples spread over one pixel step are averaged. With taps 2 the offsets are
    // ±0.25 step on each axis, and 0 or 1 takes a single sample at uv.
    const float constants[8] = {uv[0], uv[1], uv[2], uv[3], options.lut ? 1.0f : 0.0f,
                                options.keep_alpha ? 1.0f : 0.0f, float(options.taps),
                                options.gain};
    std::memset(block.host, 0, 256);
    std::memcpy(block.host, constants, sizeof(constants));
    // The gamma look-up is bound in view 1 on every blit, but the program reads it only when the
    // lut option is on.
    DrawFullScreen(pipeline, block,
                   {source, presenter.GammaLut()->view, VK_NULL_HANDLE, VK_NULL_HANDLE},
                   options.nearest);
}

void VulkanBackend::BlitInto(const std::shared_ptr<Image>& target, VkImageView source,
                             const BlitOptions& options) {
    // Both records are dropped so the blit binds its own target and state, whatever the previous
    // draw left behind.
    pass.ForgetBoundTargets();
    pass.ForgetBoundState();
    pass.WantOnly(target, nullptr);
    SetViewportScissor(0, float(target->height), float(target->width), -float(target->height),
                       target->width, target->height);
    Blit(source, {0, 0, 1, 1}, options);
    // Clearing the wanted targets afterwards leaves nothing from this blit bound for the next
    // draw.
    pass.WantOnly(nullptr, nullptr);
}

std::shared_ptr<Image> VulkanBackend::Shrink(Image& source, VkImageView view, uint32_t width,
                                             uint32_t height, const ShrinkOptions& options) {
    std::shared_ptr<Image> target = options.target;
    if (!target) {
        ImageSpec spec;
        spec.format = VK_FORMAT_B8G8R8A8_UNORM;
        spec.width = width;
        spec.height = height;
        spec.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        target = device.NewImage(spec);
        if (!target) return nullptr;
    }
    // The source must be in shader-read layout before it is sampled. Afterwards the target is
    // moved to transfer-source layout, which its usage allows, so it can be copied out.
    Transition(source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    BlitOptions blit;
    blit.keep_alpha = true;
    blit.taps = options.taps;
    blit.gain = options.gain;
    // Depth formats need not support linear filtering; a depth picture is taken as it is.
    blit.nearest = view != VK_NULL_HANDLE && view == source.depth_view;
    BlitInto(target, view, blit);
    Transition(*target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    return target;
}

}  // namespace gpu
