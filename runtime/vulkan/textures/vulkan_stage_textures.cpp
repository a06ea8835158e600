// What the four texture stages of a draw sample: render targets read directly or through
// their feedback copy, depth buffers read as colour bytes, or guest textures decoded into
// images of the texture cache that follow guest memory once per frame.
#include "runtime/vulkan/textures/vulkan_texture_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/programs/constants.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/textures/stage_textures.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

#include <algorithm>

namespace gpu {

namespace {
constexpr uint32_t kTextureFilter = 0x1B1C;  // stage 0's texture filter method
}  // namespace

bool VulkanBackend::KeptStageTextures(const State& state, const StageTextureMemo::Inputs& inputs,
                                      DrawTextures& textures) {
    const DrawTextures* kept = stage_texture_memo.Find(inputs, state);
    if (kept == nullptr) return false;
    textures = *kept;
    textures.sampled = SampledStages(state);
    return true;
}

bool VulkanBackend::BindStageTexturesOnBoundTargets(const State& state, DrawTextures& textures) {
    // Kept textures are all guest textures, resolved without a look at the target cache: the
    // targets bound stay as they are.
    StageTextureMemo::Inputs inputs;
    const bool readable = StageTextureMemo::Read(state, CacheCounts(), inputs);
    if (readable && KeptStageTextures(state, inputs, textures)) return true;
    return ResolveStageTextures(state, textures, false, readable ? &inputs : nullptr);
}

bool VulkanBackend::BindStageTexturesAndTargets(const State& state, DrawTextures& textures,
                                                bool screen_copy) {
    // The previous bind's textures, when nothing they were resolved from changed.
    StageTextureMemo::Inputs inputs;
    const bool readable = !screen_copy && StageTextureMemo::Read(state, CacheCounts(), inputs);
    if (readable && KeptStageTextures(state, inputs, textures)) return BindTargetsAgain(state);
    return ResolveStageTextures(state, textures, screen_copy, readable ? &inputs : nullptr);
}

bool VulkanBackend::ResolveStageTextures(const State& state, DrawTextures& textures,
                                         bool screen_copy, const StageTextureMemo::Inputs* read) {
    Target* const entry_colour = pass.BoundColour();
    Target* const entry_depth = pass.BoundDepth();
    textures = DrawTextures{};
    textures.sampled = SampledStages(state);
    uint64_t output = 0;
    for (int s = 0; s < 4; ++s) {
        TextureDesc desc;
        if (state.textures[s] != 0) textures.named |= uint8_t(1u << s);
        if (state.textures[s] == 0 || !Describe(state.textures[s], desc)) continue;
        textures.stage[s].kind = uint8_t(TextureKind(desc));
        textures.stage[s].desc_last = desc.linear;
        LinearCoordinateScale(desc, textures.coordinate_scale[s]);
        if (BindStageTarget(state, s, desc, entry_colour, entry_depth, output, textures))
            continue;
        if (BindDepthBytes(s, desc, output, textures)) continue;
        BindGuestTexture(state, s, desc, textures);
    }
    // A stage above may have let the entry's target go (its memory read as another texture).
    const bool entry_alive = target_cache.Holds(entry_colour);
    if (screen_copy && entry_alive && !entry_colour->depth) {
        if (!entry_colour->feedback || entry_colour->feedback_draw != recorder.DrawCount()) {
            if (Feedback(*entry_colour) != nullptr)
                entry_colour->feedback_draw = recorder.DrawCount();
        }
        if (entry_colour->feedback) textures.screen_copy = entry_colour->feedback->view;
    }
    if (read != nullptr) StageTextureMemo::NoteHeaders(*read, state, textures);
    // Kept only when resolving changed neither cache: a later bind finds them as they are.
    const StageTextureMemo::Caches after = CacheCounts();
    if (read != nullptr && after.texture_changes == read->texture_changes &&
        after.target_changes == read->target_changes && after.target_count == read->target_count)
        stage_texture_memo.Keep(*read, state, textures);
    else
        stage_texture_memo.Drop();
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
    const VkFormat format = vktex::UploadFormat(info, signed_mask, device.DepthCopyFormat());
    const vktex::TexKey key{vktex::TextureKey(desc.data, palette.key), signed_mask};
    const uint64_t presents = presenter.Presents();
    Tex* tex = texture_cache.CheckedThisFrame(key, desc, format, presents + 1, palette.key);
    if (tex == nullptr) {
        // Guest data decides the texture's extent: nothing is read or decoded unless every byte
        // of it is committed guest memory (a texture past the 4 GiB space counts as not
        // committed).
        if (!mem::IsCommitted(desc.data, total)) return;
        bool existed = false;
        std::vector<std::shared_ptr<void>> retired;
        tex = &texture_cache.EntryFor(key, desc, format, retired, existed);
        frames.Retire(std::move(retired));
        if (!existed) {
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
            tex->image = device.NewImage(spec);
            if (!tex->image) {
                texture_cache.Forget(key);
                return;
            }
        }
        TexContents fresh;
        if (texture_cache.Refresh(*tex, desc, total, palette.key, existed, presents, fresh) &&
            UploadTex(*tex, kernel::g_base + desc.data, total,
                      palette.key != 0 ? palette.colours : nullptr, signed_mask))
            texture_cache.Recorded(key, *tex, fresh);
    }
    textures.views[s] = tex->image->view;
    textures.images[s] = tex->image.get();
    textures.levels[s] = desc.levels;
    if (info.depth) textures.stage[s].depth_compare = vktex::DepthCompare(desc.format);
    textures.stage[s].signed_mask = signed_mask;
}

}  // namespace gpu
