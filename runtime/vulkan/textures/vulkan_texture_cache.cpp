// What the four texture stages of a draw sample: render targets read directly or through
// their feedback copy, depth buffers read as colour bytes, or guest textures decoded into
// cached images that follow guest memory once per frame; and the cache's eviction at present.
#include "runtime/vulkan/textures/vulkan_texture_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/textures/stage_textures.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

#include <algorithm>

namespace gpu {

namespace {
constexpr uint32_t kTextureFilter = 0x1B1C;  // stage 0's texture filter method
constexpr uint64_t kEvictEvery = 60;   // presents between looks at the cache
constexpr uint64_t kIdlePresents = 600;
}  // namespace

bool VulkanBackend::BindStageTexturesAndTargets(const State& state, DrawTextures& textures,
                                                bool screen_copy) {
    Target* const entry_colour = bound_colour;
    Target* const entry_depth = bound_depth;
    textures = DrawTextures{};
    textures.sampled = SampledStages(state);
    uint64_t output = 0;
    for (int s = 0; s < 4; ++s) {
        TextureDesc desc;
        if (state.textures[s] == 0 || !Describe(state.textures[s], desc)) continue;
        textures.stage[s].kind = uint8_t(TextureKind(desc));
        textures.stage[s].desc_last = desc.linear;
        if (BindStageTarget(state, s, desc, entry_colour, entry_depth, output, textures))
            continue;
        if (BindDepthBytes(s, desc, output, textures)) continue;
        BindGuestTexture(state, s, desc, textures);
    }
    // A stage above may have let the entry's target go (its memory read as another texture).
    bool entry_alive = false;
    for (const auto& [key, t] : targets) entry_alive = entry_alive || &t == entry_colour;
    if (screen_copy && entry_alive && !entry_colour->depth) {
        if (!entry_colour->feedback || entry_colour->feedback_draw != draw_count) {
            if (Feedback(*entry_colour) != nullptr) entry_colour->feedback_draw = draw_count;
        }
        if (entry_colour->feedback) textures.screen_copy = entry_colour->feedback->view;
    }
    return BindTargets(state);
}

void VulkanBackend::BindGuestTexture(const State& state, int s, const TextureDesc& desc,
                                     DrawTextures& textures) {
    const uint32_t total = TotalSize(desc);
    if (total == 0) return;
    const FormatInfo info = Format(desc.format);
    StagePalette palette;
    ReadStagePalette(state, s, desc, palette);
    const uint8_t signed_mask = OffsetSigned(
        desc.format, state.methods[(kTextureFilter + uint32_t(s) * method::kTextureStride) / 4],
        state.texture_states[s][10]);
    const VkFormat format = vktex::UploadFormat(info, signed_mask, depth_copy_format);
    const uint64_t key = vktex::TextureKey(desc.data, palette.key);
    const uint64_t now = presents + 1;
    // Checked already in this frame: used as it is, without touching its memory.
    const auto cached = texture_cache.find(key);
    const bool fresh = cached != texture_cache.end() && cached->second.image != nullptr &&
                       vktex::SameShape(cached->second.desc, desc) &&
                       cached->second.image->format == format && cached->second.stamp == now &&
                       cached->second.palette_key == palette.key &&
                       cached->second.signed_mask == signed_mask;
    // Guest data decides the texture's extent: nothing is read or decoded unless every byte
    // of it is committed guest memory (a texture past the 4 GiB space counts as not committed).
    if (!fresh && !mem::IsCommitted(desc.data, total)) return;
    auto [at, inserted] = texture_cache.try_emplace(key);
    Tex& tex = at->second;
    bool existed = !inserted && tex.image != nullptr && vktex::SameShape(tex.desc, desc);
    if (existed && tex.image->format != format) existed = false;  // signed blocks now decoded
    if (!existed) {
        if (tex.image) Slot().retired.push_back(std::move(tex.image));
        tex = Tex{};
        tex.desc = desc;
        tex.levels = desc.levels;
        ImageSpec spec;
        spec.format = format;
        spec.width = desc.width;
        spec.height = desc.height;
        spec.depth = std::max<uint32_t>(desc.depth, 1);
        spec.levels = desc.levels;
        spec.layers = desc.cube ? 6 : 1;
        spec.view_type = desc.cube         ? VK_IMAGE_VIEW_TYPE_CUBE
                         : desc.depth > 1  ? VK_IMAGE_VIEW_TYPE_3D
                                           : VK_IMAGE_VIEW_TYPE_2D;
        spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        tex.image = NewImage(spec);
        if (!tex.image) {
            texture_cache.erase(at);
            return;
        }
    }
    if (!fresh) {
        const bool seen_last_frame = tex.stamp == presents && presents != 0;
        tex.stamp = now;
        tex.palette_key = palette.key;
        const uint64_t epoch = DirtyEpoch(desc.data) ^ palette.key;
        const uint8_t* texels = kernel::g_base + desc.data;
        const uint64_t signature = MemSig(desc.data, total) ^ epoch;
        uint64_t content = 0;
        const bool large = total > vktex::kHashAbove;
        if (large && existed && !seen_last_frame) content = Hash(texels, total, kHashSeed) ^ epoch;
        const bool current = existed && signature == tex.signature &&
                             (content == 0 || content == tex.content) &&
                             signed_mask == tex.signed_mask;
        if (!current) {
            tex.signature = signature;
            if (large && content == 0) content = Hash(texels, total, kHashSeed) ^ epoch;
            tex.content = large ? content : 0;
            tex.signed_mask = signed_mask;
            UploadTex(tex, texels, total, palette.key != 0 ? palette.colours : nullptr);
        }
    }
    textures.views[s] = tex.image->view;
    textures.images[s] = tex.image.get();
    textures.levels[s] = desc.levels;
    if (info.depth) textures.stage[s].depth_compare = vktex::DepthCompare(desc.format);
    textures.stage[s].signed_mask = signed_mask;
}

void VulkanBackend::EvictTextures() {
    if (presents % kEvictEvery != 0 || texture_cache.size() <= kTextureLimit) return;
    for (auto it = texture_cache.begin(); it != texture_cache.end();) {
        if (it->second.stamp + kIdlePresents < presents) {
            if (it->second.image) Slot().retired.push_back(std::move(it->second.image));
            it = texture_cache.erase(it);
        } else {
            ++it;
        }
    }
}

void VulkanBackend::DropTextureCaches() {
    texture_cache.clear();
    for (const auto& [hash, sampler] : samplers) {
        if (sampler != VK_NULL_HANDLE) vkDestroySampler(device, sampler, nullptr);
    }
    samplers.clear();
    recent_samplers = {};
    for (const auto& [key, pipeline] : copy_pipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    copy_pipelines.clear();
}

}  // namespace gpu
