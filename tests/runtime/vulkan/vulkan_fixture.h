#pragma once
// The Vulkan backend on Mesa's software GPU (lavapipe) in a real SDL window on the X display,
// with the validation layer (synchronisation checks included) reporting to the backend's own
// debug messenger: every message the layer sends fails the test that caused it.
#include "tests/runtime/vulkan/vulkan_backend_probe.h"

#include "core/app/settings.h"
#include "core/gpu/records/factory.h"
#include "core/logx/logx.h"
#include "runtime/shell/window/shell_state.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/tools/make_xiso_fixture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <stdexcept>


namespace vulkan_test {

using gpu::testing::LogText;
using gpu::VulkanBackend;
using gpu::VulkanBackendProbe;

constexpr int kWidth = 640, kHeight = 480;

// What the title's overlay hook draws in each overlay frame (nothing when empty).
extern std::function<void(double)> g_draw_ui;

class Vulkan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The loader unloads drivers and layers with their instance; kept loaded, what they
        // leave behind on exit can be told apart from the renderer's own leaks.
        for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so",
                                    "libVkLayer_MESA_device_select.so"})
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window_ = SDL_CreateWindow("vulkan test", kWidth, kHeight, SDL_WINDOW_VULKAN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        app::shell::g_window = window_;
        ImGui::CreateContext(nullptr);
        // No imgui.ini: nothing a test or benchmark runs writes into the folder it runs from.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplSDL3_InitForVulkan(window_);
        temp_ = new xiso_test::TempDir;
        ASSERT_TRUE(logx::Init(temp_->path(), "vulkan", false));
    }
    static void TearDownTestSuite() {
        ImGui_ImplSDL3_Shutdown();
        ImGui::DestroyContext(nullptr);
        app::shell::g_window = nullptr;
        SDL_DestroyWindow(window_);
        // No SDL_Quit: it would unload the X libraries whose leftovers the leak checker then
        // cannot name.
        delete temp_;
    }
    void SetUp() override {
        // The shader record goes to a folder of the test program's own.
        setenv("XDG_CACHE_HOME", (temp_->path() / "cache").c_str(), 1);
        app::SetForTest(app::Settings{});
        messages_before_ = VulkanBackend::DebugMessages();
    }
    void TearDown() override {
        backend_.reset();
        g_draw_ui = nullptr;
        EXPECT_EQ(gpu::g_vk.device, VK_NULL_HANDLE);
        if (expect_quiet_) {
            EXPECT_EQ(VulkanBackend::DebugMessages(), messages_before_)
                << "the validation layer spoke:\n" << LogText();
        }
    }

    VulkanBackendProbe& Start() {
        backend_ = gpu::CreateBackend(kWidth, kHeight);
        EXPECT_NE(backend_, nullptr) << LogText();
        if (backend_ == nullptr) throw std::runtime_error("no backend");
        return Probe();
    }

    // The backend in a 640 x 480 window at full render size and one sample: a small target
    // drawn into it is not scaled, so its pixels can be compared exactly.
    VulkanBackendProbe& StartWindowed() {
        app::Settings settings;
        settings.display_mode = 2;  // windowed
        settings.width = kWidth;
        settings.height = kHeight;
        settings.render_percent = 100;
        settings.samples = 1;
        app::SetForTest(settings);
        return Start();
    }

    // A probe into the backend of the moment; every probe made lives as long as the test.
    VulkanBackendProbe& Probe() {
        probes_.push_back(
            std::make_unique<VulkanBackendProbe>(static_cast<VulkanBackend&>(*backend_)));
        return *probes_.back();
    }

public:
    // The bytes of one level and layer of an image (of one aspect), read back through a buffer
    // once the GPU has finished everything recorded so far.
    static std::vector<uint8_t> ReadBack(VulkanBackendProbe& b, gpu::Image& image, uint32_t level,
                                         uint32_t layer, VkExtent3D extent, uint64_t bytes,
                                         VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
        std::shared_ptr<gpu::Buffer> out = b.NewBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
        if (!out) return {};
        b.Transition(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkBufferImageCopy copy{};
        copy.imageSubresource = {aspect, level, layer, 1};
        copy.imageExtent = extent;
        vkCmdCopyImageToBuffer(b.cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               out->buffer, 1, &copy);
        b.Flush();
        vmaInvalidateAllocation(b.allocator, out->allocation, 0, VK_WHOLE_SIZE);
        return std::vector<uint8_t>(out->mapped, out->mapped + bytes);
    }

    // A second allocator over the backend's device that reaches Vulkan through the given
    // function getters; heap_limits: the bytes each heap may give (null: no limit). Null when
    // it cannot be made.
    static VmaAllocator SideAllocator(VulkanBackendProbe& b, PFN_vkGetInstanceProcAddr instance_proc,
                                      PFN_vkGetDeviceProcAddr device_proc,
                                      const VkDeviceSize* heap_limits = nullptr) {
        VmaVulkanFunctions functions{};
        functions.vkGetInstanceProcAddr = instance_proc;
        functions.vkGetDeviceProcAddr = device_proc;
        VmaAllocatorCreateInfo info{};
        info.vulkanApiVersion = VK_API_VERSION_1_3;
        info.instance = b.instance;
        info.physicalDevice = b.physical;
        info.device = b.device;
        info.pVulkanFunctions = &functions;
        info.pHeapSizeLimit = heap_limits;
        VmaAllocator allocator = VK_NULL_HANDLE;
        if (vmaCreateAllocator(&info, &allocator) != VK_SUCCESS) return VK_NULL_HANDLE;
        return allocator;
    }

    static std::vector<uint8_t> Counting(size_t n, uint8_t first = 1) {
        std::vector<uint8_t> bytes(n);
        std::iota(bytes.begin(), bytes.end(), first);
        return bytes;
    }

protected:
    static inline SDL_Window* window_ = nullptr;
    static inline xiso_test::TempDir* temp_ = nullptr;
    std::unique_ptr<gpu::Backend> backend_;
    std::vector<std::unique_ptr<VulkanBackendProbe>> probes_;
    uint32_t messages_before_ = 0;
    bool expect_quiet_ = true;
};

// The depth of every pixel of a depth image in 24-bit units (from floats too), and its stencil.
struct DepthStencil {
    std::vector<uint32_t> depth;
    std::vector<uint8_t> stencil;
};
inline DepthStencil ReadDepthStencil(VulkanBackendProbe& b, gpu::Image& image) {
    const VkExtent3D extent{image.width, image.height, 1};
    const size_t count = size_t(image.width) * image.height;
    const std::vector<uint8_t> words =
        Vulkan::ReadBack(b, image, 0, 0, extent, count * 4, VK_IMAGE_ASPECT_DEPTH_BIT);
    DepthStencil out;
    out.stencil = Vulkan::ReadBack(b, image, 0, 0, extent, count, VK_IMAGE_ASPECT_STENCIL_BIT);
    if (words.size() != count * 4) return out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, words.data() + i * 4, 4);
        if (b.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT) {
            float f = 0;
            std::memcpy(&f, &word, 4);
            word = uint32_t(double(f) * 16777215.0 + 0.5);
        }
        out.depth.push_back(word & 0xFFFFFF);
    }
    return out;
}

}  // namespace vulkan_test
