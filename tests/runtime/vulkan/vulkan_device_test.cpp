// The Vulkan backend on Mesa's software GPU (lavapipe) in a real SDL window on the X display,
// with the validation layer (synchronisation checks included) reporting to the backend's own
// debug messenger: every message the layer sends fails the test that caused it.
#include "tests/runtime/vulkan/vulkan_fixture.h"

#include "core/app/settings.h"
#include "core/gpu/records/factory.h"
#include "core/gpu/records/system.h"
#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/shell_state.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/tools/make_xiso_fixture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <dlfcn.h>

#include <algorithm>
#include <numeric>

namespace {

using gpu::testing::LogText;
using gpu::VulkanBackend;
using gpu::VulkanBackendProbe;
using vulkan_test::Vulkan;
using vulkan_test::kWidth;
using vulkan_test::kHeight;

TEST_F(Vulkan, StartsOnLavapipeAndTearsDownClean) {
    VulkanBackendProbe& b = Start();
    const std::string log = LogText();
    EXPECT_NE(log.find("vulkan: validation on"), std::string::npos) << log;
    EXPECT_NE(log.find("Vulkan device: llvmpipe"), std::string::npos) << log;
    EXPECT_NE(log.find("(llvmpipe Mesa "), std::string::npos) << log;
    EXPECT_NE(log.find(", Vulkan 1.3."), std::string::npos) << log;
    EXPECT_NE(log.find("display: swap chain 640x480 (window 640x480, resolution "), std::string::npos)
        << log;
    EXPECT_NE(log.find("vulkan: 640x480 guest, 640x480 window, render scale "), std::string::npos)
        << log;
    ASSERT_FALSE(gpu::Adapters().empty());
    EXPECT_EQ(gpu::Adapters()[0].rfind("llvmpipe", 0), 0u);

    EXPECT_EQ(gpu::g_vk.device, b.device);
    EXPECT_NE(b.swapchain, VK_NULL_HANDLE);
    EXPECT_FALSE(b.minimised);
    EXPECT_EQ(b.swap_format.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(b.ui_format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_TRUE(b.ui_ready);
    EXPECT_EQ(b.swap_images.size(), b.swap_done.size());
    EXPECT_GE(b.swap_images.size(), 3u);
    EXPECT_EQ(b.pictures, 1u);
    EXPECT_NE(b.set_layout, VK_NULL_HANDLE);
    EXPECT_NE(b.pipeline_layout, VK_NULL_HANDLE);
    EXPECT_EQ(b.depth_format, VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_TRUE(b.custom_border);
    for (const gpu::FrameSlot& slot : b.slots) {
        ASSERT_NE(slot.upload, nullptr);
        EXPECT_EQ(slot.upload->size, 67108864u);
        EXPECT_NE(slot.upload->mapped, nullptr);
        EXPECT_NE(slot.main, VK_NULL_HANDLE);
    }
    EXPECT_EQ(b.cmd, b.slots[0].main);
    for (const auto& image : {b.dummy_2d, b.dummy_3d, b.dummy_cube, b.dummy_depth, b.gamma_lut}) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    EXPECT_NE(b.dummy_depth->depth_view, VK_NULL_HANDLE);
    EXPECT_NE(b.dummy_depth->stencil_view, VK_NULL_HANDLE);
    for (VkSampler s : b.blit_samplers) EXPECT_NE(s, VK_NULL_HANDLE);
    // Frames move on and come round to slot 0 again.
    for (int i = 0; i < 4; ++i) b.Present(gpu::Surface{});
    EXPECT_EQ(b.frame_serial, 4u);
    EXPECT_EQ(b.timeline_value, 8u);  // each frame: its own work, then its one picture
}

TEST_F(Vulkan, StartsWithoutTheValidationLayer) {
    // A layer search path with no layers in it: the instance is made again without the layer.
    xiso_test::TempDir empty;
    setenv("VK_LAYER_PATH", empty.path().c_str(), 1);
    const size_t before = gpu::testing::Count(LogText(), "vulkan: no validation layer (");
    VulkanBackendProbe& b = Start();
    unsetenv("VK_LAYER_PATH");
    EXPECT_FALSE(b.validation);
    EXPECT_EQ(b.messenger, VK_NULL_HANDLE);
    EXPECT_NE(b.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(gpu::testing::Count(LogText(), "vulkan: no validation layer ("), before + 1);
    EXPECT_NE(LogText().find("), going on without it"), std::string::npos);
}

TEST_F(Vulkan, PicturesPerFrameAskForImagesTheyCanHold) {
    app::Settings settings;
    settings.pictures_per_frame = 4;
    settings.vsync = 0;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    VkSurfaceCapabilitiesKHR caps{};
    ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(b.physical, b.surface, &caps), VK_SUCCESS);
    EXPECT_GE(b.swap_images.size(), std::max(caps.minImageCount, 3u) + 3);
    EXPECT_EQ(b.pictures_setting, 4u);
    EXPECT_EQ(b.pictures, 4u);
    EXPECT_FALSE(b.vsync);
}

TEST_F(Vulkan, OverlayHasAFormatBeforeAnySwapChain) {
    VulkanBackendProbe& b = Start();
    // As when the window had no size at start: no swap chain, no format of its own.
    b.ShutdownUi();
    vkDestroyDescriptorPool(b.device, b.ui_pool, nullptr);
    b.ui_pool = VK_NULL_HANDLE;
    const VkSwapchainKHR kept = b.swapchain;
    const VkSurfaceFormatKHR kept_format = b.swap_format;
    b.swapchain = VK_NULL_HANDLE;
    b.swap_format.format = VK_FORMAT_UNDEFINED;
    EXPECT_TRUE(b.InitUi());
    EXPECT_EQ(b.ui_format, VK_FORMAT_B8G8R8A8_UNORM);
    b.swapchain = kept;
    b.swap_format = kept_format;
}

TEST_F(Vulkan, UploadsReadBackByteExact) {
    VulkanBackendProbe& b = Start();

    // BGRA rows from a pitch wider than the row.
    const std::vector<uint8_t> pixels = Counting(32 * 3);
    std::shared_ptr<gpu::Image> picture = b.CreatePixelTexture(pixels, 32, 5, 3);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // CreatePixelTexture's images cannot be copied from; draw the same rows into a readable one.
    // (Its bytes are checked through the level upload below, which shares the ring path.)
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = 5;
    spec.height = 3;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT;
    std::shared_ptr<gpu::Image> wide = b.NewImage(spec);
    ASSERT_NE(wide, nullptr);
    b.Transition(*wide, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    b.UploadTextureLevel(wide, 0, 0, pixels, 32);
    std::vector<uint8_t> want;
    for (int y = 0; y < 3; ++y)
        want.insert(want.end(), pixels.begin() + y * 32, pixels.begin() + y * 32 + 20);
    EXPECT_EQ(ReadBack(b, *wide, 0, 0, {5, 3, 1}, 60), want);

    // Short data: the rows it lacks are zero.
    spec.width = spec.height = 4;
    std::shared_ptr<gpu::Image> shortish = b.NewImage(spec);
    ASSERT_NE(shortish, nullptr);
    b.Transition(*shortish, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    b.UploadTextureLevel(shortish, 0, 0, Counting(16 * 2 + 5), 16);
    want = Counting(32);
    want.resize(64, 0);
    EXPECT_EQ(ReadBack(b, *shortish, 0, 0, {4, 4, 1}, 64), want);

    // Pitch 0 over a level that held bytes: all zero.
    b.Transition(*shortish, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    b.UploadTextureLevel(shortish, 0, 0, Counting(64), 0);
    EXPECT_EQ(ReadBack(b, *shortish, 0, 0, {4, 4, 1}, 64), std::vector<uint8_t>(64, 0));

    // A 2x2 BC1 level is one block of 8 bytes.
    spec.format = VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    spec.width = spec.height = 2;
    std::shared_ptr<gpu::Image> block = b.NewImage(spec);
    ASSERT_NE(block, nullptr);
    b.Transition(*block, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    b.UploadTextureLevel(block, 0, 0, Counting(8, 0xA0), 8);
    EXPECT_EQ(ReadBack(b, *block, 0, 0, {2, 2, 1}, 8), Counting(8, 0xA0));

    // Level 1 of a 4x4x4 volume: 2x2x2 texels, slice after slice.
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = spec.height = spec.depth = 4;
    spec.levels = 3;
    spec.view_type = VK_IMAGE_VIEW_TYPE_3D;
    std::shared_ptr<gpu::Image> volume = b.NewImage(spec);
    ASSERT_NE(volume, nullptr);
    b.Transition(*volume, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    b.UploadTextureLevel(volume, 0, 1, Counting(8 * 4, 0x40), 8);
    EXPECT_EQ(ReadBack(b, *volume, 1, 0, {2, 2, 2}, 32), Counting(32, 0x40));

    // Pixels that do not cover the rows asked for make no texture.
    EXPECT_EQ(b.CreatePixelTexture(Counting(32 * 2 + 19), 32, 5, 3), nullptr);
    EXPECT_NE(LogText().find("vulkan: 83 bytes of pixels are too few for 5x3 at pitch 32"),
              std::string::npos);
}

TEST_F(Vulkan, UploadRing) {
    VulkanBackendProbe& b = Start();
    gpu::FrameSlot& slot = b.Slot();
    const VkBuffer ring = slot.upload->buffer;

    slot.upload_used = 37;
    gpu::Alloc a = b.Upload(100, 16);
    EXPECT_EQ(a.buffer, ring);
    EXPECT_EQ(a.offset, 48u);
    EXPECT_EQ(a.host, slot.upload->mapped + 48);
    EXPECT_EQ(slot.upload_used, 148u);

    slot.upload_used = 0;
    a = b.Upload(67108864, 16);
    EXPECT_EQ(a.buffer, ring);
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(slot.upload_used, 67108864u);

    slot.upload_used = 0;
    const size_t retired = slot.retired.size();
    a = b.Upload(67108865, 16);
    ASSERT_TRUE(a);
    EXPECT_NE(a.buffer, ring);
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(slot.upload_used, 0u);
    EXPECT_EQ(slot.retired.size(), retired + 1);
    a.host[67108864] = 7;  // the whole size is there

    // No memory for a buffer of its own (an allocator over the same device that may use only
    // 1 MiB of each heap): nothing is handed out, least of all the ring's start.
    std::vector<VkDeviceSize> limits(VK_MAX_MEMORY_HEAPS, VkDeviceSize(1) << 20);
    VmaAllocator small = SideAllocator(b, vkGetInstanceProcAddr, vkGetDeviceProcAddr,
                                       limits.data());
    ASSERT_NE(small, VK_NULL_HANDLE);
    std::swap(b.allocator, small);
    slot.upload_used = 4096;
    a = b.Upload(67108865, 16);
    std::swap(b.allocator, small);
    vmaDestroyAllocator(small);
    EXPECT_FALSE(a);
    EXPECT_EQ(a.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(a.host, nullptr);
    EXPECT_EQ(slot.upload_used, 4096u);
    EXPECT_EQ(slot.retired.size(), retired + 1);
    const std::string log = LogText();
    EXPECT_NE(log.find("vulkan: no memory for a 67108865 byte buffer"), std::string::npos);
    EXPECT_NE(log.find("vulkan: upload of 67108865 bytes skipped"), std::string::npos);
}

TEST_F(Vulkan, Samplers) {
    VulkanBackendProbe& b = Start();
    struct Case {
        uint32_t mode;
        float border[4];
        uint32_t anisotropy;
        uint32_t compare;
        uint32_t custom_after;
    };
    const uint32_t made = b.custom_border_made;
    const Case cases[] = {
        {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, {1, 1, 1, 0.5f}, 1, 0, made + 1},
        {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, {0, 0, 0, 1}, 16, 0, made + 1},
        {VK_SAMPLER_ADDRESS_MODE_REPEAT, {0.3f, 0.2f, 0.1f, 1}, 8, VK_COMPARE_OP_LESS + 1,
         made + 1},
        {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, {0.3f, 0.2f, 0.1f, 1}, 64, 0, made + 2},
    };
    std::vector<VkSampler> samplers;
    for (const Case& c : cases) {
        gpu::SamplerDesc desc;
        desc.min_filter = desc.mag_filter = VK_FILTER_LINEAR;
        desc.address_u = desc.address_v = desc.address_w = c.mode;
        std::copy(c.border, c.border + 4, desc.border);
        desc.max_anisotropy = c.anisotropy;
        desc.compare = c.compare;
        desc.lod_bias = 100;
        desc.min_lod = 3;
        desc.max_lod = 1;
        const VkSampler s = b.MakeSampler(desc);
        EXPECT_NE(s, VK_NULL_HANDLE);
        EXPECT_EQ(b.custom_border_made, c.custom_after);
        samplers.push_back(s);
    }
    for (VkSampler s : samplers) vkDestroySampler(b.device, s, nullptr);
}

TEST_F(Vulkan, RetiredImageLivesUntilItsSlotIsReused) {
    VulkanBackendProbe& b = Start();
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = spec.height = 64;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    std::shared_ptr<gpu::Image> image = b.NewImage(spec);
    ASSERT_NE(image, nullptr);
    b.ClearWhole(*image);  // used by this frame's commands
    std::weak_ptr<gpu::Image> watch = image;
    bool cleaned = false;
    b.Slot().retired.push_back(std::move(image));
    b.Slot().retired.push_back(std::make_shared<gpu::Deferred>([&] { cleaned = true; }));

    b.Present(gpu::Surface{});  // frame 0 submitted; slot 1 begins
    b.Present(gpu::Surface{});  // slot 2 begins
    EXPECT_FALSE(watch.expired());
    EXPECT_FALSE(cleaned);
    b.Present(gpu::Surface{});  // slot 0 again, after the GPU finished frame 0
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(cleaned);
}

TEST_F(Vulkan, SettingsApplyOnlyWhenTheyChange) {
    VulkanBackendProbe& b = Start();
    const uint64_t submitted = b.timeline_value;
    b.ApplySettings();
    EXPECT_EQ(b.timeline_value, submitted);

    app::Settings settings;
    settings.samples = 3;  // not a sample count: 1
    app::SetForTest(settings);
    b.ApplySettings();
    EXPECT_EQ(b.samples, 1u);
    EXPECT_EQ(b.timeline_value, submitted);

    settings.samples = 4;
    settings.render_percent = 150;
    app::SetForTest(settings);
    b.ApplySettings();
    EXPECT_EQ(b.samples, 4u);
    EXPECT_FLOAT_EQ(b.render_scale, app::RenderScale(kHeight));
    EXPECT_EQ(b.timeline_value, submitted + 1);  // the frame's work was finished first
    EXPECT_NE(LogText().find("vulkan: 0 targets made again at render scale "), std::string::npos);
}

// The checks above mean something only while the layer watches: a misuse and a hazard must
// both reach the messenger.
TEST_F(Vulkan, ValidationIsWatching) {
    VulkanBackendProbe& b = Start();
    expect_quiet_ = false;

    uint32_t before = VulkanBackend::DebugMessages();
    VkSamplerCreateInfo bad{};
    bad.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    bad.anisotropyEnable = VK_TRUE;
    bad.maxAnisotropy = 1000;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(b.device, &bad, nullptr, &sampler) == VK_SUCCESS)
        vkDestroySampler(b.device, sampler, nullptr);
    EXPECT_GT(VulkanBackend::DebugMessages(), before);

    // Two writes of one image with no barrier between them.
    before = VulkanBackend::DebugMessages();
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = spec.height = 4;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    std::shared_ptr<gpu::Image> image = b.NewImage(spec);
    ASSERT_NE(image, nullptr);
    b.ClearWhole(*image);
    const VkClearColorValue colour{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(b.cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                         &range);
    b.Flush();
    EXPECT_GT(VulkanBackend::DebugMessages(), before);
    EXPECT_NE(LogText().find("SYNC-HAZARD-WRITE-AFTER-WRITE"), std::string::npos);
}

TEST_F(Vulkan, CommandPoolsKeepRecordedCommandsInTheirOwnMemory) {
    VulkanBackendProbe& b = Start();
    for (const gpu::FrameSlot& slot : b.slots) ASSERT_NE(slot.pool_memory, nullptr);
    // Each command the driver queues takes blocks from the current slot's pool memory...
    auto record = [&](int commands) {
        for (int i = 0; i < commands; ++i) {
            const VkRect2D scissor{{i, i}, {uint32_t(16 + i), uint32_t(8 + i)}};
            vkCmdSetScissor(b.cmd, 0, 1, &scissor);
        }
    };
    gpu::VulkanPoolMemory& first = *b.slots[0].pool_memory;
    const size_t at_start = first.LiveBlocks();
    record(256);
    const size_t recorded = first.LiveBlocks();
    EXPECT_GE(recorded, at_start + 256);
    // ...and gives them back when the slot is reused.
    for (uint32_t i = 0; i < gpu::kFrameSlots; ++i) b.Present(gpu::Surface{});
    ASSERT_EQ(b.frame_serial % gpu::kFrameSlots, 0u);
    EXPECT_LT(first.LiveBlocks(), recorded - 200);

    // Frames of the same work: no slot's memory grows past what its first frames took.
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            record(512);
            b.Present(gpu::Surface{});
        }
    };
    frames(2 * int(gpu::kFrameSlots));
    std::vector<size_t> reserved;
    for (const gpu::FrameSlot& slot : b.slots) reserved.push_back(slot.pool_memory->ReservedBytes());
    frames(8 * int(gpu::kFrameSlots));
    for (uint32_t k = 0; k < gpu::kFrameSlots; ++k)
        EXPECT_EQ(b.slots[k].pool_memory->ReservedBytes(), reserved[k]) << "slot " << k;
}

}  // namespace
