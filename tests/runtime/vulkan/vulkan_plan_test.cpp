// The arithmetic of presentation and render targets apart from any device: frame pacing, the
// letterbox, the gamma texels, the re-show blur, target keys and sizes, the guest row layout,
// the incremental upload's pixels, guest-memory bounds and the eviction of idle targets.
#include "runtime/vulkan/frames/vulkan_present_plan.h"
#include "runtime/vulkan/targets/vulkan_target.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"

#include "core/mem/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

using namespace gpu;

TEST(Pacing, IntervalSettlesAndIgnoresPauses) {
    // A steady 30 frames a second from the 60 Hz start: about 33.3 ms within a hundred frames.
    double interval = 1.0 / 60;
    for (int i = 0; i < 100; ++i) interval = vkpresent::SmoothInterval(interval, 1.0 / 30);
    EXPECT_NEAR(interval, 1.0 / 30, 1e-5);
    // The second of two pictures is due half an interval after the first.
    EXPECT_NEAR(vkpresent::DueAfter(1, 2, interval), 1.0 / 60, 1e-5);
    EXPECT_EQ(vkpresent::DueAfter(0, 4, interval), 0);
    EXPECT_NEAR(vkpresent::DueAfter(3, 4, 0.04), 0.03, 1e-12);
    // A pause of 0.3 s (or exactly 0.25 s) leaves the interval alone; 0.1 s moves it a tenth.
    EXPECT_EQ(vkpresent::SmoothInterval(0.02, 0.3), 0.02);
    EXPECT_EQ(vkpresent::SmoothInterval(0.02, 0.25), 0.02);
    EXPECT_NEAR(vkpresent::SmoothInterval(0.02, 0.1), 0.028, 1e-12);
}

TEST(Pacing, RateWindow) {
    vkpresent::RateWindow window;
    EXPECT_FALSE(window.Add(2, 0.2));
    EXPECT_FALSE(window.Add(2, 0.4));
    EXPECT_TRUE(window.Add(2, 0.6));
    EXPECT_DOUBLE_EQ(window.rate, 10.0);
    EXPECT_EQ(window.count, 0u);
    EXPECT_DOUBLE_EQ(window.start, 0.6);
}

TEST(Letterbox, CentredAndFlipped) {
    struct Case {
        uint32_t w, h;
        float aspect;
        vkpresent::Viewport want;
    };
    const Case cases[] = {
        {640, 480, 4.0f / 3, {0, 480, 640, -480}},           // fills the window
        {800, 480, 4.0f / 3, {80, 480, 640, -480}},          // bars left and right
        {640, 600, 4.0f / 3, {0, 60 + 480, 640, -480}},      // bars above and below
        {1280, 720, 16.0f / 9, {0, 720, 1280, -720}},
        {1000, 1000, 2.0f, {0, 250 + 500, 1000, -500}},
    };
    for (const Case& c : cases) {
        const vkpresent::Viewport v = vkpresent::Letterbox(c.w, c.h, c.aspect);
        EXPECT_FLOAT_EQ(v.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(v.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(v.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(v.height, c.want.height) << c.w << "x" << c.h;
    }
}

// A picture is copied into the swap-chain image only where the copy shows exactly what drawing
// it would: a 640 x 480 B8G8R8A8 picture (format 44) in a 640 x 480 image, placed upright over
// the whole of it, unless one of the cases below changes one thing.
TEST(Showing, CopiedOnlyWhereTheCopyShowsTheDrawnPicture) {
    const vkpresent::Viewport whole{0, 480, 640, -480};
    struct Case {
        const char* what;
        vkpresent::Showing showing;
        bool copied;
    };
    const Case cases[] = {
        {"the same size and format, filling", {640, 480, 44, 640, 480, 44, whole, false, true}, true},
        {"a hundredth of a pixel short is no bar", {640, 480, 44, 640, 480, 44, {0, 479.996f, 640, -479.996f}, false, true}, true},
        {"bars above and below", {640, 480, 44, 640, 480, 44, {0, 420, 640, -360}, false, true}, false},
        {"bars at the sides", {640, 480, 44, 640, 480, 44, {80, 480, 480, -480}, false, true}, false},
        {"upside down", {640, 480, 44, 640, 480, 44, {0, 0, 640, 480}, false, true}, false},
        {"a smaller picture, stretched", {320, 240, 44, 640, 480, 44, whole, false, true}, false},
        {"a larger picture, shrunk", {1280, 960, 44, 640, 480, 44, whole, false, true}, false},
        {"another format (R8G8B8A8)", {640, 480, 44, 640, 480, 37, whole, false, true}, false},
        {"through the gamma look-up", {640, 480, 44, 640, 480, 44, whole, true, true}, false},
        {"a window that shows alpha", {640, 480, 44, 640, 480, 44, whole, false, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(vkpresent::CopiesStraight(c.showing), c.copied) << c.what;
}

TEST(Gamma, TexelsAndIdentity) {
    std::array<uint8_t, 768> ramp{};
    for (int i = 0; i < 256; ++i) ramp[i] = ramp[256 + i] = ramp[512 + i] = uint8_t(i);
    std::array<uint8_t, 1024> texels{};
    EXPECT_FALSE(vkpresent::GammaTexels(ramp.data(), texels));
    EXPECT_EQ(texels[4 * 7 + 0], 7);
    EXPECT_EQ(texels[4 * 7 + 3], 255);

    ramp[256 + 10] = 200;  // one green entry: no longer the identity
    EXPECT_TRUE(vkpresent::GammaTexels(ramp.data(), texels));
    for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(255 - i);  // red inverted
    EXPECT_TRUE(vkpresent::GammaTexels(ramp.data(), texels));
    // B, G, R, A in each texel.
    EXPECT_EQ(texels[4 * 10 + 0], 10);
    EXPECT_EQ(texels[4 * 10 + 1], 200);
    EXPECT_EQ(texels[4 * 10 + 2], 245);
    EXPECT_EQ(texels[4 * 10 + 3], 255);
}

TEST(Blur, SmoothstepOverAFifthOfASecond) {
    EXPECT_EQ(vkpresent::BlurStrength(0), 0);
    EXPECT_EQ(vkpresent::BlurStrength(0.11), 1);
    EXPECT_EQ(vkpresent::BlurStrength(5), 1);
    EXPECT_NEAR(vkpresent::BlurStrength(0.055), 0.5, 1e-12);
    EXPECT_NEAR(vkpresent::BlurStrength(0.011), 0.028, 1e-12);  // (3 - 0.2) x 0.01
}

TEST(Targets, KeysSizesAndRows) {
    // Colour targets by address alone; depth targets of another size than the output apart.
    EXPECT_EQ(vktarget::Key(0x80100000, false, 640, 480, 1280, 720), 0x100200000ull);
    EXPECT_EQ(vktarget::Key(0x80100000, true, 1280, 720, 1280, 720), 0x100200001ull);
    const uint64_t other = vktarget::Key(0x80100000, true, 640, 480, 1280, 720);
    EXPECT_EQ(other, 0x100200001ull + (640ull << 34 | 480ull << 48));
    EXPECT_NE(other, vktarget::Key(0x80100000, true, 320, 240, 1280, 720));

    EXPECT_EQ(vktarget::Pitch(100), 448u);
    EXPECT_EQ(vktarget::Pitch(16), 64u);
    EXPECT_EQ(vktarget::Pitch(640), 2560u);
    EXPECT_EQ(vktarget::ByteSize(false, 100, 3), 448u * 3);
    EXPECT_EQ(vktarget::ByteSize(true, 100, 3), 400u * 3);

    EXPECT_EQ(vktarget::HostSide(640, 2.0f), 1280u);
    EXPECT_EQ(vktarget::HostSide(641, 1.5f), 962u);  // 961.5 rounds up
    EXPECT_EQ(vktarget::HostSide(1, 0.25f), 1u);
    EXPECT_EQ(vktarget::HostSide(0, 1.0f), 1u);

    EXPECT_EQ(vktarget::DataAddress(0x00100000), 0x80100000u);
    EXPECT_EQ(vktarget::DataAddress(0x80100000), 0x80100000u);
}

TEST(Targets, RowsWrittenAtThePitchOnly) {
    // A 100-pixel-wide surface: 400-byte rows 448 bytes apart; the 48 bytes between keep theirs.
    std::vector<uint8_t> guest(448 * 3, 0xEE);
    std::vector<uint8_t> packed(400 * 3);
    std::iota(packed.begin(), packed.end(), uint8_t(0));
    vktarget::WriteRows(guest.data(), packed.data(), 100, 3, 448);
    for (int y = 0; y < 3; ++y) {
        EXPECT_TRUE(std::equal(packed.begin() + y * 400, packed.begin() + y * 400 + 400,
                               guest.begin() + y * 448));
        EXPECT_TRUE(std::all_of(guest.begin() + y * 448 + 400, guest.begin() + y * 448 + 448,
                                [](uint8_t b) { return b == 0xEE; }));
    }
    EXPECT_FALSE(vktarget::RowsDiffer(guest.data(), packed, 100, 3, 448));
    guest[2 * 448 + 399] ^= 1;
    EXPECT_TRUE(vktarget::RowsDiffer(guest.data(), packed, 100, 3, 448));
    guest[2 * 448 + 399] ^= 1;
    guest[2 * 448 + 400] ^= 1;  // padding is not the picture
    EXPECT_FALSE(vktarget::RowsDiffer(guest.data(), packed, 100, 3, 448));
    EXPECT_TRUE(vktarget::RowsDiffer(guest.data(), {}, 100, 3, 448));
}

// Rows written around rectangles the game wrote since: each pixel comes from the packed rows
// unless some rectangle (overlapping, clipped at the row's end, or past it) covers it; the
// padding after each row keeps its bytes.
TEST(Targets, RowsWrittenAroundRectangles) {
    constexpr uint32_t kW = 20, kH = 6, kPitch = 128;
    const std::vector<PlacedRect> skip = {
        {2, 1, 3, 2}, {4, 2, 5, 3}, {18, 0, 10, 2}, {25, 3, 4, 1}, {0, 5, 1, 1}, {7, 4, 0, 2}};
    std::vector<uint32_t> packed(kW * kH);
    for (uint32_t i = 0; i < packed.size(); ++i) packed[i] = 0x01000000u + i;
    std::vector<uint32_t> guest(kPitch / 4 * kH, 0xEEEEEEEEu);
    vktarget::WriteRowsAround(reinterpret_cast<uint8_t*>(guest.data()),
                              reinterpret_cast<const uint8_t*>(packed.data()), kW, kH, kPitch,
                              skip);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kPitch / 4; ++x) {
            bool kept = x >= kW;
            for (const PlacedRect& r : skip)
                kept = kept || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
            const uint32_t want = kept ? 0xEEEEEEEEu : packed[y * kW + x];
            if (guest[y * kPitch / 4 + x] != want && wrong++ < 4)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0u);
    const PlacedRect box = vktarget::Bounds({{2, 1, 3, 2}, {18, 0, 10, 2}});
    EXPECT_EQ(box.x, 2u);
    EXPECT_EQ(box.y, 0u);
    EXPECT_EQ(box.width, 26u);
    EXPECT_EQ(box.height, 3u);
}

TEST(Targets, ChangedPixelsOnly) {
    const uint32_t w = 3, h = 2, pitch = 64;
    std::vector<uint8_t> guest(pitch * h, 0);
    std::vector<uint8_t> snapshot(w * h * 4, 0);
    guest[pitch + 4] = 0x11;  // pixel (1, 1): blue
    guest[pitch + 6] = 0x33;  //               red
    guest[3] = 0x80;          // pixel (0, 0): only its alpha
    std::vector<uint8_t> pixels;
    EXPECT_EQ(vktarget::ChangedPixels(guest.data(), snapshot, w, h, pitch, pixels), 2u);
    std::vector<uint8_t> want(w * h * 4, 0);
    want[3] = 255;  // colour 0, 0, 0 of the changed pixel, opaque
    want[16] = 0x11, want[18] = 0x33, want[19] = 255;
    EXPECT_EQ(pixels, want);
    // The snapshot took the guest's bytes, alpha included; nothing differs any more.
    EXPECT_EQ(snapshot[3], 0x80);
    EXPECT_EQ(snapshot[16], 0x11);
    EXPECT_EQ(vktarget::ChangedPixels(guest.data(), snapshot, w, h, pitch, pixels), 0u);
    EXPECT_EQ(pixels, std::vector<uint8_t>(w * h * 4, 0));
}

TEST(Targets, GuestWritesStayInCommittedMemory) {
    ASSERT_TRUE(mem::Init());
    const uint32_t base = 0x80700000;
    ASSERT_TRUE(mem::Commit(base, 0x2000));
    EXPECT_TRUE(vktarget::GuestWritable(base, 0x2000));
    EXPECT_TRUE(vktarget::GuestWritable(base + 0x1FFF, 1));
    EXPECT_FALSE(vktarget::GuestWritable(base + 0x1FFF, 2));  // into an uncommitted page
    EXPECT_FALSE(vktarget::GuestWritable(0, 16));               // the never-committed 64 KiB
    EXPECT_FALSE(vktarget::GuestWritable(0xFFFFF000, 0x2000));  // past the 4 GiB space
    EXPECT_TRUE(vktarget::GuestWritable(0, 0));
}

TEST(Targets, EvictionLetsOnlyIdleTargetsGo) {
    std::vector<vktarget::Use> uses;
    // Frame 100: keys 1-4 idle (undrawn 1 and 3, drawn 2 and 4), 5-6 in use.
    uses.push_back({1, 50, false});
    uses.push_back({2, 10, true});
    uses.push_back({3, 80, false});
    uses.push_back({4, 20, true});
    uses.push_back({5, 95, false});
    uses.push_back({6, 100, true});
    EXPECT_TRUE(vktarget::Evict(uses, 100, 6).empty());
    // Undrawn first, oldest first, then drawn, oldest first.
    EXPECT_EQ(vktarget::Evict(uses, 100, 5), (std::vector<uint64_t>{1}));
    EXPECT_EQ(vktarget::Evict(uses, 100, 3), (std::vector<uint64_t>{1, 3, 2}));
    // Never the targets in use, even when the cache stays above the limit.
    EXPECT_EQ(vktarget::Evict(uses, 100, 0), (std::vector<uint64_t>{1, 3, 2, 4}));
    // Used 8 frames ago is not idle yet.
    EXPECT_TRUE(vktarget::Evict({{7, 92, false}, {8, 92, false}}, 100, 1).empty());
}

TEST(Blit, PipelineKeysKeepModesApart) {
    // Blend mode 2 of one sample and no blending at two samples are two pipelines.
    BlitOptions mix, two;
    mix.blend = 2;
    two.samples = 2;
    EXPECT_NE(BlitKey(mix), BlitKey(two));
    BlitOptions a, b;
    b.format = VK_FORMAT_R8G8B8A8_UNORM;
    EXPECT_NE(BlitKey(a), BlitKey(b));
    b = a;
    b.taps = 4;
    b.lut = true;  // constants, not pipeline state
    EXPECT_EQ(BlitKey(a), BlitKey(b));
}

}  // namespace
