// The frame loop seen from outside: pictures grabbed from the window by ffmpeg (letterbox,
// orientation, overlay, gamma), a window resize, pictures spread over the frame interval, the
// re-show blur and a refused submission.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

#include "core/gpu/draws/change.h"

#include <chrono>
#include <thread>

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
};

TEST_F(Present, LetterboxedUprightWithTheOverlayAtItsPixels) {
    app::Settings settings;
    settings.aspect = "16:9";  // 640 x 360 in the 640 x 480 window: bars of 60 rows
    app::SetForTest(settings);
    g_draw_ui = [](double) {
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(100, 30), ImVec2(140, 50),
                                                      IM_COL32(0, 0, 255, 255));
    };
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
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb want = black;
            if (y >= 60 && y < 420) want = y < 240 ? red : green;
            if (x >= 100 && x < 140 && y >= 30 && y < 50) want = blue;
            if (y == 239 || y == 240) continue;  // where the halves meet, filtered
            if (!(At(rgb, kWidth, x, y) == want) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(At(rgb, kWidth, x, y).r)
                              << "," << int(At(rgb, kWidth, x, y).g) << ","
                              << int(At(rgb, kWidth, x, y).b);
        }
    }
    EXPECT_EQ(wrong, 0);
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

}  // namespace
}  // namespace vulkan_test
