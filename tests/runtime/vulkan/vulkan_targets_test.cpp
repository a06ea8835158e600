// Render targets and the blocking read-back: a guest pattern uploaded by the CPU, a rectangle
// cleared on the GPU, then Sync writing guest memory at scales 1 and 2; an incremental CPU change
// after a read-back; read-backs that must not happen; the cache's bound on idle targets; work
// the queue refused, a memory copy after it, and pixels refused work took from guest memory.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_refusing_queue.h"

#include "core/gpu/draws/change.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"

#include <cstdio>
#include <cstring>

namespace vulkan_test {
namespace {

constexpr uint32_t kW = 100, kH = 60;  // rows of 400 bytes, 448 apart
constexpr uint32_t kCleared = 0x80402010;

// Solid blocks of 4 x 4 pixels, each a colour of its own; the top row of blocks differs from
// every other row.
uint32_t Pattern(uint32_t x, uint32_t y) {
    const uint32_t bx = x / 4, by = y / 4;
    return 0xFF000000u | (bx * 10) << 16 | (by * 16) << 8 | ((bx + by) * 7 & 0xFF);
}

bool InRect(uint32_t x, uint32_t y, const uint32_t (&r)[4]) {
    return x >= r[0] && x < r[2] && y >= r[1] && y < r[3];
}

class Targets : public Vulkan {
protected:
    VulkanBackendProbe& StartAt(uint32_t percent) {
        app::Settings settings;
        settings.display_mode = 2;  // windowed 640 x 480: the render scale is the percent
        settings.width = kWidth;
        settings.height = kHeight;
        settings.render_percent = percent;
        app::SetForTest(settings);
        return Start();
    }
    // Clears a guest rectangle of the target on the GPU, as the guest's clear does.
    static void GpuClear(VulkanBackendProbe& b, gpu::Target& t, const uint32_t (&r)[4], uint32_t bgra) {
        const float s = float(t.host_width) / float(t.guest_width);
        b.WantOnly(t.image, nullptr);
        b.EnsureRendering();
        VkClearAttachment clear{};
        clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        clear.clearValue.color.float32[0] = float((bgra >> 16) & 0xFF) / 255;  // R
        clear.clearValue.color.float32[1] = float((bgra >> 8) & 0xFF) / 255;   // G
        clear.clearValue.color.float32[2] = float(bgra & 0xFF) / 255;          // B
        clear.clearValue.color.float32[3] = float(bgra >> 24) / 255;
        const VkClearRect rect{{{int32_t(r[0] * s), int32_t(r[1] * s)},
                                {uint32_t((r[2] - r[0]) * s), uint32_t((r[3] - r[1]) * s)}},
                               0, 1};
        vkCmdClearAttachments(b.cmd, 1, &clear, 1, &rect);
        b.WantOnly(nullptr, nullptr);
        t.drawn = true;
    }
    // The CPU fills the surface with the pattern; the target takes it as the game's upload.
    static gpu::Target* Upload(VulkanBackendProbe& b, const GuestSurface& s) {
        gpu::Target* t = b.EnsureTarget(s.surface, false);
        if (t == nullptr) return nullptr;
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x) s.Set(x, y, Pattern(x, y));
        gpu::MarkDirty(s.header);
        EXPECT_TRUE(b.LatchCpuWrite(*t));
        b.UploadTarget(*t, s.surface);
        return t;
    }
};

TEST_F(Targets, SyncWritesTheGuestPictureAtItsPitch) {
    for (const uint32_t percent : {100u, 200u}) {
        SCOPED_TRACE(percent);
        VulkanBackendProbe& b = StartAt(percent);
        ASSERT_FLOAT_EQ(b.render_scale, percent / 100.0f);
        const GuestSurface s = MakeSurface(kW, kH);
        gpu::Target* t = Upload(b, s);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->host_width, kW * percent / 100);
        const uint32_t rect[4] = {8, 4, 20, 16};
        GpuClear(b, *t, rect, kCleared);
        // Guest memory forgets the picture; the padding after each row is marked.
        for (uint32_t y = 0; y < kH; ++y) std::memset(s.Row(y), 0xEE, s.pitch);
        const uint64_t submitted = b.timeline_value;
        b.Sync(s.pixels, kW, kH);
        EXPECT_EQ(b.timeline_value, submitted + 1);
        EXPECT_FALSE(t->drawn);
        EXPECT_EQ(t->snapshot.size(), size_t(kW) * kH * 4);
        int wrong = 0;
        for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) {
                // At scale 2 the shrink's one linear tap mixes a pixel with its neighbours by
                // an eighth each: only pixels inside a solid 4 x 4 block are exact.
                if (percent != 100 && (x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3))
                    continue;
                const uint32_t want = InRect(x, y, rect) ? kCleared : Pattern(x, y);
                if (s.Get(x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << std::hex << "pixel " << std::dec << x << "," << y << " is "
                                  << std::hex << s.Get(x, y) << ", not " << want;
            }
            for (uint32_t i = kW * 4; i < s.pitch; ++i)
                if (s.Row(y)[i] != 0xEE && wrong++ < 5) ADD_FAILURE() << "padding of row " << y;
        }
        EXPECT_EQ(wrong, 0);
        backend_.reset();
    }
}

TEST_F(Targets, ANewRenderScaleCarriesThePictureOver) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Upload(b, s);
    ASSERT_NE(t, nullptr);
    const uint32_t rect[4] = {8, 4, 20, 16};
    GpuClear(b, *t, rect, kCleared);
    app::Settings settings = app::Get();
    settings.render_percent = 200;
    app::SetForTest(settings);
    b.ApplySettings();
    EXPECT_NE(LogText().find("vulkan: 1 targets made again at render scale 2.000"),
              std::string::npos);
    t = &b.targets.at(uint64_t(s.pixels) * 2);
    EXPECT_EQ(t->host_width, kW * 2);
    EXPECT_TRUE(t->drawn);
    for (uint32_t y = 0; y < kH; ++y) std::memset(s.Row(y), 0xEE, s.pitch);
    b.Sync(s.pixels, kW, kH);
    int wrong = 0;
    for (uint32_t y = 1; y < kH; y += 4) {
        for (uint32_t x = 1; x < kW; x += 4) {  // inside each block: exact through both passes
            const uint32_t want = InRect(x, y, rect) ? kCleared : Pattern(x, y);
            if (s.Get(x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << s.Get(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Targets, CpuChangeAfterAReadBackUploadsOnlyThosePixels) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Upload(b, s);
    ASSERT_NE(t, nullptr);
    GpuClear(b, *t, {0, 0, 1, 1}, kCleared);
    b.Sync(s.pixels, kW, kH);
    // The GPU draws again where guest memory does not know it; then the CPU changes three
    // pixels elsewhere.
    const uint32_t drawn[4] = {40, 20, 60, 40};
    GpuClear(b, *t, drawn, 0xFF0000FF);
    s.Set(3, 2, 0xFF123456);
    s.Set(99, 59, 0xFF654321);
    s.Set(70, 0, 0xFFABCDEF);
    gpu::MarkDirty(s.header);
    ASSERT_TRUE(b.LatchCpuWrite(*t));
    b.UploadTarget(*t, s.surface);
    EXPECT_NE(LogText().find("vulkan: CPU pixels drawn over target "), std::string::npos);
    const std::vector<uint8_t> image = ReadBack(b, *t->image, 0, 0, {kW, kH, 1}, kW * kH * 4);
    ASSERT_EQ(image.size(), size_t(kW) * kH * 4);
    int wrong = 0;
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            uint32_t want = x == 0 && y == 0 ? kCleared : Pattern(x, y);
            if (InRect(x, y, drawn)) want = 0xFF0000FF;
            if ((x == 3 && y == 2) || (x == 99 && y == 59) || (x == 70 && y == 0))
                want = s.Get(x, y);
            uint32_t got = 0;
            std::memcpy(&got, image.data() + (size_t(y) * kW + x) * 4, 4);
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
        }
    }
    EXPECT_EQ(wrong, 0);
    // Nothing changed since: no upload.
    gpu::MarkDirty(s.header);
    EXPECT_FALSE(b.LatchCpuWrite(*t));
}

TEST_F(Targets, MultisampledTargetsStayInStepAndFeedBack) {
    app::Settings settings;
    settings.display_mode = 2;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.samples = 4;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    ASSERT_EQ(b.samples, 4u);
    // Only targets of the output size are multisampled.
    const GuestSurface small = MakeSurface(kW, kH);
    gpu::Target* other = b.EnsureTarget(small.surface, false);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->multisample, nullptr);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    gpu::Target* t = Upload(b, s);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->multisample, nullptr);
    EXPECT_EQ(t->multisample->samples, 4u);
    EXPECT_TRUE(t->single_newer);
    // The upload reaches the multisample image; the GPU then draws there only.
    b.SpreadSamples(*t);
    EXPECT_FALSE(t->single_newer);
    const uint32_t rect[4] = {100, 40, 300, 200};
    {
        gpu::Target in_samples;
        in_samples.image = t->multisample;
        in_samples.guest_width = t->guest_width;
        in_samples.host_width = t->host_width;
        GpuClear(b, in_samples, rect, kCleared);
        in_samples.image.reset();
    }
    t->samples_newer = true;
    t->drawn = true;
    // The feedback copy sees the resolved picture; so does the read-back.
    gpu::Image* copy = b.Feedback(*t);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(t->samples_newer);
    EXPECT_EQ(copy->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    b.Sync(s.pixels, kWidth, kHeight);
    int wrong = 0;
    for (uint32_t y = 0; y < uint32_t(kHeight); y += 7) {
        for (uint32_t x = 0; x < uint32_t(kWidth); x += 5) {
            const uint32_t want = InRect(x, y, rect) ? kCleared : Pattern(x, y);
            if (s.Get(x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << s.Get(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Targets, ReadBacksThatMustNotHappen) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    const uint64_t submitted = b.timeline_value;
    b.Sync(s.pixels, kW, kH);  // no target
    gpu::Target* t = Upload(b, s);
    ASSERT_NE(t, nullptr);
    b.Sync(s.pixels, kW, kH);  // not drawn
    EXPECT_EQ(b.timeline_value, submitted);
    // Drawn, but not used for more than 8 frames.
    t->drawn = true;
    b.frame_serial += 9;
    b.Sync(s.pixels, kW, kH);
    EXPECT_EQ(b.timeline_value, submitted);
    b.frame_serial -= 9;

    // A surface whose data word names memory the game never committed: the rows would land
    // outside its memory, so the read-back is skipped and logged.
    GuestSurface stray = MakeSurface(kW, kH);
    stray.surface.data = 0x0FF00000;  // physical window address 0x8FF00000, not committed
    gpu::Target* lost = b.EnsureTarget(stray.surface, false);
    ASSERT_NE(lost, nullptr);
    lost->drawn = true;
    b.Sync(lost->address, kW, kH);
    EXPECT_TRUE(lost->drawn);
    EXPECT_NE(LogText().find("vulkan: read-back of 8FF00000 skipped"), std::string::npos);
}

TEST_F(Targets, IdleTargetsGoAndDrawnOnesAreWrittenBackFirst) {
    VulkanBackendProbe& b = StartAt(100);
    std::vector<GuestSurface> surfaces;
    for (size_t i = 0; i < gpu::vktarget::kTargetLimit; ++i) {
        surfaces.push_back(MakeSurface(16, 16));
        ASSERT_NE(b.EnsureTarget(surfaces.back().surface, false), nullptr);
        b.frame_serial += i == 0 ? 1 : 0;  // the first is the least recently used
    }
    // The first one holds GPU pixels guest memory lacks.
    gpu::Target* first = &b.targets.at(uint64_t(surfaces[0].pixels) * 2);
    GpuClear(b, *first, {0, 0, 16, 16}, kCleared);
    b.frame_serial += 20;  // every target idle
    const GuestSurface fresh = MakeSurface(16, 16);
    ASSERT_NE(b.EnsureTarget(fresh.surface, false), nullptr);
    EXPECT_LE(b.targets.size(), gpu::vktarget::kTargetLimit);
    // Undrawn ones went first: the drawn one is still there, its pixels safe.
    EXPECT_NE(b.targets.find(uint64_t(surfaces[0].pixels) * 2), b.targets.end());
    // Only drawn idle targets left: making room writes the drawn one back before it goes.
    for (auto it = b.targets.begin(); it != b.targets.end();) {
        if (it->second.drawn || it->second.address == surfaces[0].pixels) {
            ++it;
            continue;
        }
        it->second.drawn = true;
        ++it;
    }
    size_t made = 0;
    for (int i = 0; i < 2; ++i) {
        b.frame_serial += 20;
        const GuestSurface more = MakeSurface(16, 16);
        made += b.EnsureTarget(more.surface, false) != nullptr;
    }
    EXPECT_EQ(made, 2u);
    EXPECT_LE(b.targets.size(), gpu::vktarget::kTargetLimit);
    EXPECT_EQ(b.targets.find(uint64_t(surfaces[0].pixels) * 2), b.targets.end());
    EXPECT_EQ(surfaces[0].Get(5, 5), kCleared);
    EXPECT_NE(LogText().find("written back to memory and dropped"), std::string::npos);
}

// A drawn target the game stopped using, whose memory the game has filled with other data since
// (with its own stores, which raise no epoch): making room drops the target without writing its
// old picture over that data.
TEST_F(Targets, AnIdleTargetWhoseMemoryWasReusedIsDroppedUnwritten) {
    VulkanBackendProbe& b = StartAt(100);
    std::vector<GuestSurface> surfaces;
    for (size_t i = 0; i < gpu::vktarget::kTargetLimit; ++i) {
        surfaces.push_back(MakeSurface(16, 16));
        gpu::Target* t = b.EnsureTarget(surfaces.back().surface, false);
        ASSERT_NE(t, nullptr);
        t->drawn = true;  // every one holds GPU pixels: the least recently used goes first
        b.frame_serial += i == 0 ? 1 : 0;
    }
    const GuestSurface& reused = surfaces[0];
    gpu::Target* old = &b.targets.at(uint64_t(reused.pixels) * 2);
    GpuClear(b, *old, {0, 0, 16, 16}, kCleared);
    std::vector<uint8_t> data(reused.pitch * 16);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    std::memcpy(reused.Row(0), data.data(), data.size());
    b.frame_serial += 20;  // every target idle
    const GuestSurface fresh = MakeSurface(16, 16);
    ASSERT_NE(b.EnsureTarget(fresh.surface, false), nullptr);
    EXPECT_EQ(b.targets.find(uint64_t(reused.pixels) * 2), b.targets.end()) << "it stayed";
    uint32_t changed = 0;
    for (size_t i = 0; i < data.size(); ++i) changed += reused.Row(0)[i] != data[i];
    EXPECT_EQ(changed, 0u) << "bytes of the game's new data overwritten";
    char line[96];
    std::snprintf(line, sizeof(line), "vulkan: idle target %08X dropped unwritten", reused.pixels);
    EXPECT_NE(LogText().find(line), std::string::npos);
}

// Drawing the queue refused never reached the image: the read-back after it leaves guest
// memory as it is and says so, and a late copy recorded in the refused work is not delivered.
TEST_F(Targets, ARefusedSubmissionWritesNoOldPixelsIntoGuestMemory) {
    {
        VulkanBackendProbe& b = StartAt(100);
        const GuestSurface s = MakeSurface(kW, kH);
        gpu::Target* t = Upload(b, s);
        ASSERT_NE(t, nullptr);
        b.Flush();
        const uint32_t rect[4] = {8, 4, 20, 16};
        GpuClear(b, *t, rect, kCleared);
        {
            RefusingQueue refusing;
            b.Flush();
            ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
        }
        for (uint32_t y = 0; y < kH; ++y) std::memset(s.Row(y), 0xEE, s.pitch);
        b.Sync(s.pixels, kW, kH);
        int changed = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t i = 0; i < s.pitch; ++i) changed += s.Row(y)[i] != 0xEE;
        EXPECT_EQ(changed, 0) << "bytes of guest memory written";
        char line[96];
        std::snprintf(line, sizeof(line),
                      "vulkan: read-back of %08X skipped, the GPU refused the work that drew it",
                      s.pixels);
        EXPECT_NE(LogText().find(line), std::string::npos) << LogText();
        backend_.reset();
    }
    {
        VulkanBackendProbe& b = StartAt(100);
        const GuestSurface s = MakeSurface(kW, kH);
        gpu::Target* t = Upload(b, s);
        ASSERT_NE(t, nullptr);
        b.last_use[t->address] = b.frame_serial;
        b.Flush();
        const uint32_t rect[4] = {0, 0, kW, kH};
        GpuClear(b, *t, rect, kCleared);
        b.RecordLate(s.pixels);
        {
            RefusingQueue refusing;
            b.Flush();
            ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
        }
        uint64_t reached = 0;
        ASSERT_EQ(vkGetSemaphoreCounterValue(b.device, b.timeline, &reached), VK_SUCCESS);
        ASSERT_EQ(reached, b.timeline_value) << "the refused value is signalled from the host";
        for (uint32_t y = 0; y < kH; ++y) std::memset(s.Row(y), 0xEE, s.pitch);
        EXPECT_FALSE(b.DeliverLate(s.pixels, kW, kH));
        EXPECT_EQ(s.Get(0, 0), 0xEEEEEEEEu);
        backend_.reset();
    }
}

// A target read back (its last read-back wrote black), drawn white in work the queue refused and
// drawn white again afterwards: a memory copy of black pixels into it puts them over the white
// drawing in the image and into guest memory, though they equal what that read-back wrote.
TEST_F(Targets, AMemoryCopyAfterARefusedSubmissionGoesOverTheDrawing) {
    constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH), from = MakeSurface(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) from.Set(x, y, kBlack);
    gpu::Target* t = b.EnsureTarget(s.surface, false);
    ASSERT_NE(t, nullptr);
    const uint32_t whole[4] = {0, 0, kW, kH};
    GpuClear(b, *t, whole, kBlack);
    b.Sync(s.pixels, kW, kH);
    ASSERT_FALSE(t->drawn);
    ASSERT_EQ(s.Get(20, 20), kBlack) << "the read-back wrote the black picture";
    GpuClear(b, *t, whole, kWhite);
    {
        RefusingQueue refusing;
        b.Flush();
        ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
    }
    ASSERT_TRUE(t->refused);
    GpuClear(b, *t, whole, kWhite);
    // The guest's lists: one rectangle, 8 x 8 at the origin, to (16, 8).
    const GuestSurface lists = MakeSurface(16, 1);
    const uint32_t words[6] = {0, 0, 8, 8, 16, 8};
    std::memcpy(lists.Row(0), words, sizeof words);
    b.Copy(from.surface, s.surface, 1, lists.pixels, lists.pixels + 16);
    const std::vector<uint8_t> bytes =
        ReadBack(b, *t->image, 0, 0, {kW, kH, 1}, uint64_t(kW) * kH * 4);
    ASSERT_EQ(bytes.size(), size_t(kW) * kH * 4);
    uint32_t wrong_image = 0, wrong_memory = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const bool copied = x >= 16 && x < 24 && y >= 8 && y < 16;
            uint32_t got = 0;
            std::memcpy(&got, bytes.data() + (size_t(y) * kW + x) * 4, 4);
            wrong_image += got != (copied ? kBlack : kWhite);
            if (copied) wrong_memory += s.Get(x, y) != kBlack;
        }
    EXPECT_EQ(wrong_image, 0u) << "pixels of the copy or of the drawing around it";
    EXPECT_EQ(wrong_memory, 0u) << "copied pixels missing from guest memory";
}

// Work the queue refused held writes of guest memory's pixels into a drawn target: a memory
// copy's rectangle, and the CPU's pixels an incremental upload took. The image never got them,
// so the next use of the target takes both from guest memory again, over the drawing.
TEST_F(Targets, PixelsTakenFromMemoryInRefusedWorkAreTakenAgainAtTheNextUse) {
    constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kCpu = 0xFFA0B0C0;
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH), from = MakeSurface(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) from.Set(x, y, kBlack);
    gpu::Target* t = b.EnsureTarget(s.surface, false);
    ASSERT_NE(t, nullptr);
    const uint32_t whole[4] = {0, 0, kW, kH};
    GpuClear(b, *t, whole, kBlack);
    b.Sync(s.pixels, kW, kH);
    ASSERT_FALSE(t->drawn);
    GpuClear(b, *t, whole, kWhite);
    b.Flush();
    // The CPU's row goes in through the target's check; the copy of black at (16, 8) follows.
    for (uint32_t x = 0; x < kW; ++x) s.Set(x, 30, kCpu);
    gpu::MarkDirty(s.header);
    ASSERT_TRUE(b.LatchCpuWrite(*t));
    b.UploadTarget(*t, s.surface);
    const GuestSurface lists = MakeSurface(16, 1);
    const uint32_t words[6] = {0, 0, 8, 8, 16, 8};
    std::memcpy(lists.Row(0), words, sizeof words);
    b.Copy(from.surface, s.surface, 1, lists.pixels, lists.pixels + 16);
    {
        RefusingQueue refusing;
        b.Flush();
        ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
    }
    // The next use: the target's check before a draw.
    if (b.LatchCpuWrite(*t)) b.UploadTarget(*t, s.surface);
    const std::vector<uint8_t> bytes =
        ReadBack(b, *t->image, 0, 0, {kW, kH, 1}, uint64_t(kW) * kH * 4);
    ASSERT_EQ(bytes.size(), size_t(kW) * kH * 4);
    uint32_t wrong_copy = 0, wrong_cpu = 0, wrong_drawing = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint32_t got = 0;
            std::memcpy(&got, bytes.data() + (size_t(y) * kW + x) * 4, 4);
            if (x >= 16 && x < 24 && y >= 8 && y < 16) wrong_copy += got != kBlack;
            else if (y == 30) wrong_cpu += got != kCpu;
            else wrong_drawing += got != kWhite;
        }
    EXPECT_EQ(wrong_copy, 0u) << "copied pixels missing from the image";
    EXPECT_EQ(wrong_cpu, 0u) << "the CPU's pixels missing from the image";
    EXPECT_EQ(wrong_drawing, 0u) << "pixels of the drawing around them";
}

// A memory copy into a drawn target in work the queue refused, then two locks of the surface
// before any use of the target: neither read-back writes the image, which lacks the copy, over
// the copied pixels in guest memory.
TEST_F(Targets, ReadBacksBeforeARefusedCopyIsTakenAgainKeepItInGuestMemory) {
    constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH), from = MakeSurface(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) from.Set(x, y, kBlack);
    gpu::Target* t = b.EnsureTarget(s.surface, false);
    ASSERT_NE(t, nullptr);
    const uint32_t whole[4] = {0, 0, kW, kH};
    GpuClear(b, *t, whole, kWhite);
    b.Flush();
    const GuestSurface lists = MakeSurface(16, 1);
    const uint32_t words[6] = {0, 0, 8, 8, 16, 8};
    std::memcpy(lists.Row(0), words, sizeof words);
    b.Copy(from.surface, s.surface, 1, lists.pixels, lists.pixels + 16);
    {
        RefusingQueue refusing;
        b.Flush();
        ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
    }
    b.Sync(s.pixels, kW, kH);
    b.Sync(s.pixels, kW, kH);
    uint32_t wrong = 0;
    for (uint32_t y = 8; y < 16; ++y)
        for (uint32_t x = 16; x < 24; ++x) wrong += s.Get(x, y) != kBlack;
    EXPECT_EQ(wrong, 0u) << "copied pixels overwritten in guest memory";
}

// The refused work changed the target's layout (drawn into, then made a copy source); the
// device never did. The target drawn into again afterwards names the layout the device has in
// its barrier (the validation layer checks each at submission) and holds the new drawing.
TEST_F(Targets, ATargetUsedAgainAfterARefusedSubmissionStartsFromTheDevicesLayout) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Upload(b, s);
    ASSERT_NE(t, nullptr);
    b.Flush();
    const VkImageLayout before = t->image->layout;
    const uint32_t whole[4] = {0, 0, kW, kH};
    GpuClear(b, *t, whole, kCleared);
    b.Transition(*t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    {
        RefusingQueue refusing;
        b.Flush();
        ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
    }
    EXPECT_EQ(t->image->layout, before);
    const uint32_t messages = VulkanBackend::DebugMessages();
    constexpr uint32_t kAgain = 0xFF20A040;
    GpuClear(b, *t, whole, kAgain);
    const std::vector<uint8_t> image = ReadBack(b, *t->image, 0, 0, {kW, kH, 1}, kW * kH * 4);
    ASSERT_EQ(image.size(), size_t(kW) * kH * 4);
    EXPECT_EQ(VulkanBackend::DebugMessages(), messages) << "the validation layer spoke:\n"
                                                        << LogText();
    uint32_t wrong = 0;
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
        uint32_t got = 0;
        std::memcpy(&got, image.data() + i * 4, 4);
        wrong += got != kAgain;
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace vulkan_test
