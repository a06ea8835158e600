// Showing the last frame's picture again while the game shows nothing new, blurred more the
// longer it lasts.
#include "runtime/vulkan/frames/vulkan_present_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/logx/logx.h"

#include <atomic>

namespace gpu {

namespace {

// Set by the first failure, so the warning is logged at most once per process.
std::atomic<bool> g_blur_failed{false};

// Nine taps along one axis with Gaussian weights; px = (1 / width, 1 / height, reach).
const char kBlurHlsl[] = R"(
cbuffer Pass : register(b1) { float4 px; };
Texture2D src : register(t0);
SamplerState linear_clamp : register(s0);
struct VsOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
VsOut vs(uint id : SV_VertexID) {
    VsOut o;
    float2 t = float2((id << 1) & 2, id & 2);
    o.pos = float4(t.x * 2 - 1, 1 - t.y * 2, 0, 1);
    o.uv = t;
    return o;
}
float4 blur(float2 uv, float2 dir) {
    float4 sum = 0;
    float total = 0;
    for (int k = -4; k <= 4; ++k) {
        float w = exp(-float(k * k) / 8.0);
        sum += w * src.SampleLevel(linear_clamp, uv + dir * k, 0);
        total += w;
    }
    return sum / total;
}
float4 hblur(VsOut i) : SV_Target { return blur(i.uv, float2(px.x * px.z, 0)); }
float4 vblur(VsOut i) : SV_Target { return blur(i.uv, float2(0, px.y * px.z)); }
)";

}  // namespace

void VulkanBackend::Redisplay() {
    // The length of the current re-show run chooses the blur strength.
    const auto now = Clock::now();
    const double elapsed = presenter.RedisplaySeconds(now);

    // Images whose time has come are shown and pending work is submitted before acquiring.
    // ResizeSwap runs next, and the overlay is built on every re-show, so it keeps updating while
    // the game is idle.
    ShowHeld();
    const bool submitted = Submit(false, VK_NULL_HANDLE, VK_NULL_HANDLE);
    ResizeSwap();
    overlay.BuildFrame(presenter.PictureRate());

    uint32_t index = 0;
    // Nothing is acquired when the submission failed; showing then stays false and CountPictures
    // counts 0.
    bool showing = submitted && Acquire(0, index);
    if (showing) {
        BeginCommands(frames.Slot().picture[0]);
        Begin();
        VkImageView view = VK_NULL_HANDLE;
        // Without a shown picture, view stays null and DrawFrame gets VK_NULL_HANDLE.
        if (const std::shared_ptr<Image>& shown = presenter.Shown()) {
            Transition(*shown, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            view = shown->view;
            const double s = vkpresent::BlurStrength(elapsed);
            if (s > 0) {
                // The blur runs at half size and never below 1: a width of 0 or 1 gives 2 / 2 = 1,
                // and 1920x1080 gives 960x540.
                const uint32_t w = std::max<uint32_t>(shown->width, 2) / 2;
                const uint32_t h = std::max<uint32_t>(shown->height, 2) / 2;
                std::vector<std::shared_ptr<void>> retired;
                // Images that EnsureBlurImages replaces are handed to frames, to be released once
                // the frames using them are done.
                bool ready = post.EnsureBlurImages(w, h, retired, [this](const ImageSpec& spec) {
                    return device.NewImage(spec);
                });
                frames.Retire(std::move(retired));
                if (ready) {
                    Image& blur_h = post.BlurH();
                    Image& blur_v = post.BlurV();
                    // Matches the shader's cbuffer: texel size, then a reach of 1.5 times the
                    // strength. With s = 2, the taps fall 3 texels apart.
                    const float px[4] = {1.0f / float(w), 1.0f / float(h), float(1.5 * s), 0};
                    ready = Pass(kBlurHlsl, "hblur", VK_FORMAT_B8G8R8A8_UNORM, blur_h, int(w),
                                 int(h), {shown->view, VK_NULL_HANDLE, VK_NULL_HANDLE}, px, 4);
                    Transition(blur_h, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
                    // The vertical pass reads blur_h and runs only when the horizontal pass
                    // succeeded. Each pass's image is made shader-readable before it is read.
                    ready = ready && Pass(kBlurHlsl, "vblur", VK_FORMAT_B8G8R8A8_UNORM, blur_v,
                                          int(w), int(h),
                                          {blur_h.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, px, 4);
                    Transition(blur_v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
                }
                // An unwritten blur image would show whatever its memory held: without the
                // blur the picture shows sharp.
                if (ready) view = post.BlurV().view;
                else if (!g_blur_failed.exchange(true))
                    logx::Write(1, "vulkan: the re-show blur could not be made, the picture "
                                   "stays sharp");
            }
        }
        DrawFrame(view, index);
        // The submission waits on the slot's acquire semaphore and signals the image's done
        // semaphore; the image is presented only after a successful submission.
        showing = Submit(false, frames.Slot().acquire[0], swap_chain.DoneAt(index));
        if (showing) showing = PresentImage(index);
        else swap_chain.MarkOutOfDate();  // the acquired image goes back with a new one
    }

    // The frame advances and resets whether or not anything was shown, and only a picture actually
    // presented is counted.
    frames.NextFrame();
    ResetFrame();
    presenter.CountPictures(showing ? 1 : 0, Clock::now());
    ApplySettings();
}

}  // namespace gpu
