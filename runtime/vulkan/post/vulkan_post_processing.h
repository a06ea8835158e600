#pragma once
// The post-processing of the frame's 3D picture: which target took the 3D picture this frame
// and the view it was drawn with, how far post-processing got and why it ran, the draw counts
// its trace prints, the intermediate pictures of the occlusion and effect passes (and the
// re-show blur), and the full-screen pipelines those passes draw with. The backend records
// the passes, which need the targets, the pass state and the upload ring besides this state.
// Render thread only.
#include "core/gpu/gpu_state.h"
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gpu {

class VulkanPostProcessing {
public:
    using Retired = std::vector<std::shared_ptr<void>>;
    // Makes an image (the device's NewImage); null when it cannot be made.
    using MakeImage = std::function<std::shared_ptr<Image>(const ImageSpec&)>;
    // One of SMAA's tables as B8G8R8A8 texels, row by row.
    struct SmaaTable {
        std::vector<uint8_t> texels;
        uint32_t width = 0, height = 0;
    };
    // Makes a sampled texture holding SMAA's area (true) or search table; null when it cannot.
    using MakeTable = std::function<std::shared_ptr<Image>(bool area, const SmaaTable& table)>;

    struct SceneView {
        Surface colour, depth;         // the render and depth surfaces of the 3D draw
        float depth_max = 1;           // the depth buffer's maximum
        float viewport[8] = {};        // c[V] (scale x, y, z, w), then c[V+1] (offset)
        float projection[16] = {};     // c[W] to c[W+3], with c[W+3].z stored as -1
    };
    // The frame's draw counts that the trace prints.
    struct PostCounts {
        uint32_t scene_draws = 0;          // 3D draws on the scene target
        uint32_t other_size_draws = 0;     // 3D draws on targets of other sizes
        uint32_t other_address = 0, other_width = 0, other_height = 0;  // the last of them
        uint32_t flat_other = 0;           // 2D draws on other targets
        uint32_t flat_reading = 0;         // 2D draws reading a target
        uint32_t flat_none = 0;            // 2D draws on no target
    };

    // ---- The scene of this frame, as the draw path sees it.
    // The guest address of the target that took the frame's 3D picture (0: none yet).
    uint32_t SceneTarget() const { return scene_target; }
    bool Applied() const { return post_applied; }
    bool OcclusionApplied() const { return occlusion_applied; }
    // The 3D draw's view is known (TrackView found its constants).
    bool ViewKnown() const { return view_known; }
    const SceneView& View() const { return scene_view; }
    // A 3D draw on the target at address, which has the output's size.
    void SceneDraw(uint32_t address);
    // The draw's viewport and projection constants are taken as the scene's view when they
    // look like a perspective 3D draw with depth testing on.
    void TrackView(const State& state);
    // The other draws the trace counts: 2D draws on no target, on a target of the output's
    // size other than the scene's, or reading a target; 3D draws on a target of another size.
    void CountFlatOnNone() { post_counts.flat_none += 1; }
    void CountFlatOther() { post_counts.flat_other += 1; }
    void CountFlatReading() { post_counts.flat_reading += 1; }
    void CountOtherSize(uint32_t address, uint32_t width, uint32_t height);

    // ---- How far post-processing got this frame.
    void MarkOcclusionApplied() { occlusion_applied = true; }
    void MarkApplied() { post_applied = true; }
    // Why post-processing runs (a static string), and how far it got (a static string).
    void SetReason(const char* reason) { post_reason = reason; }
    void SetStatus(const char* status) { post_status = status; }
    // The frame's trace line (XBE_POST_TRACE), written when it differs from the last one.
    // any: some effect is on; the front target's guest address and size; picture: the present
    // count.
    void Trace(bool any, uint32_t front_address, uint32_t front_width, uint32_t front_height,
               uint64_t picture);
    // The end of a presented frame: the scene, counts and reason start over.
    void StartOver();

    // ---- The intermediate pictures, each kept while its format and size stay (a replaced
    // one goes to retired). False when one cannot be made.
    // The occlusion passes': a copy of the colour picture (format, width x height) and two
    // half-size pictures.
    bool EnsureOcclusionImages(VkFormat format, uint32_t width, uint32_t height,
                               uint32_t half_width, uint32_t half_height, Retired& retired,
                               const MakeImage& make);
    // The effects': the copy of the picture, and with smaa SMAA's output, edges and weights.
    bool EnsureEffectImages(VkFormat format, uint32_t width, uint32_t height, bool smaa,
                            Retired& retired, const MakeImage& make);
    // SMAA's area and search tables as textures, made once.
    bool EnsureSmaaTextures(const MakeTable& make);
    // The texels of SMAA's area (true) or search table.
    static SmaaTable SmaaTexels(bool area);
    // The area (true) or search table's texture; null while there is none.
    const std::shared_ptr<Image>& SmaaTexture(bool area) const {
        return area ? smaa_area : smaa_search;
    }
    // The re-show blur's two pictures of width x height (both tried, even when one fails).
    bool EnsureBlurImages(uint32_t width, uint32_t height, Retired& retired,
                          const MakeImage& make);
    // The pictures themselves, for the passes that draw into them or sample them; each only
    // after its Ensure call succeeded.
    Image& AoCopy() { return *ao_copy; }
    Image& AoHalf1() { return *ao_half1; }
    Image& AoHalf2() { return *ao_half2; }
    Image& PostCopy() { return *post_copy; }
    Image& SmaaOutput() { return *smaa_output; }
    Image& SmaaEdges() { return *smaa_edges; }
    Image& SmaaWeights() { return *smaa_weights; }
    Image& SmaaArea() { return *smaa_area; }
    Image& SmaaSearch() { return *smaa_search; }
    Image& BlurH() { return *blur_h; }
    Image& BlurV() { return *blur_v; }

    // ---- The full-screen pipelines, one per program text, entry and output description:
    // compiled through cache on first use. Null when the program does not compile or the
    // pipeline cannot be made (tried again next time).
    VkPipeline FullScreenPipeline(VulkanPipelineCache& cache, uint64_t key, std::string_view text,
                                  const char* entry, const FullScreenDesc& desc);

    // ---- The backend's end, in its teardown's order.
    void ReleaseBlur();
    void ReleaseImages();
    void DestroyPipelines(VkDevice device);

private:
    friend class VulkanBackendProbe;

    static bool EnsurePostImage(std::shared_ptr<Image>& image, VkFormat format, uint32_t width,
                                uint32_t height, Retired& retired, const MakeImage& make);

    uint32_t scene_target = 0;
    bool post_applied = false, occlusion_applied = false, view_known = false;
    SceneView scene_view;
    PostCounts post_counts;
    const char* post_reason = nullptr;  // why post-processing ran this frame
    const char* post_status = nullptr;  // how far it got
    std::shared_ptr<Image> ao_copy, ao_half1, ao_half2;
    std::shared_ptr<Image> post_copy, smaa_output, smaa_edges, smaa_weights;
    std::shared_ptr<Image> smaa_area, smaa_search;
    std::shared_ptr<Image> blur_h, blur_v;
    std::string post_trace_last;
    std::unordered_map<uint64_t, VkPipeline> fullscreen_pipelines;
};

}  // namespace gpu
