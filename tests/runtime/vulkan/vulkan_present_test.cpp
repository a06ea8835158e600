// The frame loop seen from outside: pictures grabbed from the window by ffmpeg (letterbox,
// orientation, overlay, gamma), a window resize, pictures spread over the frame interval, the
// re-show blur and a refused submission.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_refusing_queue.h"

#include "core/gpu/draws/change.h"
#include "runtime/vulkan/post/vulkan_fullscreen_vs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// Two calls of Xlib, on the connection SDL's event loop reads (declared here: its header's
// macros would clash with the names of the tests).
struct _XDisplay;
extern "C" int XSync(_XDisplay* display, int discard);
extern "C" unsigned long XNextRequest(_XDisplay* display);

namespace vulkan_test {
namespace {

// The window is grabbed from an X server no other test draws on.
class OwnDisplay : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(StartOwnDisplay()) << "Xvfb did not start"; }
    void TearDown() override { StopOwnDisplay(); }
};
[[maybe_unused]] ::testing::Environment* const g_own_display =
    ::testing::AddGlobalTestEnvironment(new OwnDisplay);

constexpr uint32_t kRed = 0xFFFF0000;    // A8R8G8B8 words: bytes B, G, R, A
constexpr uint32_t kGreen = 0xFF00FF00;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

class Present : public Vulkan {
protected:
    // The window's pixels once the screen shows what `ready` wants, presenting the frame again
    // between tries (an X server shows a picture some time after its present).
    std::vector<uint8_t> GrabWhen(VulkanBackendProbe& b, const gpu::Surface& front, int width,
                                  int height, const std::function<bool(const std::vector<uint8_t>&)>& ready) {
        return GrabAfter(b, [&] { b.Present(front); }, width, height, ready);
    }
    std::vector<uint8_t> GrabAfter(VulkanBackendProbe& b, const std::function<void()>& frame,
                                   int width, int height,
                                   const std::function<bool(const std::vector<uint8_t>&)>& ready) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        std::vector<uint8_t> rgb;
        for (int attempt = 0; attempt < 100; ++attempt) {
            frame();
            vkDeviceWaitIdle(b.device);
            rgb = Grab(x, y, width, height);
            if (!rgb.empty() && ready(rgb)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return rgb;
    }
    static Rgb At(const std::vector<uint8_t>& rgb, int width, int x, int y) {
        const size_t i = (size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Top half red, bottom half green, written by the CPU after the target exists so the next
    // present uploads it.
    static void PaintHalves(const GuestSurface& s) {
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x) s.Set(x, y, y < s.height / 2 ? kRed : kGreen);
        gpu::MarkDirty(s.header);
    }
    static void Resize(int width, int height) {
        SDL_SetWindowSize(window_, width, height);
        SDL_SyncWindow(window_);
        for (int i = 0; i < 10; ++i) SDL_PumpEvents();
    }
    // Windowed 640 x 480 at 100 %: the picture is the guest's pixels, shown by a copy.
    static void WindowedAtTheGuestSize() {
        app::Settings settings;
        settings.aspect = "4:3";
        settings.display_mode = 2;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.render_percent = 100;
        app::SetForTest(settings);
    }
    // The overlay draws one blue rectangle, from (100, 30) to (140, 50).
    static void OverlayDrawsABlueRectangle() {
        g_draw_ui = [](double) {
            ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(100, 30), ImVec2(140, 50),
                                                          IM_COL32(0, 0, 255, 255));
        };
    }
    static bool InTheBlueRectangle(int x, int y) { return x >= 100 && x < 140 && y >= 30 && y < 50; }
    // The grabbed window's pixels that differ from what want gives (pixels it returns false for
    // are left out); the first five are reported.
    static int WrongPixels(const std::vector<uint8_t>& rgb,
                           const std::function<bool(int x, int y, Rgb& want)>& want) {
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                Rgb wanted{};
                if (!want(x, y, wanted)) continue;
                if (!(At(rgb, kWidth, x, y) == wanted) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is "
                                  << int(At(rgb, kWidth, x, y).r) << ","
                                  << int(At(rgb, kWidth, x, y).g) << ","
                                  << int(At(rgb, kWidth, x, y).b);
            }
        }
        return wrong;
    }
};

TEST_F(Present, LetterboxedUprightWithTheOverlayAtItsPixels) {
    app::Settings settings;
    settings.aspect = "16:9";  // 640 x 360 in the 640 x 480 window: bars of 60 rows
    app::SetForTest(settings);
    OverlayDrawsABlueRectangle();
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);  // the target exists from here on
    PaintHalves(s);
    const auto picture = [&](const std::vector<uint8_t>& rgb) {
        return At(rgb, kWidth, 320, 100) == Rgb{255, 0, 0} &&
               At(rgb, kWidth, 320, 400) == Rgb{0, 255, 0};
    };
    const std::vector<uint8_t> rgb = GrabWhen(b, s.surface, kWidth, kHeight, picture);
    ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
    ASSERT_TRUE(picture(rgb));
    const Rgb black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    EXPECT_EQ(WrongPixels(rgb,
                          [&](int x, int y, Rgb& want) {
                              want = black;
                              if (y >= 60 && y < 420) want = y < 240 ? red : green;
                              if (InTheBlueRectangle(x, y)) want = blue;
                              return y != 239 && y != 240;  // where the halves meet, filtered
                          }),
              0);
}

TEST_F(Present, InvertedGammaTurnsRedIntoCyan) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    PaintHalves(s);
    uint8_t ramp[768];
    for (int i = 0; i < 256; ++i) ramp[i] = ramp[256 + i] = ramp[512 + i] = uint8_t(255 - i);
    b.SetGamma(ramp);
    const auto inverted = [&](const std::vector<uint8_t>& rgb) {
        return At(rgb, kWidth, 320, 100) == Rgb{0, 255, 255} &&
               At(rgb, kWidth, 320, 400) == Rgb{255, 0, 255};
    };
    const std::vector<uint8_t> rgb = GrabWhen(b, s.surface, kWidth, kHeight, inverted);
    ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
    EXPECT_TRUE(inverted(rgb));
    EXPECT_TRUE(b.gamma_active);
    // The identity switches the look-up off again.
    for (int i = 0; i < 256; ++i) ramp[i] = ramp[256 + i] = ramp[512 + i] = uint8_t(i);
    b.SetGamma(ramp);
    b.Present(s.surface);
    EXPECT_FALSE(b.gamma_active);
}

// The queue refuses the frame that uploads a new gamma ramp: the look-up image never got it, so
// the next frame uploads it again and the image holds the ramp's entries (each texel's blue,
// green and red byte the ramp's entry of its index).
TEST_F(Present, AGammaRampWhoseUploadTheQueueRefusedIsUploadedAgain) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    uint8_t ramp[768];
    for (int i = 0; i < 256; ++i) ramp[i] = ramp[256 + i] = ramp[512 + i] = uint8_t(255 - i);
    b.SetGamma(ramp);
    {
        RefusingQueue refusing;
        b.Present(s.surface);
        ASSERT_GE(refusing.refused(), 1) << "the fault landed";
    }
    b.Present(s.surface);
    ASSERT_NE(b.gamma_lut, nullptr);
    // The look-up image is only sampled: a full-screen pass loads each texel into an image of
    // its format that can be read back.
    static const char kLoad[] =
        "Texture2D<float4> lut : register(t0);\n" FULL_SCREEN_VS
        "float4 load(VsOut i) : SV_Target { return lut.Load(int3(i.pos.xy, 0)); }\n";
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = 256;
    spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const std::shared_ptr<gpu::Image> copy = b.NewImage(spec);
    ASSERT_NE(copy, nullptr);
    const float none[4] = {};
    b.Pass(kLoad, "load", VK_FORMAT_B8G8R8A8_UNORM, *copy, 256, 1,
           {b.gamma_lut->view, VK_NULL_HANDLE, VK_NULL_HANDLE}, none, 4);
    const std::vector<uint8_t> texels = ReadBack(b, *copy, 0, 0, {256, 1, 1}, 1024);
    ASSERT_EQ(texels.size(), 1024u);
    int wrong = 0;
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) wrong += texels[size_t(i) * 4 + c] != uint8_t(255 - i);
    }
    EXPECT_EQ(wrong, 0) << "texel 0 is " << int(texels[0]) << " " << int(texels[1]) << " "
                        << int(texels[2]);
    EXPECT_TRUE(b.gamma_active);
}

// The queue refuses the first command buffer, the one that clears the gamma look-up: the
// look-up is cleared again in the next one, so the blit of every later picture binds a
// shader-readable image, and it holds 0 in every texel (no ramp was set).
TEST_F(Present, AGammaLookUpWhoseClearTheQueueRefusedIsClearedAgain) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    ASSERT_EQ(b.timeline_value, 0u) << "nothing was submitted before";
    {
        RefusingQueue refusing;
        b.Present(s.surface);
        ASSERT_GE(refusing.refused(), 1) << "the fault landed";
    }
    for (int i = 0; i < 3; ++i) b.Present(s.surface);
    ASSERT_NE(b.gamma_lut, nullptr);
    EXPECT_EQ(b.gamma_lut->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_FALSE(b.gamma_active);
    static const char kLoad[] =
        "Texture2D<float4> lut : register(t0);\n" FULL_SCREEN_VS
        "float4 load(VsOut i) : SV_Target {\n"
        "    return lut.Load(int3(i.pos.xy, 0)) + float4(0, 0, 0, 1);\n"
        "}\n";
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = 256;
    spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const std::shared_ptr<gpu::Image> copy = b.NewImage(spec);
    ASSERT_NE(copy, nullptr);
    const float none[4] = {};
    b.Pass(kLoad, "load", VK_FORMAT_B8G8R8A8_UNORM, *copy, 256, 1,
           {b.gamma_lut->view, VK_NULL_HANDLE, VK_NULL_HANDLE}, none, 4);
    const std::vector<uint8_t> texels = ReadBack(b, *copy, 0, 0, {256, 1, 1}, 1024);
    ASSERT_EQ(texels.size(), 1024u);
    int wrong = 0;
    for (size_t i = 0; i < texels.size(); ++i) wrong += texels[i] != (i % 4 == 3 ? 255 : 0);
    EXPECT_EQ(wrong, 0) << "the pass drew opaque black from a look-up of zeros";
}

TEST_F(Present, ResizeRemakesTheSwapChainOnce) {
    app::Settings settings;
    settings.aspect = "4:3";
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    PaintHalves(s);
    b.Present(s.surface);
    const size_t before = gpu::testing::Count(LogText(), "display: swap chain 800x480 ");
    Resize(800, 480);
    const auto wide = [&](const std::vector<uint8_t>& rgb) {
        return At(rgb, 800, 40, 100) == Rgb{0, 0, 0} && At(rgb, 800, 100, 100) == Rgb{255, 0, 0} &&
               At(rgb, 800, 700, 400) == Rgb{0, 255, 0} && At(rgb, 800, 760, 400) == Rgb{0, 0, 0};
    };
    const std::vector<uint8_t> rgb = GrabWhen(b, s.surface, 800, 480, wide);
    const uint64_t frames = b.frame_serial;
    for (int i = 0; i < 3; ++i) b.Present(s.surface);
    EXPECT_EQ(b.swap_extent.width, 800u);
    EXPECT_EQ(gpu::testing::Count(LogText(), "display: swap chain 800x480 "), before + 1);
    EXPECT_EQ(b.frame_serial, frames + 3);
    Resize(kWidth, kHeight);
    b.Present(s.surface);
    EXPECT_EQ(b.swap_extent.width, uint32_t(kWidth));
    ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
    EXPECT_TRUE(wide(rgb));
}

TEST_F(Present, TwoPicturesPerFrameHalfAnIntervalApart) {
    app::Settings settings;
    settings.pictures_per_frame = 2;
    settings.vsync = 0;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    ASSERT_EQ(b.Pictures(), 2u);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);  // the passes' programs are compiled once, here
    b.Show();
    for (int frame = 0; frame < 3; ++frame) {
        b.Keep(s.surface);
        b.Replaying(true);
        b.Replaying(false);
        b.Between(s.surface, 1);
        EXPECT_EQ(b.kept_mask, 3u);
        // A frame interval set long, so that picture 1 is still queued when Present returns
        // however slow this machine is; the previous frame's queued picture goes out first.
        b.picture_interval = 10;
        b.last_present = {};
        b.Present(s.surface);
        ASSERT_EQ(b.held.size(), 1u);
        gpu::VulkanBackendProbe::Clock::time_point due{};
        ASSERT_TRUE(b.Due(due));
        EXPECT_NEAR(std::chrono::duration<double>(due - b.last_present).count(), 5.0, 1e-6);
        b.Show();  // not due: stays
        EXPECT_EQ(b.held.size(), 1u);
    }
    // At a fifth of a second, Show sends it once it is due.
    b.Keep(s.surface);
    b.Between(s.surface, 1);
    b.picture_interval = 0.2;
    b.last_present = {};
    b.Present(s.surface);
    gpu::VulkanBackendProbe::Clock::time_point due{};
    if (b.Due(due)) {
        EXPECT_NEAR(std::chrono::duration<double>(due - b.last_present).count(), 0.1, 1e-6);
        std::this_thread::sleep_until(due);
        b.Show();
    }
    EXPECT_TRUE(b.held.empty());
    EXPECT_FALSE(b.Due(due));
}

TEST_F(Present, KeptPicturesShowUpright) {
    app::Settings settings;
    settings.pictures_per_frame = 2;
    settings.vsync = 0;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    PaintHalves(s);
    // Both pictures of each frame are kept pictures; the screen ends on the second.
    const auto frame = [&] {
        b.Keep(s.surface);
        b.Between(s.surface, 1);
        b.Present(s.surface);
        gpu::VulkanBackendProbe::Clock::time_point due{};
        while (b.Due(due)) {
            std::this_thread::sleep_until(due);
            b.Show();
        }
    };
    const auto upright = [&](const std::vector<uint8_t>& rgb) {
        return At(rgb, kWidth, 320, 100) == Rgb{255, 0, 0} &&
               At(rgb, kWidth, 320, 400) == Rgb{0, 255, 0};
    };
    const std::vector<uint8_t> rgb = GrabAfter(b, frame, kWidth, kHeight, upright);
    ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
    EXPECT_TRUE(upright(rgb)) << "top " << int(At(rgb, kWidth, 320, 100).r) << ","
                              << int(At(rgb, kWidth, 320, 100).g);
}

TEST_F(Present, NothingToShowIsOneBlackPictureAndRedisplayBlurs) {
    VulkanBackendProbe& b = Start();
    b.Present(gpu::Surface{});  // no target: one black picture with the overlay
    EXPECT_EQ(b.shown, nullptr);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    ASSERT_NE(b.shown, nullptr);
    b.Redisplay();  // the first re-show is sharp
    EXPECT_EQ(b.blur_v, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    b.Redisplay();
    ASSERT_NE(b.blur_v, nullptr);
    EXPECT_EQ(b.blur_v->width, b.shown->width / 2);
    EXPECT_EQ(b.blur_v->height, b.shown->height / 2);
    b.Present(s.surface);
    EXPECT_EQ(b.redisplay_since, gpu::VulkanBackendProbe::Clock::time_point{});
}

// The queue refuses submissions (through volk's function pointer): of work that waits on a
// semaphore (a picture) or of any work.
PFN_vkQueueSubmit g_real_submit = nullptr;
bool g_refuse_all = false;
int g_refused = 0;
VkResult VKAPI_PTR Refusing(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                            VkFence fence) {
    if (g_refuse_all || submits[0].waitSemaphoreCount > 0) {
        ++g_refused;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return g_real_submit(queue, count, submits, fence);
}

TEST_F(Present, RefusedSubmissionLeavesNoWaitHanging) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    g_real_submit = vkQueueSubmit;
    vkQueueSubmit = &Refusing;
    g_refused = 0;
    // The frame's picture is refused after its image was acquired: nothing is presented, and
    // the acquire semaphore that stays signalled is made anew, so the slot's next acquire (three
    // frames on) is valid.
    b.Present(s.surface);
    EXPECT_EQ(g_refused, 1);
    EXPECT_TRUE(b.held.empty());
    // Work that waits for itself: the value nothing will signal is signalled from the host.
    g_refuse_all = true;
    b.Flush();
    g_refuse_all = false;
    vkQueueSubmit = g_real_submit;
    uint64_t reached = 0;
    ASSERT_EQ(vkGetSemaphoreCounterValue(b.device, b.timeline, &reached), VK_SUCCESS);
    EXPECT_EQ(reached, b.timeline_value);
    for (int i = 0; i < 4; ++i) b.Present(s.surface);
    EXPECT_EQ(gpu::testing::Count(LogText(), "vulkan: submit failed (-2)") >= 2, true);
}

// Fault injection through volk's function pointers: a view, pipeline or swap chain that cannot
// be made, a surface that reports a minimised window, and counts of what the backend asked for.
PFN_vkCreateImageView g_real_view = nullptr;
int g_views_until_refusal = -1;  // the n-th view from now is refused (-1: none)
int g_views_refused = 0;
VkResult VKAPI_PTR RefusingView(VkDevice device, const VkImageViewCreateInfo* info,
                                const VkAllocationCallbacks* allocator, VkImageView* view) {
    if (g_views_until_refusal > 0 && --g_views_until_refusal == 0) {
        ++g_views_refused;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    return g_real_view(device, info, allocator, view);
}

PFN_vkCreateGraphicsPipelines g_real_pipelines = nullptr;
int g_pipelines_refused = 0;
VkResult VKAPI_PTR RefusingPipelines(VkDevice, VkPipelineCache, uint32_t count,
                                     const VkGraphicsPipelineCreateInfo*,
                                     const VkAllocationCallbacks*, VkPipeline* pipelines) {
    for (uint32_t i = 0; i < count; ++i) pipelines[i] = VK_NULL_HANDLE;
    ++g_pipelines_refused;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR g_real_caps = nullptr;
VkResult VKAPI_PTR MinimisedCaps(VkPhysicalDevice physical, VkSurfaceKHR surface,
                                 VkSurfaceCapabilitiesKHR* caps) {
    const VkResult result = g_real_caps(physical, surface, caps);
    caps->currentExtent = {0, 0};
    caps->minImageExtent = {0, 0};
    return result;
}

PFN_vkAcquireNextImageKHR g_real_acquire = nullptr;
int g_acquires = 0;
VkResult VKAPI_PTR CountingAcquire(VkDevice device, VkSwapchainKHR chain, uint64_t timeout,
                                   VkSemaphore semaphore, VkFence fence, uint32_t* index) {
    ++g_acquires;
    return g_real_acquire(device, chain, timeout, semaphore, fence, index);
}

PFN_vkCreateSwapchainKHR g_real_swapchain = nullptr;
std::vector<VkPresentModeKHR> g_swapchain_modes;
VkResult VKAPI_PTR CountingSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                     const VkAllocationCallbacks* allocator,
                                     VkSwapchainKHR* chain) {
    g_swapchain_modes.push_back(info->presentMode);
    return g_real_swapchain(device, info, allocator, chain);
}

// A view of the new swap chain's second image cannot be made while the window grows: the frame
// goes on with the swap chain it had (no image of the half-made one is drawn into or read), and
// a later frame makes the new one.
TEST_F(Present, ASwapChainThatCannotBeRemadeLeavesTheOldOneWhole) {
    app::Settings settings;
    settings.aspect = "4:3";
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    PaintHalves(s);
    b.Present(s.surface);
    ASSERT_GE(b.swap_images.size(), 2u);
    const VkSwapchainKHR before = b.swapchain;
    const size_t images = b.swap_images.size();
    const size_t said = gpu::testing::Count(LogText(), "vulkan: no view of a swap-chain image");

    g_real_view = vkCreateImageView;
    vkCreateImageView = &RefusingView;
    g_views_refused = 0;
    g_views_until_refusal = 2;
    Resize(800, 480);
    b.Present(s.surface);
    g_views_until_refusal = -1;
    vkCreateImageView = g_real_view;
    ASSERT_EQ(g_views_refused, 1) << "the swap chain was not made again";
    EXPECT_EQ(gpu::testing::Count(LogText(), "vulkan: no view of a swap-chain image"), said + 1);
    EXPECT_EQ(b.swapchain, before);
    EXPECT_EQ(b.swap_images.size(), images);
    EXPECT_EQ(b.swap_done.size(), images);
    EXPECT_EQ(b.swap_extent.width, uint32_t(kWidth));
    for (int i = 0; i < 3; ++i) b.Present(s.surface);

    // The next frames make it, and show the picture in the wider window.
    const auto wide = [&](const std::vector<uint8_t>& rgb) {
        return At(rgb, 800, 40, 100) == Rgb{0, 0, 0} && At(rgb, 800, 100, 100) == Rgb{255, 0, 0} &&
               At(rgb, 800, 700, 400) == Rgb{0, 255, 0};
    };
    const std::vector<uint8_t> rgb = GrabWhen(b, s.surface, 800, 480, wide);
    EXPECT_EQ(b.swap_extent.width, 800u);
    EXPECT_EQ(b.swap_images.size(), b.swap_done.size());
    Resize(kWidth, kHeight);
    b.Present(s.surface);
    ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
    EXPECT_TRUE(wide(rgb));
}

// The re-show blur's program cannot be made: the picture is shown again sharp, never the blur
// images that nothing has drawn into.
TEST_F(Present, ARedisplayWithoutItsBlurShowsThePictureSharp) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    PaintHalves(s);
    b.Present(s.surface);
    g_real_pipelines = vkCreateGraphicsPipelines;
    vkCreateGraphicsPipelines = &RefusingPipelines;
    g_pipelines_refused = 0;
    const auto sharp = [&](const std::vector<uint8_t>& rgb) {
        return At(rgb, kWidth, 320, 100) == Rgb{255, 0, 0} &&
               At(rgb, kWidth, 320, 400) == Rgb{0, 255, 0};
    };
    const auto blurred_redisplay = [&] {
        b.redisplay_since = gpu::VulkanBackendProbe::Clock::now() - std::chrono::seconds(1);
        b.Redisplay();
    };
    const std::vector<uint8_t> rgb = GrabAfter(b, blurred_redisplay, kWidth, kHeight, sharp);
    vkCreateGraphicsPipelines = g_real_pipelines;
    ASSERT_GE(g_pipelines_refused, 1) << "the blur's program was not asked for";
    ASSERT_NE(b.blur_v, nullptr);
    EXPECT_GE(gpu::testing::Count(LogText(), "vulkan: the re-show blur could not be made"), 1u);
    ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
    EXPECT_TRUE(sharp(rgb)) << "top " << int(At(rgb, kWidth, 320, 100).r) << ","
                            << int(At(rgb, kWidth, 320, 100).g) << ","
                            << int(At(rgb, kWidth, 320, 100).b);
}

// The blur at full strength, read back from its half-size image: each texel of a picture red on
// its left half and green on its right is the Gaussian of nine taps 1.5 half-size texels apart,
// each tap the mean of the two full-size texels it falls between.
TEST_F(Present, TheFullBlurSpreadsAnEdgeOverNineTaps) {
    app::Settings settings;
    settings.display_mode = 2;  // windowed 640 x 480 at 100 %: the picture is the guest's pixels
    settings.width = kWidth;
    settings.height = kHeight;
    settings.render_percent = 100;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) s.Set(x, y, x < s.width / 2 ? kRed : kGreen);
    gpu::MarkDirty(s.header);
    b.Present(s.surface);
    ASSERT_NE(b.shown, nullptr);
    b.redisplay_since = gpu::VulkanBackendProbe::Clock::now() - std::chrono::seconds(1);
    b.Redisplay();
    ASSERT_NE(b.blur_v, nullptr);
    const uint32_t full = b.shown->width, w = b.blur_v->width, h = b.blur_v->height;
    ASSERT_EQ(w, full / 2);
    // The blur image is only sampled: a blit of the same size, texel for texel, reads it out.
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = w;
    spec.height = h;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    std::shared_ptr<gpu::Image> copy = b.NewImage(spec);
    ASSERT_NE(copy, nullptr);
    b.Transition(*b.blur_v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    b.BlitInto(copy, b.blur_v->view, gpu::BlitOptions{});
    const std::vector<uint8_t> bytes = ReadBack(b, *copy, 0, 0, {w, h, 1}, uint64_t(w) * h * 4);
    ASSERT_EQ(bytes.size(), size_t(w) * h * 4);
    const auto red_at = [&](int64_t x) {
        x = std::clamp<int64_t>(x, 0, int64_t(full) - 1);
        return x < int64_t(full) / 2 ? 1.0 : 0.0;
    };
    int wrong = 0;
    for (uint32_t y : {h / 4, h / 2, 3 * h / 4}) {
        for (uint32_t i = 0; i < w; ++i) {
            double sum = 0, total = 0;
            for (int k = -4; k <= 4; ++k) {
                const double weight = std::exp(-double(k * k) / 8.0);
                const int64_t x = 2 * int64_t(i) + 3 * k;  // between full-size texels x and x+1
                sum += weight * (red_at(x) + red_at(x + 1)) / 2;
                total += weight;
            }
            const double red = sum / total;
            const uint8_t* texel = &bytes[(size_t(y) * w + i) * 4];  // B, G, R, A
            if ((std::abs(texel[2] - 255 * red) > 2 || std::abs(texel[1] - 255 * (1 - red)) > 2 ||
                 texel[0] > 2) &&
                wrong++ < 5)
                ADD_FAILURE() << "texel " << i << "," << y << " is R " << int(texel[2]) << " G "
                              << int(texel[1]) << ", not R " << 255 * red;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A minimised window (a surface of zero extent): frames go on, nothing is acquired or shown, and
// one picture a frame is asked for; once it shows again, so do the pictures.
TEST_F(Present, AMinimisedWindowShowsNothingAndTheFramesGoOn) {
    app::Settings settings;
    settings.pictures_per_frame = 2;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    ASSERT_EQ(b.Pictures(), 2u);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    const VkSwapchainKHR chain = b.swapchain;
    g_real_caps = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    g_real_acquire = vkAcquireNextImageKHR;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &MinimisedCaps;
    vkAcquireNextImageKHR = &CountingAcquire;
    g_acquires = 0;
    const uint64_t frames = b.frame_serial;
    b.Present(s.surface);
    EXPECT_TRUE(b.minimised);
    EXPECT_EQ(b.Pictures(), 1u);
    b.Redisplay();
    b.Present(s.surface);
    EXPECT_EQ(g_acquires, 0);
    EXPECT_TRUE(b.held.empty());
    EXPECT_EQ(b.frame_serial, frames + 3);
    EXPECT_EQ(b.swapchain, chain);  // kept for when the window shows again
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR = g_real_caps;
    b.Present(s.surface);
    vkAcquireNextImageKHR = g_real_acquire;
    EXPECT_FALSE(b.minimised);
    EXPECT_EQ(b.Pictures(), 2u);
    EXPECT_EQ(g_acquires, 1);
}

// Turning vsync off while running makes the swap chain once more, with the first present mode of
// immediate, mailbox and FIFO the surface lists; the frames after it keep that swap chain.
TEST_F(Present, AVsyncChangeRemakesTheSwapChainOnce) {
    app::Settings settings;
    settings.vsync = 1;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    EXPECT_TRUE(b.vsync);
    uint32_t n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(b.physical, b.surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(b.physical, b.surface, &n, modes.data());
    const auto listed = [&](VkPresentModeKHR m) {
        return std::find(modes.begin(), modes.end(), m) != modes.end();
    };
    const VkPresentModeKHR want = listed(VK_PRESENT_MODE_IMMEDIATE_KHR) ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                  : listed(VK_PRESENT_MODE_MAILBOX_KHR) ? VK_PRESENT_MODE_MAILBOX_KHR
                                                                        : VK_PRESENT_MODE_FIFO_KHR;
    g_real_swapchain = vkCreateSwapchainKHR;
    vkCreateSwapchainKHR = &CountingSwapchain;
    g_swapchain_modes.clear();
    b.Present(s.surface);
    EXPECT_TRUE(g_swapchain_modes.empty());
    settings.vsync = 0;
    app::SetForTest(settings);
    const VkSwapchainKHR before = b.swapchain;
    for (int i = 0; i < 3; ++i) b.Present(s.surface);
    vkCreateSwapchainKHR = g_real_swapchain;
    ASSERT_EQ(g_swapchain_modes.size(), 1u);
    EXPECT_EQ(g_swapchain_modes[0], want);
    EXPECT_NE(b.swapchain, before);
    EXPECT_FALSE(b.vsync);
}

// The picture rate the overlay shows: pictures counted over a window of at least half a second,
// a re-show counting one.
TEST_F(Present, ThePictureRateCountsThePicturesShown) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    using Clock = gpu::VulkanBackendProbe::Clock;
    const auto seconds = [](Clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    // A window opened two seconds ago holding three pictures: a re-show closes it with four.
    const double start = seconds(Clock::now()) - 2;
    b.rate_window.start = start;
    b.rate_window.count = 3;
    b.picture_rate = 0;
    const double before = seconds(Clock::now());
    b.Redisplay();
    const double after = seconds(Clock::now());
    EXPECT_GE(b.picture_rate, 4 / (after - start));
    EXPECT_LE(b.picture_rate, 4 / (before - start));
    EXPECT_EQ(b.rate_window.count, 0u);
    EXPECT_GE(b.rate_window.start, before);
    EXPECT_LE(b.rate_window.start, after);
    // In a window that cannot close yet, a present counts one picture and changes no rate.
    const double rate = b.picture_rate;
    b.rate_window.start = seconds(Clock::now()) + 3600;
    b.Present(s.surface);
    EXPECT_EQ(b.picture_rate, rate);
    EXPECT_EQ(b.rate_window.count, 1u);
}

// Asking the window system about the window waits until it has taken in the last picture: a
// frame's work reaches the queue before that question, so the GPU draws it meanwhile. For a
// present and a re-show, the submissions of the frame made by the time the surface is asked.
PFN_vkQueueSubmit g_counted_submit = nullptr;
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR g_asked_caps = nullptr;
int g_submits = 0;
std::vector<int> g_submits_when_asked;
VkResult VKAPI_PTR CountingSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                  VkFence fence) {
    ++g_submits;
    return g_counted_submit(queue, count, submits, fence);
}
VkResult VKAPI_PTR NotingCaps(VkPhysicalDevice physical, VkSurfaceKHR surface,
                              VkSurfaceCapabilitiesKHR* caps) {
    g_submits_when_asked.push_back(g_submits);
    return g_asked_caps(physical, surface, caps);
}

TEST_F(Present, AFramesWorkIsQueuedBeforeTheWindowIsAsked) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    PaintHalves(s);
    struct Case {
        const char* name;
        std::function<void()> frame;
    };
    const Case cases[] = {
        {"present", [&] { b.Present(s.surface); }},
        {"re-show", [&] { b.Redisplay(); }},
    };
    for (const Case& c : cases) {
        g_counted_submit = vkQueueSubmit;
        g_asked_caps = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
        vkQueueSubmit = &CountingSubmit;
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &NotingCaps;
        g_submits = 0;
        g_submits_when_asked.clear();
        c.frame();
        vkQueueSubmit = g_counted_submit;
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR = g_asked_caps;
        ASSERT_FALSE(g_submits_when_asked.empty()) << c.name << ": the window was not asked";
        EXPECT_GE(g_submits_when_asked.front(), 1) << c.name;
        EXPECT_GE(g_submits, 2) << c.name << ": the frame's work and its picture";
    }
}

// A frame's own picture that fills the window upright, without gamma, is copied into the
// swap-chain image: every pixel shows as the guest wrote it, the overlay over it, with the
// picture's alpha in the bytes the window ignores.
PFN_vkCmdCopyImage g_real_copy_image = nullptr;
int g_image_copies = 0;
void VKAPI_PTR CountingCopyImage(VkCommandBuffer cmd, VkImage from, VkImageLayout from_layout,
                                 VkImage to, VkImageLayout to_layout, uint32_t count,
                                 const VkImageCopy* regions) {
    ++g_image_copies;
    g_real_copy_image(cmd, from, from_layout, to, to_layout, count, regions);
}

TEST_F(Present, AWholeWindowPictureIsCopiedPixelForPixelUnderTheOverlay) {
    WindowedAtTheGuestSize();
    OverlayDrawsABlueRectangle();
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    // Every pixel its own colour, and its alpha varying too.
    const auto pattern = [](uint32_t x, uint32_t y) {
        return Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
    };
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            const Rgb p = pattern(x, y);
            s.Set(x, y,
                  uint32_t(uint8_t(x + y)) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
        }
    }
    gpu::MarkDirty(s.header);
    g_real_copy_image = vkCmdCopyImage;
    vkCmdCopyImage = &CountingCopyImage;
    g_image_copies = 0;
    b.Present(s.surface);
    vkCmdCopyImage = g_real_copy_image;
    EXPECT_GE(g_image_copies, 1) << "the picture was not copied";
    const auto shown = [&](const std::vector<uint8_t>& rgb) {
        return At(rgb, kWidth, 300, 200) == pattern(300, 200) &&
               At(rgb, kWidth, 120, 40) == (Rgb{0, 0, 255});
    };
    const std::vector<uint8_t> rgb = GrabWhen(b, s.surface, kWidth, kHeight, shown);
    ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
    EXPECT_EQ(WrongPixels(rgb,
                          [&](int x, int y, Rgb& want) {
                              want = InTheBlueRectangle(x, y)
                                         ? Rgb{0, 0, 255}
                                         : pattern(uint32_t(x), uint32_t(y));
                              return true;
                          }),
              0);
}

// Frames shown by a copy, one after another, each grabbed without presenting again: every
// frame's window shows that frame's own picture with that frame's overlay, and the frame's own
// picture never takes the overlay in (a later frame without it shows none).
TEST_F(Present, EachCopiedFrameShowsItsOwnPictureAndOverlay) {
    WindowedAtTheGuestSize();
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    struct Step {
        const char* what;
        bool repaint;  // the guest writes a new colour before the frame
        Rgb colour;    // the picture's colour
        bool overlay;
    };
    const Step steps[] = {
        {"red under the overlay", true, {255, 0, 0}, true},
        {"green under the overlay, not the last frame's red", true, {0, 255, 0}, true},
        {"the same picture without the overlay: it was never drawn into the picture", false,
         {0, 255, 0}, false},
        {"the overlay back over an unchanged picture", false, {0, 255, 0}, true},
    };
    const Rgb blue{0, 0, 255};
    for (const Step& step : steps) {
        if (step.repaint) {
            const uint32_t c = 0xFF000000u | uint32_t(step.colour.r) << 16 |
                               uint32_t(step.colour.g) << 8 | step.colour.b;
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x) s.Set(x, y, c);
            gpu::MarkDirty(s.header);
        }
        if (step.overlay)
            OverlayDrawsABlueRectangle();
        else
            g_draw_ui = nullptr;
        bool presented = false;
        const auto once = [&] {
            if (!presented) b.Present(s.surface);
            presented = true;
        };
        const auto shown = [&](const std::vector<uint8_t>& rgb) {
            return At(rgb, kWidth, 300, 200) == step.colour &&
                   At(rgb, kWidth, 120, 40) == (step.overlay ? blue : step.colour);
        };
        const std::vector<uint8_t> rgb = GrabAfter(b, once, kWidth, kHeight, shown);
        ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
        EXPECT_EQ(WrongPixels(rgb,
                              [&](int x, int y, Rgb& want) {
                                  want = step.overlay && InTheBlueRectangle(x, y) ? blue
                                                                                  : step.colour;
                                  return true;
                              }),
                  0)
            << step.what;
    }
    g_draw_ui = nullptr;
}

// The window's surface is made on an X connection of the renderer's own: frames send next to
// nothing on the connection SDL's event loop waits on (which would wake it for every reply, five
// requests a frame). When no such connection opens, the surface is made on SDL's connection,
// said once in the log, and the pictures show all the same.
TEST_F(Present, FramesLeaveTheEventLoopsConnectionAlone) {
    auto* display = static_cast<_XDisplay*>(SDL_GetPointerProperty(
        SDL_GetWindowProperties(window_), SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
    ASSERT_NE(display, nullptr) << "the window is no X11 window";
    const char* named = std::getenv("DISPLAY");
    ASSERT_NE(named, nullptr);
    const std::string own_display = named;
    struct Case {
        const char* name;
        const char* display;  // DISPLAY while the backend starts (null: the window's)
        bool own;             // the pictures go out on a connection of the renderer's own
    };
    const Case cases[] = {
        {"on a connection of its own", nullptr, true},
        {"no connection of its own opens", ":4093", false},
    };
    const std::string refused = "no X connection of the renderer's own opens";
    const size_t said = gpu::testing::Count(LogText(), refused);
    constexpr int kFrames = 4;
    for (const Case& c : cases) {
        if (c.display != nullptr) setenv("DISPLAY", c.display, 1);
        VulkanBackendProbe& b = Start();
        setenv("DISPLAY", own_display.c_str(), 1);
        const GuestSurface s = MakeSurface(kWidth, kHeight);
        b.Present(s.surface);
        PaintHalves(s);
        vkDeviceWaitIdle(b.device);
        // Xlib learns of requests others sent on its connection when it sends one itself: a
        // round trip before and after, the one after counted out.
        XSync(display, 0);
        const unsigned long before = XNextRequest(display);
        for (int i = 0; i < kFrames; ++i) b.Present(s.surface);
        vkDeviceWaitIdle(b.device);
        XSync(display, 0);
        const unsigned long sent = XNextRequest(display) - before - 1;
        // On SDL's connection every frame sends at least the acquire's question and the
        // picture; the overlay's own look at the pointer may still send one now and then.
        if (c.own)
            EXPECT_LT(sent, static_cast<unsigned long>(kFrames)) << c.name;
        else
            EXPECT_GE(sent, 2ul * kFrames) << c.name << ": the fault did not land";
        const auto halves = [&](const std::vector<uint8_t>& rgb) {
            return At(rgb, kWidth, 320, 100) == Rgb{255, 0, 0} &&
                   At(rgb, kWidth, 320, 400) == Rgb{0, 255, 0};
        };
        const std::vector<uint8_t> rgb = GrabWhen(b, s.surface, kWidth, kHeight, halves);
        ASSERT_FALSE(rgb.empty()) << "ffmpeg could not grab the display";
        EXPECT_TRUE(halves(rgb)) << c.name;
        backend_.reset();
    }
    EXPECT_EQ(gpu::testing::Count(LogText(), refused), said + 1);
}

TEST_F(Present, LostDeviceEndsTheGameWithAMessage) {
    VulkanBackendProbe& b = Start();
    static int lost = 0;
    lost = 0;
    b.on_device_lost = [](int result) { lost = result; };
    b.DeviceLost(VK_ERROR_DEVICE_LOST);
    b.DeviceLost(VK_ERROR_DEVICE_LOST);  // once only
    b.on_device_lost = nullptr;
    EXPECT_EQ(lost, int(VK_ERROR_DEVICE_LOST));
    EXPECT_EQ(gpu::testing::Count(LogText(), "vulkan: the GPU device was lost (-4)"), 1u);
    // The frame loop goes on without the GPU and without waiting for it.
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    b.Present(s.surface);
    b.Flush();
    b.device_lost = false;  // let the teardown wait for the real device
}

// The screen size of the X server at `display` as xdpyinfo reports it ("WxH"); empty when no
// server answers there.
std::string ScreenSize(const std::string& display) {
    const std::string command = "xdpyinfo -display " + display + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string size;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char dimensions[64] = {};
        if (std::sscanf(line, " dimensions: %63s", dimensions) == 1) size = dimensions;
    }
    pclose(pipe);
    return size;
}

// The frame benchmark runs two servers at once, one per program it measures: each has the
// screen it was asked for, and each ends with its own object, leaving the other running.
TEST(XServer, TwoRunApartWithTheirOwnScreensAndEndWithTheirObjects) {
    if (ScreenSize(std::getenv("DISPLAY")).empty()) GTEST_SKIP() << "xdpyinfo does not answer";
    std::string first_display;
    {
        XServer first, second;
        ASSERT_TRUE(first.Start(320, 240)) << "Xvfb did not start";
        ASSERT_TRUE(second.Start(640, 200)) << "Xvfb did not start";
        first_display = first.display();
        const std::string second_display = second.display();
        EXPECT_NE(first_display, second_display);
        EXPECT_EQ(ScreenSize(first_display), "320x240");
        EXPECT_EQ(ScreenSize(second_display), "640x200");
        second.Stop();
        EXPECT_TRUE(second.display().empty());
        // Another test's server, started meanwhile, may take the freed display number: what
        // must be gone is this server, known by its screen, which no other test asks for.
        EXPECT_NE(ScreenSize(second_display), "640x200") << "the stopped server still answers";
        EXPECT_EQ(ScreenSize(first_display), "320x240") << "stopping one ended the other";
    }
    EXPECT_NE(ScreenSize(first_display), "320x240") << "the server outlived its object";
}

}  // namespace
}  // namespace vulkan_test
