// The picture a present shows: post-processing applied at the front buffer when the frame's
// 3D picture is there and no 2D draw applied it earlier, the post-processing trace, and the
// picture made ready for sampling.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/hlsl/shading.h"

namespace gpu {

void VulkanBackend::FinishFront(Target& front) {
    const app::Settings& settings = app::Get();
    const bool occlusion = settings.ambient_occlusion != 0 && g_view_constants.viewport_scale >= 0;
    const bool any = settings.smaa || settings.film_grain != 0 ||
                     settings.chromatic_aberration != 0 || occlusion;
    if (!post.Applied() && post.SceneTarget() != 0 && post.SceneTarget() == front.address &&
        any) {
        post.SetReason("at the front buffer");
        ApplyPost(front);
    }

    post.Trace(any, front.address, front.guest_width, front.guest_height, presenter.Presents());

    post.StartOver();
    post.SetStatus(nullptr);

    ResolveSamples(front);
    Transition(*front.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void VulkanBackend::ReleaseDiagnosticsAndPost() {
    target_cache.ReleaseLate();
    post.ReleaseImages();
    frame_capture.Release();
}

}  // namespace gpu
