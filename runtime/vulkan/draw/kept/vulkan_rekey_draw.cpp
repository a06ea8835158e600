// A draw whose changes since the kept draw reached only the pipeline key (blend, depth, stencil,
// cull, colour mask...): the kept draw's shaders, textures, constants and bindings are still
// right, so only the key is made again from its shaders and targets, its pipeline found or made,
// and the draw goes on as a kept one with that pipeline. What only the slow path does (a shading
// row's depth pass or shells, the surface-depth test's extra pass, a pipeline that cannot be
// made) sends the draw there.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/draw_facts.h"

namespace gpu {

void VulkanBackend::ChangedWords(const StateChanges& changes) { recorder.ChangedWords(changes); }

bool VulkanBackend::RekeyDraw(const State& state, uint32_t first, uint32_t count,
                              const uint8_t* indices) {
    const VulkanDrawRecorder::KeptDraw& kept_draw = recorder.Kept();
    if (kept_draw.shaders.shading_row != 0) return false;
    // The key holds the bound targets: they must be the kept draw's, as the fast path checks.
    Target* const colour = pass.BoundColour();
    if (colour != kept_draw.colour || pass.BoundDepth() != kept_draw.depth ||
        pass.BoundMultisampled() != kept_draw.multisampled)
        return false;
    KeyTargets targets;
    targets.colour = colour != nullptr;
    targets.colour_format =
        colour != nullptr ? VkFormat(colour->colour_format) : VK_FORMAT_UNDEFINED;
    targets.depth = kept_draw.depth != nullptr;
    targets.multisampled = kept_draw.multisampled;
    PsoKey key;
    pipeline_cache.BuildPipelineKey(state, recorder.Assembly(), kept_draw.shaders.vertex_source,
                                    kept_draw.shaders.pixel_source, targets, settings.Samples(),
                                    key);
    const bool surface_candidate =
        key.blend_enable != 0 && key.depth_test != 0 && key.depth_write == 0;
    if (surface_candidate && SurfaceDepth(state, first, count, indices)) return false;
    const VkPipeline pipeline = pipeline_cache.EnsurePipeline(key, kept_draw.shaders);
    if (pipeline == VK_NULL_HANDLE) return false;
    recorder.Rekey(pipeline, surface_candidate);
    // Drawn alone, as a slow draw is: a run of one costs more than a draw.
    if (!FastDraw(state, count, false)) return false;
    recorder.CountRekeyed();
    return true;
}

}  // namespace gpu
