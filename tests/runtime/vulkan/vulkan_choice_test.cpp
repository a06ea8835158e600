// The renderer's choices as pure functions, with device facts and surface capabilities made up
// for the cases a software GPU cannot show: the GPU choice, surface formats, present modes,
// image counts, pictures per frame, extents, depth formats, sample counts, the upload ring's
// arithmetic and the sampler plans.
#include "runtime/vulkan/device/vulkan_choice.h"
#include "runtime/vulkan/device/vulkan_upload_plan.h"
#include "runtime/vulkan/textures/vulkan_sampler.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace {

using namespace gpu::vkchoice;

// Builds a device that has every feature the device checks in this file look for and Vulkan 1.3,
// so a case can remove just the features it needs to lack.
DeviceFacts Good(const std::string& name, VkPhysicalDeviceType type) {
    DeviceFacts d;
    d.name = name;
    d.api_version = VK_API_VERSION_1_3;
    d.type = type;
    d.swapchain = d.push_descriptor = d.geometry_shader = d.texture_bc = true;
    d.timeline_semaphore = d.host_query_reset = d.dynamic_rendering = d.queue = true;
    return d;
}

constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

// The expected scores in the case comments fit a base of 3 for a discrete GPU, 2 for integrated,
// and 1 for CPU or virtual, plus 10 when the name matches the preferred one. For example, a
// preferred CPU scores 11 and still beats an unpreferred discrete GPU at 3.
TEST(DeviceChoice, ScoresAndPreference) {
    struct Case {
        std::vector<DeviceFacts> devices;
        std::string preferred;
        int chosen;
    };
    const Case cases[] = {
        {{Good("A", kDiscrete), Good("B", kDiscrete)}, "", 0},        // ties keep the first
        {{Good("A", kDiscrete), Good("B", kDiscrete)}, "B", 1},       // 13 against 3
        {{Good("D", kDiscrete), Good("I", kIntegrated)}, "I", 1},     // 12 against 3
        {{Good("C", kCpu), Good("I", kIntegrated)}, "", 1},           // 2 against 1
        {{Good("C", kCpu), Good("D", kDiscrete)}, "C", 0},            // 11 against 3
        {{Good("D", kDiscrete), Good("I", kIntegrated)}, "d", 0},     // names match byte for byte
        {{}, "", -1},
    };
    // An empty device list yields -1 for chosen, so callers must check for a negative index before
    // using it.
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseDevice(c.devices, c.preferred).chosen, c.chosen)
            << c.devices.size() << " devices, preferred " << c.preferred;
    }
    // A preferred discrete GPU: 3 plus 10 gives 13.
    EXPECT_EQ(DeviceScore(Good("X", kDiscrete), "X"), 13);
    // An unpreferred virtual GPU scores the same 1 as a CPU device.
    EXPECT_EQ(DeviceScore(Good("X", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), ""), 1);
}

// Each case removes one or more features. The expected reason is the earliest one in a fixed
// checking order, so a device lacking both the version and the queue is reported for the version
// alone.
TEST(DeviceChoice, LeftOutForTheFirstMissingItem) {
    using Mutate = void (*)(DeviceFacts&);
    struct Case {
        Mutate mutate;
        const char* missing;
    };
    const Case cases[] = {
        {[](DeviceFacts& d) { d.api_version = VK_MAKE_API_VERSION(0, 1, 2, 199); d.queue = false; },
         "Vulkan 1.3"},
        {[](DeviceFacts& d) { d.swapchain = false; d.push_descriptor = false; }, "a swap chain"},
        {[](DeviceFacts& d) { d.push_descriptor = false; }, "push descriptors"},
        {[](DeviceFacts& d) { d.geometry_shader = false; d.texture_bc = false; },
         "geometry shaders"},
        {[](DeviceFacts& d) { d.texture_bc = false; }, "BC textures"},
        {[](DeviceFacts& d) { d.timeline_semaphore = false; },
         "timeline semaphores or host query resets"},
        {[](DeviceFacts& d) { d.host_query_reset = false; },
         "timeline semaphores or host query resets"},
        {[](DeviceFacts& d) { d.dynamic_rendering = false; }, "dynamic rendering"},
        {[](DeviceFacts& d) { d.queue = false; }, "a queue that draws and presents to the window"},
    };
    for (const Case& c : cases) {
        // The lacking device is listed first and is also the preferred name. The test shows a
        // preference cannot bring back a device that is missing a feature.
        DeviceFacts bad = Good("Lacking", kDiscrete);
        c.mutate(bad);
        const DeviceChoice choice = ChooseDevice({bad, Good("Fine", kCpu)}, "Lacking");
        EXPECT_EQ(choice.chosen, 1) << c.missing;
        // Only devices that pass the checks appear in adapters. Each left-out device is paired
        // with a pointer to its reason text, which is compared with EXPECT_STREQ.
        EXPECT_EQ(choice.adapters, std::vector<std::string>{"Fine"}) << c.missing;
        ASSERT_EQ(choice.left_out.size(), 1u);
        EXPECT_EQ(choice.left_out[0].first, "Lacking");
        EXPECT_STREQ(choice.left_out[0].second, c.missing);
    }
    // A device with nothing missing yields nullptr rather than an empty message.
    EXPECT_EQ(MissingItem(Good("Fine", kCpu)), nullptr);
}

TEST(SwapChainChoice, SurfaceFormats) {
    const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    const VkColorSpaceKHR hdr = VK_COLOR_SPACE_HDR10_ST2084_EXT;
    struct Case {
        std::vector<VkSurfaceFormatKHR> listed;
        VkSurfaceFormatKHR chosen;
    };
    // Per these cases, UNORM B8G8R8A8 with sRGB nonlinear wins over the SRGB format. R8G8B8A8
    // UNORM with sRGB is the next choice, so an HDR pair listed first is skipped. When neither
    // pair is offered, the first listed entry is taken even if it is HDR.
    const Case cases[] = {
        {{{VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
         {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
        {{{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
         {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
        {{{VK_FORMAT_B8G8R8A8_UNORM, hdr}, {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
         {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
        {{{VK_FORMAT_A2B10G10R10_UNORM_PACK32, hdr}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}},
         {VK_FORMAT_A2B10G10R10_UNORM_PACK32, hdr}},
    };
    for (const Case& c : cases) {
        VkSurfaceFormatKHR chosen{};
        ASSERT_TRUE(ChooseSurfaceFormat(c.listed, chosen));
        EXPECT_EQ(chosen.format, c.chosen.format);
        EXPECT_EQ(chosen.colorSpace, c.chosen.colorSpace);
    }
    // An empty list returns false, and the output is only meaningful on true.
    VkSurfaceFormatKHR none{};
    EXPECT_FALSE(ChooseSurfaceFormat({}, none));
}

TEST(SwapChainChoice, PresentModes) {
    const auto fifo = VK_PRESENT_MODE_FIFO_KHR, mailbox = VK_PRESENT_MODE_MAILBOX_KHR,
               immediate = VK_PRESENT_MODE_IMMEDIATE_KHR, relaxed = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    struct Case {
        bool vsync;
        std::vector<VkPresentModeKHR> listed;
        VkPresentModeKHR chosen;
    };
    // With vsync on, FIFO is taken even when faster modes exist. With vsync off, immediate beats
    // mailbox, mailbox beats FIFO, and FIFO relaxed is never chosen.
    const Case cases[] = {
        {true, {immediate, mailbox, fifo}, fifo},
        {false, {fifo, mailbox, immediate}, immediate},
        {false, {fifo, mailbox}, mailbox},
        {false, {fifo, relaxed}, fifo},
        {false, {fifo}, fifo},
    };
    for (const Case& c : cases) EXPECT_EQ(ChoosePresentMode(c.vsync, c.listed), c.chosen);
}

TEST(SwapChainChoice, ImageCountsAndPictures) {
    struct Case {
        uint32_t min_images, max_images, setting;
        uint32_t images;    // asked for
        uint32_t pictures;  // a frame can show with that many images made
    };
    // The expected counts fit this rule: ask for the larger of minImageCount and 3, plus pictures
    // minus 1, capped by a nonzero maxImageCount. Usable pictures are then at most images minus
    // minImageCount plus 1. For {2, 3, 4}: 3 + 4 - 1 = 6 is capped to 3, leaving 3 - 2 + 1 = 2
    // pictures.
    const Case cases[] = {
        {2, 0, 4, 6, 4},   // 3 + 4 - 1
        {3, 0, 1, 3, 1},
        {4, 0, 2, 5, 2},
        {2, 8, 1, 3, 1},
        {2, 3, 4, 3, 2},   // the maximum leaves room for two held images only
        {3, 3, 4, 3, 1},
        {1, 2, 3, 2, 2},
        {2, 0, 0, 3, 1},   // 0 counts as 1
        {2, 0, 9, 6, 4},   // at most 4
    };
    for (const Case& c : cases) {
        // Value-initialising the capabilities leaves maxImageCount at 0 unless set, which Vulkan
        // uses to mean no upper limit.
        VkSurfaceCapabilitiesKHR caps{};
        caps.minImageCount = c.min_images;
        caps.maxImageCount = c.max_images;
        // PicturesSetting turns the raw setting into a count between 1 and 4, so 0 becomes 1 and 9
        // becomes 4.
        const uint32_t pictures = PicturesSetting(c.setting);
        const uint32_t images = ImageCount(caps, pictures);
        EXPECT_EQ(images, c.images) << c.min_images << " " << c.max_images << " " << c.setting;
        EXPECT_EQ(UsablePictures(pictures, images, c.min_images), c.pictures)
            << c.min_images << " " << c.max_images << " " << c.setting;
    }
}

TEST(SwapChainChoice, Extents) {
    struct Case {
        VkExtent2D current, min, max;
        unsigned pixel_w, pixel_h;
        VkExtent2D wanted, made;
    };
    // A current extent of 0xFFFFFFFF in both dimensions is Vulkan's sign that the swap chain picks
    // the size. The window's pixel size is then wanted and clamped per axis: 1920 drops to 1024,
    // 32 rises to 64, and 0 rises to 1. A fixed current extent is used as given, and a minimised
    // window's 0x0 stays 0x0.
    const Case cases[] = {
        {{800, 600}, {800, 600}, {800, 600}, 1, 1, {800, 600}, {800, 600}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 1}, {4096, 4096}, 1920, 1080, {1920, 1080}, {1920, 1080}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, {64, 64}, {1024, 768}, 1920, 32, {1920, 32}, {1024, 64}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 1}, {4096, 4096}, 0, 720, {0, 720}, {1, 720}},
        {{0, 0}, {0, 0}, {0, 0}, 640, 480, {0, 0}, {0, 0}},  // minimised
    };
    for (const Case& c : cases) {
        VkSurfaceCapabilitiesKHR caps{};
        caps.currentExtent = c.current;
        caps.minImageExtent = c.min;
        caps.maxImageExtent = c.max;
        const VkExtent2D wanted = WantedExtent(caps, c.pixel_w, c.pixel_h);
        EXPECT_EQ(wanted.width, c.wanted.width);
        EXPECT_EQ(wanted.height, c.wanted.height);
        const VkExtent2D made = ClampExtent(wanted, caps);
        EXPECT_EQ(made.width, c.made.width);
        EXPECT_EQ(made.height, c.made.height);
    }
}

TEST(SwapChainChoice, CompositeAlpha) {
    // Opaque is chosen whenever it is offered.
    EXPECT_EQ(CompositeAlpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR),
              VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    // Without opaque, post-multiplied is preferred over inherit.
    EXPECT_EQ(CompositeAlpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR |
                             VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
              VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
}

TEST(DeviceFormats, DepthAndCopyFormatsAndSamples) {
    const VkFormatFeatureFlags draw = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    const VkFormatFeatureFlags sample = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    const VkFormatFeatureFlags copy = VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    // D24S8 is taken when its features allow both drawing as depth and sampling. Otherwise D32S8
    // is taken if that format allows both, and UNDEFINED is returned when neither does.
    EXPECT_EQ(DepthFormat(draw | sample, draw | sample), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(DepthFormat(draw, draw | sample), VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(DepthFormat(sample, draw), VK_FORMAT_UNDEFINED);
    // The copy format is D32_SFLOAT only when it can also be a transfer destination, and
    // R32_SFLOAT otherwise.
    EXPECT_EQ(DepthCopyFormat(sample | copy), VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(DepthCopyFormat(sample), VK_FORMAT_R32_SFLOAT);
    // Only the counts 1, 2, 4 and 8 are used as given. Any other setting, including 0, 3 and 16,
    // falls back to a single sample.
    const std::pair<uint32_t, uint32_t> samples[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1},
                                                     {4, 4}, {8, 8}, {16, 1}};
    for (auto [setting, used] : samples) EXPECT_EQ(SampleCount(setting), used) << setting;
}

TEST(UploadRing, Placement) {
    using gpu::vkupload::RingPlace;
    constexpr uint64_t kRing = gpu::vkupload::kRingBytes;
    // The ring is 64 MiB.
    ASSERT_EQ(kRing, 67108864u);
    struct Case {
        uint64_t used, size, alignment;
        std::optional<uint64_t> offset;
    };
    // The offset is used rounded up to the next multiple of the alignment, which need not be a
    // power of two (24 or 20 work). The place is refused when offset plus size passes the ring's
    // end or when either step overflows. For example, 37 at 24 rounds to 48, while kRing - 1 at 24
    // rounds to 67108872, past 67108864. A zero-size place exactly at the end is still allowed.
    const Case cases[] = {
        {37, 100, 16, 48},
        {0, 0, 16, 0},
        {48, 1, 256, 256},
        {0, kRing, 16, 0},                  // exactly the ring fits
        {0, kRing + 1, 16, std::nullopt},   // one byte more does not
        {1, kRing - 16, 16, 16},
        {1, kRing - 15, 16, std::nullopt},
        {kRing, 0, 16, kRing},
        {kRing - 1, 1, 16, std::nullopt},   // aligned up past the end
        {5, UINT64_MAX, 4, std::nullopt},
        {37, 100, 24, 48},                  // a vertex stride: the next multiple of 24
        {48, 1, 24, 48},
        {1, 20, 20, 20},
        {kRing - 1, 1, 24, std::nullopt},   // 67108872 is past the end
        {UINT64_MAX - 2, 0, 24, std::nullopt},  // rounding up wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RingPlace(c.used, c.size, c.alignment), c.offset)
            << c.used << " + " << c.size << " at " << c.alignment;
    }
}

TEST(UploadRing, LevelShapesAndPacking) {
    using namespace gpu::vkupload;
    struct Case {
        VkFormat format;
        uint32_t w, h, d, level;
        uint32_t lw, lh, ld, rows, row_bytes;
    };
    // Block formats count in 4x4 blocks: 8 bytes per block for BC1 and 16 for BC2 and BC3. For BC3
    // at 10x6 that gives 3x2 blocks, so 2 rows of 48 bytes. Level sizes halve per level and stop
    // at 1, even at level 40.
    const Case cases[] = {
        {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 2, 2, 1, 0, 2, 2, 1, 1, 8},
        {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 16, 8, 1, 1, 8, 4, 1, 1, 16},
        {VK_FORMAT_BC3_UNORM_BLOCK, 10, 6, 1, 0, 10, 6, 1, 2, 48},
        {VK_FORMAT_BC2_UNORM_BLOCK, 4, 4, 1, 5, 1, 1, 1, 1, 16},
        {VK_FORMAT_B8G8R8A8_UNORM, 8, 4, 4, 1, 4, 2, 2, 2, 16},
        {VK_FORMAT_B8G8R8A8_UNORM, 8, 4, 1, 40, 1, 1, 1, 1, 4},
    };
    for (const Case& c : cases) {
        const LevelShape s = ShapeOf(c.format, c.w, c.h, c.d, c.level);
        EXPECT_EQ(std::vector<uint32_t>({s.width, s.height, s.depth, s.rows, s.row_bytes}),
                  std::vector<uint32_t>({c.lw, c.lh, c.ld, c.rows, c.row_bytes}))
            << c.format << " " << c.w << "x" << c.h << "x" << c.d << " level " << c.level;
    }

    // Two slices of two rows of 8 bytes from a 12-byte pitch: each row cut to 8; the last row
    // of the data missing leaves zeros.
    const LevelShape shape = ShapeOf(VK_FORMAT_B8G8R8A8_UNORM, 2, 2, 2, 0);
    // The source is three 12-byte rows holding the values 1 to 36. Each output row takes only the
    // first 8 bytes of a source row.
    std::vector<uint8_t> data(12 * 3);
    std::iota(data.begin(), data.end(), uint8_t(1));
    // The output starts filled with 0xEE, so the zeros expected below show PackLevel clears the
    // rows it has no data for.
    std::vector<uint8_t> out(shape.Bytes(), 0xEE);
    PackLevel(shape, data, 12, out.data());
    // 3 source rows over 2 slices: 1 row per slice.
    std::vector<uint8_t> want(32, 0);
    // Slice 0 begins at source row 0 and slice 1, 16 bytes in, begins at source row 1 (values 13
    // to 20). All other output bytes are zero.
    for (int i = 0; i < 8; ++i) want[size_t(i)] = uint8_t(1 + i);
    for (int i = 0; i < 8; ++i) want[size_t(16 + i)] = uint8_t(13 + i);
    EXPECT_EQ(out, want);

    std::fill(out.begin(), out.end(), 0xEE);
    // A pitch of 0 copies nothing and leaves the whole level zeroed.
    PackLevel(shape, data, 0, out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0));

    // With a 100-byte pitch and 3 rows, the expected sizes fit a need of two full pitches plus a
    // final 16-byte row: 216 bytes fit and 215 do not.
    EXPECT_TRUE(PixelsFit(4 * 4 + 2 * 100, 100, 4, 3));
    EXPECT_FALSE(PixelsFit(4 * 4 + 2 * 100 - 1, 100, 4, 3));
    // A nonzero need against no data fails, while a zero third argument needs nothing for any row
    // count.
    EXPECT_FALSE(PixelsFit(0, 0, 1, 1));
    EXPECT_TRUE(PixelsFit(0, 0, 0, 7));
}

TEST(SamplerPlan, LimitsAndBorders) {
    using namespace gpu::vksampler;
    const uint32_t border = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    const uint32_t edge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    Limits full;
    full.max_lod_bias = 16;
    full.max_anisotropy = 16;
    full.anisotropy = true;
    full.custom_border = true;
    // custom_max of 2 lets the "used up" case show the fallback once two custom-border samplers
    // exist.
    full.custom_max = 2;
    // plain keeps full's limits but turns off anisotropy and custom borders, isolating those two
    // features.
    Limits plain = full;
    plain.anisotropy = false;
    plain.custom_border = false;

    struct Case {
        const char* what;
        gpu::SamplerDesc desc;
        Limits limits;
        uint32_t custom_made;
        VkBorderColor colour;
        bool aniso;
        float max_aniso, bias, max_lod;
        bool compare;
    };
    // Sets the same mode on all three axes and a max LOD of 10, which is why most cases expect
    // maxLod 10.
    const auto desc = [](uint32_t mode, std::array<float, 4> rgba) {
        gpu::SamplerDesc d;
        d.address_u = d.address_v = d.address_w = mode;
        for (int i = 0; i < 4; ++i) d.border[i] = rgba[size_t(i)];
        d.max_lod = 10;
        return d;
    };
    gpu::SamplerDesc aniso16 = desc(edge, {0, 0, 0, 0});
    aniso16.max_anisotropy = 16;
    gpu::SamplerDesc aniso32 = aniso16;
    aniso32.max_anisotropy = 32;
    gpu::SamplerDesc aniso1 = aniso16;
    aniso1.max_anisotropy = 1;
    gpu::SamplerDesc lod = desc(edge, {0, 0, 0, 0});
    lod.min_lod = 4;
    lod.max_lod = 2;
    lod.lod_bias = -40;
    gpu::SamplerDesc cmp = desc(edge, {0, 0, 0, 0});
    // The compare field holds the compare op plus 1, so 0 means no comparison. The check after the
    // loop expects LESS_OR_EQUAL back.
    cmp.compare = VK_COMPARE_OP_LESS_OR_EQUAL + 1;
    // Only the W axis clamps to border, and that alone is enough to get a custom colour.
    gpu::SamplerDesc only_w = desc(edge, {0.2f, 0.3f, 0.4f, 1});
    only_w.address_w = border;

    // A custom border colour is used only when some axis clamps to border, the colour is not one
    // of the standard ones, the feature is present and fewer than custom_max custom samplers
    // exist. Otherwise the nearest standard colour is used: white-ish becomes opaque white, and
    // dark or translucent black becomes opaque black. Anisotropy is on only with the feature and a
    // request above 1, and is capped at the limit. A max LOD below the min is raised to the min,
    // and the bias is clamped to the device range.
    const Case cases[] = {
        {"white-ish, no custom", desc(border, {1, 1, 1, 0.5f}), plain, 0,
         VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, false, 1, 0, 10, false},
        {"white-ish, custom", desc(border, {1, 1, 1, 0.5f}), full, 0,
         VK_BORDER_COLOR_FLOAT_CUSTOM_EXT, false, 1, 0, 10, false},
        {"custom samplers used up", desc(border, {1, 1, 1, 0.5f}), full, 2,
         VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, false, 1, 0, 10, false},
        {"standard colour", desc(border, {1, 1, 1, 1}), full, 0,
         VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, false, 1, 0, 10, false},
        {"transparent black", desc(border, {0, 0, 0, 0}), full, 0,
         VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, false, 1, 0, 10, false},
        {"dark, not clamped to border", desc(edge, {0.2f, 0.3f, 0.4f, 1}), full, 0,
         VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, false, 1, 0, 10, false},
        {"black, translucent", desc(border, {0, 0, 0, 0.5f}), plain, 0,
         VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, false, 1, 0, 10, false},
        {"border in W only", only_w, full, 0, VK_BORDER_COLOR_FLOAT_CUSTOM_EXT, false, 1, 0, 10,
         false},
        {"anisotropy 16", aniso16, full, 0, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, true, 16, 0,
         10, false},
        {"anisotropy above the limit", aniso32, full, 0, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
         true, 16, 0, 10, false},
        {"anisotropy without the feature", aniso16, plain, 0,
         VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, false, 1, 0, 10, false},
        {"anisotropy 1", aniso1, full, 0, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, false, 1, 0, 10,
         false},
        {"max LOD below min, bias clamped", lod, full, 0, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
         false, 1, -16, 4, false},
        {"compare", cmp, full, 0, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, false, 1, 0, 10, true},
    };
    for (const Case& c : cases) {
        const Plan p = PlanSampler(c.desc, c.limits, c.custom_made);
        EXPECT_EQ(p.info.borderColor, c.colour) << c.what;
        // uses_custom must agree with the border colour, since the custom colour struct is only
        // filled when it is set.
        EXPECT_EQ(p.uses_custom, c.colour == VK_BORDER_COLOR_FLOAT_CUSTOM_EXT) << c.what;
        EXPECT_EQ(p.info.anisotropyEnable == VK_TRUE, c.aniso) << c.what;
        EXPECT_EQ(p.info.maxAnisotropy, c.max_aniso) << c.what;
        EXPECT_EQ(p.info.mipLodBias, c.bias) << c.what;
        EXPECT_EQ(p.info.maxLod, c.max_lod) << c.what;
        EXPECT_EQ(p.info.compareEnable == VK_TRUE, c.compare) << c.what;
        // The custom colour copies the description's four floats unchanged, with no format given.
        if (p.uses_custom) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(p.custom.customBorderColor.float32[i], c.desc.border[i]) << c.what;
            EXPECT_EQ(p.custom.format, VK_FORMAT_UNDEFINED);
        }
    }
    EXPECT_EQ(PlanSampler(cmp, full, 0).info.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
}

// The game's LOD bias lands within the device's range; a NaN from the game means no bias, as
// a NaN reaching the driver has no defined meaning.
TEST(SamplerPlan, LodBiasWithinTheDeviceRange) {
    using namespace gpu::vksampler;
    // 15.99 is not a whole number, so the clamped values show the bias is limited to exactly the
    // device value, not rounded.
    Limits limits;
    limits.max_lod_bias = 15.99f;
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        float bias, expected;
    } cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        {"negative NaN", -std::numeric_limits<float>::quiet_NaN(), 0},
        {"+inf", inf, 15.99f},
        {"-inf", -inf, -15.99f},
        {"zero", 0, 0},
        {"in range", -2.5f, -2.5f},
        {"at the top", 15.99f, 15.99f},
        {"above", 40, 15.99f},
        {"below", -16.5f, -15.99f},
    };
    for (const auto& c : cases) {
        // A default description is used, so only the bias differs between cases.
        gpu::SamplerDesc d;
        d.lod_bias = c.bias;
        EXPECT_EQ(PlanSampler(d, limits, 0).info.mipLodBias, c.expected) << c.what;
    }
}

}  // namespace
