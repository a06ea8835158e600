// The picture a present shows: post-processing applied at the front buffer when the frame's
// 3D picture is there and no 2D draw applied it earlier, the post-processing trace, and the
// picture made ready for sampling.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/hlsl/shading.h"
#include "core/logx/logx.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace gpu {

namespace {

constexpr uint32_t kTraceLines = 400;
std::atomic<uint32_t> g_trace_lines{0};

bool PostTrace() {
    static const bool on = std::getenv("XBE_POST_TRACE") != nullptr;
    return on;
}

}  // namespace

void VulkanBackend::FinishFront(Target& front) {
    const app::Settings& settings = app::Get();
    const bool occlusion = settings.ambient_occlusion != 0 && g_view_constants.viewport_scale >= 0;
    const bool any = settings.smaa || settings.film_grain != 0 ||
                     settings.chromatic_aberration != 0 || occlusion;
    if (!post_applied && scene_target != 0 && scene_target == front.address && any) {
        post_reason = "at the front buffer";
        ApplyPost(front);
    }

    if (PostTrace()) {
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
                      scene_target == front.address ? 1 : 0);
        if (post_trace_last != line && g_trace_lines.fetch_add(1) < kTraceLines) {
            post_trace_last = line;
            const PostCounts& c = post_counts;
            const uint64_t presents = presenter.Presents();
            logx::Write(4,
                        "post: picture %llu, %s; front %08X %ux%u; 3D draws %u on %08X, %u on "
                        "other sizes (last %08X %ux%u); 2D draws %u on other targets, %u "
                        "reading a target, %u on none",
                        (unsigned long long)presents, line, front.address, front.guest_width,
                        front.guest_height, c.scene_draws, scene_target, c.other_size_draws,
                        c.other_address, c.other_width, c.other_height, c.flat_other,
                        c.flat_reading, c.flat_none);
        }
    }

    post_counts = PostCounts{};
    post_reason = nullptr;
    post_status = nullptr;
    post_applied = occlusion_applied = view_known = false;
    scene_target = 0;

    ResolveSamples(front);
    Transition(*front.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void VulkanBackend::ReleaseDiagnosticsAndPost() {
    {
        std::lock_guard<std::mutex> hold(late.mutex);
        late.copies.clear();
    }
    for (std::shared_ptr<Image>* image :
         {&ao_copy, &ao_half1, &ao_half2, &post_copy, &smaa_output, &smaa_edges, &smaa_weights,
          &smaa_area, &smaa_search})
        image->reset();
    frame_capture.Release();
}

}  // namespace gpu
