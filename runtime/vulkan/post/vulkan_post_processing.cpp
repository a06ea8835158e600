// The post-processing state: the frame's scene and view, the trace, the intermediate pictures
// and the full-screen pipelines.
#include "runtime/vulkan/post/vulkan_post_processing.h"

#include "core/app/settings.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/hlsl/smaa.h"
#include "core/logx/logx.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gpu {

namespace {

// The index into state.render_states that TrackView checks; a zero there keeps the draw from being
// taken as the scene's view.
constexpr uint32_t kRenderDepthEnable = 143;

// At most this many trace lines over the whole run: g_trace_lines counts across frames and
// StartOver does not reset it.
constexpr uint32_t kTraceLines = 400;
std::atomic<uint32_t> g_trace_lines{0};

// Read once, on the first call; the variable only has to exist, and its value is not looked at.
bool PostTrace() {
    static const bool on = std::getenv("XBE_POST_TRACE") != nullptr;
    return on;
}

}  // namespace

// When several targets take 3D draws in one frame, the last address wins; scene_draws counts
// draws, not targets.
void VulkanPostProcessing::SceneDraw(uint32_t address) {
    scene_target = address;
    post_counts.scene_draws += 1;
}

void VulkanPostProcessing::TrackView(const State& state) {
    const int32_t v = g_view_constants.viewport_scale, w = g_view_constants.projection;
    // v and w index state.vertex_constants and must leave room for their rows below 192: v takes
    // rows v and v+1, w takes w to w+3, so w = 189 is refused (189 + 3 = 192).
    if (v < 0 || v + 1 >= 192 || w < 0 || w + 3 >= 192) return;
    // Only draws with bit 0 of the vertex shader handle set and a non-zero depth-enable state are
    // considered.
    if ((state.vertex_shader_handle & 1) == 0 || state.render_states[kRenderDepthEnable] == 0)
        return;
    const auto& c = state.vertex_constants;
    // Accepted as a perspective projection only with non-zero x and y scales and row 2's fourth
    // value, and a last row of exactly (0, 0, -1, 0); memcmp compares bytes, so -0.0 in place of 0
    // fails.
    const float last_row[4] = {0, 0, -1, 0};
    if (c[w][0] == 0 || c[w + 1][1] == 0 || c[w + 2][3] == 0 ||
        std::memcmp(c[w + 3], last_row, sizeof last_row) != 0)
        return;
    // The occlusion program's ViewPos divides by the viewport's x and y scales, and the z scale
    // enters both depth terms of OcclusionConstants.
    if (c[v][0] == 0 || c[v][1] == 0 || c[v][2] == 0) return;
    std::memcpy(scene_view.viewport, c[v], 16);
    std::memcpy(scene_view.viewport + 4, c[v + 1], 16);
    // Four rows of four floats; OcclusionConstants reads p[0], p[2], p[3], p[5] to p[7], p[10] and
    // p[11].
    std::memcpy(scene_view.projection, c[w], 64);
    scene_view.projection[14] = -1.0f;
    scene_view.colour = state.render_target;
    scene_view.depth = state.depth_target;
    scene_view.depth_max = state.depth_max;
    // Stays true until StartOver; a later matching draw in the same frame replaces the view.
    view_known = true;
}

// Only the last of the other-sized 3D draws is kept for the trace.
void VulkanPostProcessing::CountOtherSize(uint32_t address, uint32_t width, uint32_t height) {
    post_counts.other_size_draws += 1;
    post_counts.other_address = address;
    post_counts.other_width = width;
    post_counts.other_height = height;
}

// The description takes the first case that holds: effects off, applied with its reason, 3D
// without 2D after it, else no 3D at all. With any set, no reason, scene_target 0 and a 1280x720
// output (width in the low 32 bits of app::Output, height in the high), the line reads "not
// applied: no 3D on a 1280x720 target".
void VulkanPostProcessing::Trace(bool any, uint32_t front_address, uint32_t front_width,
                                 uint32_t front_height, uint64_t picture) {
    if (!PostTrace()) return;
    char description[160];
    if (!any)
        std::snprintf(description, sizeof(description), "effects off");
    else if (post_reason != nullptr)
        std::snprintf(description, sizeof(description), "applied %s, %s", post_reason,
                      post_status != nullptr ? post_status : "?");
    else if (scene_target != 0)
        std::snprintf(description, sizeof(description),
                      "not applied: 3D there, no 2D after it there");
    else  // 3D is looked for on targets of the output's size
        std::snprintf(description, sizeof(description), "not applied: no 3D on a %ux%u target",
                      uint32_t(app::Output()), uint32_t(app::Output() >> 32));
    char line[200];
    std::snprintf(line, sizeof(line), "%s 3D on the front %d", description,
                  scene_target == front_address ? 1 : 0);
    // Written only when the line differs from the last one written, so a steady frame logs once;
    // the counter is only advanced then, and once it passes kTraceLines post_trace_last no longer
    // changes.
    if (post_trace_last != line && g_trace_lines.fetch_add(1) < kTraceLines) {
        post_trace_last = line;
        const PostCounts& c = post_counts;
        logx::Write(4,
                    "post: picture %llu, %s; front %08X %ux%u; 3D draws %u on %08X, %u on "
                    "other sizes (last %08X %ux%u); 2D draws %u on other targets, %u "
                    "reading a target, %u on none",
                    (unsigned long long)picture, line, front_address, front_width,
                    front_height, c.scene_draws, scene_target, c.other_size_draws,
                    c.other_address, c.other_width, c.other_height, c.flat_other,
                    c.flat_reading, c.flat_none);
    }
}

// post_status, the last trace line, the images and the pipelines carry over to the next frame;
// clearing view_known is what keeps this frame's scene_view from being used by the next.
void VulkanPostProcessing::StartOver() {
    scene_target = 0;
    post_applied = occlusion_applied = view_known = false;
    post_reason = nullptr;
    post_counts = PostCounts{};
}

// Reuses image while format and size match; otherwise the old one moves into retired for the
// caller to release later, and a new one is made. A failed make leaves image null, so the next
// call tries again.
bool VulkanPostProcessing::EnsurePostImage(std::shared_ptr<Image>& image, VkFormat format,
                                           uint32_t width, uint32_t height, Retired& retired,
                                           const MakeImage& make) {
    if (image && image->format == format && image->width == width && image->height == height)
        return true;
    if (image) retired.push_back(std::move(image));
    ImageSpec spec;
    spec.format = format;
    spec.width = width;
    spec.height = height;
    // Transfer source too, so that a capture or a test can read an intermediate picture.
    spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    image = make(spec);
    return image != nullptr;
}

// Short-circuits: when the copy fails the half images are not tried. The half images are B8G8R8A8
// whatever the colour's format, as they hold only the occlusion value.
bool VulkanPostProcessing::EnsureOcclusionImages(VkFormat format, uint32_t width,
                                                 uint32_t height, uint32_t half_width,
                                                 uint32_t half_height, Retired& retired,
                                                 const MakeImage& make) {
    return EnsurePostImage(ao_copy, format, width, height, retired, make) &&
           EnsurePostImage(ao_half1, VK_FORMAT_B8G8R8A8_UNORM, half_width, half_height, retired,
                           make) &&
           EnsurePostImage(ao_half2, VK_FORMAT_B8G8R8A8_UNORM, half_width, half_height, retired,
                           make);
}

// Without smaa only the copy is made; the three SMAA images share the picture's format and size.
bool VulkanPostProcessing::EnsureEffectImages(VkFormat format, uint32_t width, uint32_t height,
                                              bool smaa, Retired& retired,
                                              const MakeImage& make) {
    if (!EnsurePostImage(post_copy, format, width, height, retired, make)) return false;
    return !smaa || (EnsurePostImage(smaa_output, format, width, height, retired, make) &&
                     EnsurePostImage(smaa_edges, format, width, height, retired, make) &&
                     EnsurePostImage(smaa_weights, format, width, height, retired, make));
}

// For the area table, texel i reads bytes 2i and 2i+1: bytes (10, 200) become B8G8R8A8 bytes (0,
// 200, 10, 255), so red = 10 and green = 200; the search table's single byte goes to red.
VulkanPostProcessing::SmaaTable VulkanPostProcessing::SmaaTexels(bool area) {
    // Each table texel becomes a B8G8R8A8 texel: red the first byte, green the second (area)
    // or 0 (search).
    const uint8_t* table = area ? kSmaaArea : kSmaaSearch;
    const uint32_t bytes_per_texel = area ? 2 : 1;
    SmaaTable out;
    out.width = area ? kSmaaAreaWidth : kSmaaSearchWidth;
    out.height = area ? kSmaaAreaHeight : kSmaaSearchHeight;
    const size_t count = size_t(out.width) * out.height;
    out.texels.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        out.texels[i * 4 + 0] = 0;
        out.texels[i * 4 + 1] = bytes_per_texel == 2 ? table[i * 2 + 1] : 0;
        out.texels[i * 4 + 2] = table[i * bytes_per_texel];
        out.texels[i * 4 + 3] = 255;
    }
    return out;
}

// Each texture is made only while its pointer is null, so a failed one is retried on the next call
// and a made one is kept until ReleaseImages.
bool VulkanPostProcessing::EnsureSmaaTextures(const MakeTable& make) {
    if (!smaa_area) smaa_area = make(true, SmaaTexels(true));
    if (!smaa_search) smaa_search = make(false, SmaaTexels(false));
    return smaa_area && smaa_search;
}

// Unlike EnsurePostImage the format is fixed, so only the size is compared, and the images get no
// transfer usage.
bool VulkanPostProcessing::EnsureBlurImages(uint32_t width, uint32_t height, Retired& retired,
                                            const MakeImage& make) {
    bool ready = true;
    for (std::shared_ptr<Image>* blur : {&blur_h, &blur_v}) {
        if (*blur && (*blur)->width == width && (*blur)->height == height) continue;
        if (*blur) retired.push_back(std::move(*blur));
        ImageSpec spec;
        spec.format = VK_FORMAT_B8G8R8A8_UNORM;
        spec.width = width;
        spec.height = height;
        spec.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        *blur = make(spec);
        // Both images are attempted, because ready is combined only after each make.
        ready = ready && *blur != nullptr;
    }
    return ready;
}

// The key alone picks the pipeline: text, entry and desc are not compared with a cached one.
// operator[] inserts a null entry for a new key, so a failed compile stays null and is compiled
// again on the next call.
VkPipeline VulkanPostProcessing::FullScreenPipeline(VulkanPipelineCache& cache, uint64_t key,
                                                    std::string_view text, const char* entry,
                                                    const FullScreenDesc& desc) {
    VkPipeline& pipeline = fullscreen_pipelines[key];
    if (pipeline != VK_NULL_HANDLE) return pipeline;
    const std::string program(text);
    uint64_t vs_hash = 0, ps_hash = 0;
    // The vertex entry vs comes from FULL_SCREEN_VS, which every pass text carries.
    const std::vector<uint32_t>* vs = cache.Compile(program, "vs", "vs_5_0", vs_hash);
    const std::vector<uint32_t>* ps = cache.Compile(program, entry, "ps_5_0", ps_hash);
    if (vs == nullptr || ps == nullptr) return VK_NULL_HANDLE;
    pipeline = cache.CreateFullScreenPipeline(*vs, *ps, desc);
    return pipeline;
}

void VulkanPostProcessing::ReleaseBlur() {
    blur_h.reset();
    blur_v.reset();
}

// Only drops this object's references; any image also held in a retired list lives until that list
// goes.
void VulkanPostProcessing::ReleaseImages() {
    for (std::shared_ptr<Image>* image :
         {&ao_copy, &ao_half1, &ao_half2, &post_copy, &smaa_output, &smaa_edges, &smaa_weights,
          &smaa_area, &smaa_search})
        image->reset();
}

// The pipelines are owned here and destroyed with the device; clearing the map lets a later
// FullScreenPipeline build them anew.
void VulkanPostProcessing::DestroyPipelines(VkDevice device) {
    for (const auto& [key, pipeline] : fullscreen_pipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    fullscreen_pipelines.clear();
}

}  // namespace gpu
