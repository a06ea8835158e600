// Depth and stencil carried between images through full-screen draws, because depth cannot be
// resolved or blitted: the depth values written as fragment depth, then the stencil one bit at
// a time (each bit's pipeline writes only that bit, where the source has it set). Used between
// a target's single- and multisample images, between a target's images at two render scales
// (each pixel takes its nearest source pixel), and for the game's copies of one depth buffer
// into another.
#include "runtime/vulkan/post/vulkan_fullscreen_vs.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/textures/textures.h"

#include <cstring>
#include <string>

namespace gpu {

namespace {

// The source's depth and stencil at the pixel (sample 0 of a multisampled source); bit.yz is
// the source's size over the destination's, so that images of two sizes map onto each other.
const char kDepthStencilCopyHlsl[] =
    "#ifdef MS\n"
    "Texture2DMS<float> depth_src : register(t0);\n"
    "Texture2DMS<uint> stencil_src : register(t1);\n"
    "#define LOAD(t, p) t.Load(p, 0)\n"
    "#else\n"
    "Texture2D<float> depth_src : register(t0);\n"
    "Texture2D<uint> stencil_src : register(t1);\n"
    "#define LOAD(t, p) t.Load(int3(p, 0))\n"
    "#endif\n"
    "cbuffer Bit : register(b1) { float4 bit; };\n" FULL_SCREEN_VS
    "float depth(VsOut i) : SV_Depth { return LOAD(depth_src, int2(i.pos.xy * bit.yz)); }\n"
    "void stencilbit(VsOut i) {\n"
    "    if (((LOAD(stencil_src, int2(i.pos.xy * bit.yz)) >> uint(bit.x)) & 1u) == 0) discard;\n"
    "}\n";

// The source depth at the full-screen coordinate, through the passes' nearest sampler.
const char kDepthCopyHlsl[] =
    "Texture2D<float> src : register(t0);\n"
    "SamplerState nearest_clamp : register(s1);\n" FULL_SCREEN_VS
    "float psmain(VsOut i) : SV_Depth { return src.SampleLevel(nearest_clamp, i.uv, 0); }\n";

constexpr uint64_t kDepthCopyKey = 0xD0;  // below every key of the depth-stencil copies

}  // namespace

VkPipeline VulkanBackend::EnsureDepthStencilCopyPipeline(bool multisampled, uint32_t count,
                                                         int bit) {
    const uint64_t seed = uint64_t(bit + 1) << 8 | (uint64_t(multisampled) + 2ull * count);
    const uint64_t key = Hash(kDepthStencilCopyHlsl, sizeof kDepthStencilCopyHlsl - 1, seed);
    const VkPipeline found = target_cache.CopyPipeline(key);
    if (found != VK_NULL_HANDLE) return found;
    const std::string text = std::string(multisampled ? "#define MS 1\n" : "") +
                             kDepthStencilCopyHlsl;
    uint64_t vs_hash = 0, ps_hash = 0;
    const std::vector<uint32_t>* vs = pipeline_cache.Compile(text, "vs", "vs_5_0", vs_hash);
    const std::vector<uint32_t>* ps =
        pipeline_cache.Compile(text, bit < 0 ? "depth" : "stencilbit", "ps_5_0", ps_hash);
    if (vs == nullptr || ps == nullptr) return VK_NULL_HANDLE;
    FullScreenDesc desc;
    desc.has_depth = 1;
    desc.samples = count;
    desc.depth_stencil_mode = bit < 0 ? 1 : 2;
    desc.stencil_bit = uint8_t(bit < 0 ? 0 : bit);
    const VkPipeline pipeline = pipeline_cache.CreateFullScreenPipeline(*vs, *ps, desc);
    // A pipeline that could not be made is tried again at the next copy.
    if (pipeline != VK_NULL_HANDLE) target_cache.KeepCopyPipeline(key, pipeline);
    return pipeline;
}

VkPipeline VulkanBackend::EnsureDepthCopyPipeline() {
    const VkPipeline found = target_cache.CopyPipeline(kDepthCopyKey);
    if (found != VK_NULL_HANDLE) return found;
    uint64_t vs_hash = 0, ps_hash = 0;
    const std::vector<uint32_t>* vs =
        pipeline_cache.Compile(kDepthCopyHlsl, "vs", "vs_5_0", vs_hash);
    const std::vector<uint32_t>* ps =
        pipeline_cache.Compile(kDepthCopyHlsl, "psmain", "ps_5_0", ps_hash);
    if (vs == nullptr || ps == nullptr) return VK_NULL_HANDLE;
    FullScreenDesc desc;
    desc.has_depth = 1;
    desc.depth_stencil_mode = 1;
    const VkPipeline pipeline = pipeline_cache.CreateFullScreenPipeline(*vs, *ps, desc);
    if (pipeline != VK_NULL_HANDLE) target_cache.KeepCopyPipeline(kDepthCopyKey, pipeline);
    return pipeline;
}

void VulkanBackend::CopyDepthStencil(Image& source, bool multisampled, Image& destination,
                                     uint32_t count) {
    const VkPipeline depth = EnsureDepthStencilCopyPipeline(multisampled, count, -1);
    if (depth == VK_NULL_HANDLE) return;
    FlushRun();
    Transition(source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    pass.WantOnly(nullptr, destination.shared_from_this());
    pass.ForgetBoundState();
    SetViewportScissor(0, float(destination.height), float(destination.width),
                       -float(destination.height), destination.width, destination.height);
    EnsureRendering();
    if (!pass.Rendering()) return;
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    const VkClearRect whole{{{0, 0}, {destination.width, destination.height}}, 0, 1};
    vkCmdClearAttachments(frames.Cmd(), 1, &clear, 1, &whole);
    const std::array<VkImageView, 4> views{source.depth_view, source.stencil_view,
                                           VK_NULL_HANDLE, VK_NULL_HANDLE};
    const float scale_x = float(source.width) / float(destination.width);
    const float scale_y = float(source.height) / float(destination.height);
    const auto constants = [&](float bit) {
        const Alloc block = frames.Upload(256, 256);
        if (block) {
            const float values[3] = {bit, scale_x, scale_y};
            std::memset(block.host, 0, 256);
            std::memcpy(block.host, values, sizeof values);
        }
        return block;
    };
    DrawFullScreen(depth, constants(0), views);
    vkCmdSetStencilReference(frames.Cmd(), VK_STENCIL_FACE_FRONT_AND_BACK, 255);
    for (int bit = 0; bit < 8; ++bit) {
        const VkPipeline pipeline = EnsureDepthStencilCopyPipeline(multisampled, count, bit);
        if (pipeline == VK_NULL_HANDLE) break;
        DrawFullScreen(pipeline, constants(float(bit)), views);
    }
    pass.ForgetBoundTargets();
}

void VulkanBackend::DrawDepthCopy(Target& source, Target& destination, VkPipeline pipeline) {
    if (frame_capture.Running())
        frame_capture.CaptureLine("%04u depth copy %08X to %08X\n", frame_capture.NextStep(),
                                  source.address, destination.address);
    ResolveSamples(source);
    if (destination.multisample) {
        destination.samples_newer = false;
        destination.single_newer = true;
    }
    FlushRun();
    Transition(*source.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    pass.WantOnly(nullptr, destination.image);
    pass.ForgetBoundState();
    pass.ForgetBoundTargets();
    SetViewportScissor(0, float(destination.host_height), float(destination.host_width),
                       -float(destination.host_height), destination.host_width,
                       destination.host_height);
    const Alloc block = frames.Upload(256, 256);
    if (block) std::memset(block.host, 0, 256);
    DrawFullScreen(pipeline, block,
                   {source.image->depth_view, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE});
    destination.drawn = true;
}

VulkanBackend::DepthCopy VulkanBackend::FindDepthCopy(const State& state, uint64_t output) {
    if (state.render_target.header == 0 || state.textures[0] == 0) return {};
    // A draw found not to be a copy with the same surfaces, header words and targets is not one.
    DepthCopyMemo::Inputs inputs;
    inputs.render_target = state.render_target;
    inputs.texture = state.textures[0];
    inputs.output = output;
    inputs.target_changes = target_cache.Changes();
    inputs.target_count = target_cache.Count();
    const bool readable = StageTextureMemo::ReadHeaderWords(inputs.texture, inputs.texture_words);
    if (readable && depth_copy_memo.NoCopy(inputs)) return {};
    const auto no_copy = [&] {
        if (readable) depth_copy_memo.KeepNoCopy(inputs);
        return DepthCopy{};
    };
    TextureDesc desc;
    if (!Describe(state.textures[0], desc) || Format(desc.format).depth || desc.cube ||
        desc.depth != 1)
        return no_copy();
    const TargetSlot destination = target_cache.FindTargetSlot(state.render_target, true);
    const uint64_t source_key = vktarget::Key(desc.data, true, desc.width, desc.height,
                                              uint32_t(output), uint32_t(output >> 32));
    Target* source = target_cache.Find(source_key);
    if (destination.entry == nullptr || source == nullptr || source_key == destination.key)
        return no_copy();
    return {source, destination.entry};
}

bool VulkanBackend::DepthCopyInstead(const State& state, uint64_t output) {
    const DepthCopy copy = FindDepthCopy(state, output);
    if (copy.source == nullptr) return false;
    const VkPipeline pipeline = EnsureDepthCopyPipeline();
    if (pipeline == VK_NULL_HANDLE) return false;
    DrawDepthCopy(*copy.source, *copy.destination, pipeline);
    CountedSkip(state, "depth copy");
    return true;
}

}  // namespace gpu
