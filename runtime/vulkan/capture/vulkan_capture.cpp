// Frame capture: one folder per captured frame with its log (frame.txt), pictures of the render
// targets as drawing leaves them, the presented picture, the textures the draws sampled, and
// the translated shaders. Started by F3 or XBE_CAPTURE_AFTER in one Present, finished in the
// next; XBE_CAPTURE_FRAMES captures that many frames in a row. The capture's record is
// VulkanFrameCapture's; these steps take the pictures.
#include "runtime/vulkan/capture/vulkan_capture.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/records/capture_files.h"
#include "core/logx/logx.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace gpu {

std::atomic<bool> g_capture{false};
std::atomic<bool> g_record_dump{false};

namespace {

namespace fs = std::filesystem;

// Makes a new folder under parent named name, or name-2, name-3, ... when that exists. mkdir
// fails on an existing folder, so two processes capturing in the same second get two folders.
fs::path MakeFresh(const fs::path& parent, const std::string& name) {
    std::error_code error;
    fs::create_directories(parent, error);
    for (uint32_t n = 1; n < 1000; ++n) {
        const fs::path folder = parent / (n == 1 ? name : name + "-" + std::to_string(n));
        if (::mkdir(folder.c_str(), 0755) == 0) return folder;
        if (errno != EEXIST) return {};
    }
    return {};
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

bool vkcapture::FullSize() {
    static const bool full = [] {
        const char* value = std::getenv("XBE_CAPTURE_FULL");
        return value != nullptr && std::strtol(value, nullptr, 10) != 0;
    }();
    return full;
}

// A folder under the state folder whose name starts with the local time; empty when none can
// be made.
fs::path FreshDiagnosticsFolder(const char* format, uint32_t number) {
    const std::tm t = LocalNow();
    char name[64];
    std::snprintf(name, sizeof(name), format, t.tm_hour, t.tm_min, t.tm_sec, number);
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(app::StateDir() / diag::CaptureDir(), error);
    return MakeFresh(error ? app::StateDir() / diag::CaptureDir() : parent, name);
}

void VulkanBackend::CaptureAtPresent(const Surface& front) {
    if (frame_capture.AtPresent()) FinishCapture(front);
}

void VulkanBackend::FinishCapture(const Surface& front) {
    CapStep(Surface{});
    if (front.header != 0) {
        const TargetSlot slot = target_cache.FindTargetSlot(front, false);
        if (slot.entry != nullptr) CapSave(*slot.entry, "final");
    }
    char name[32];
    for (const VulkanFrameCapture::Texture& tex : frame_capture.Textures()) {
        std::snprintf(name, sizeof(name), "tex_%08X", tex.address);
        CapSave(CapImage{tex.image.get(), tex.view, tex.width, tex.height, 1.0f}, name);
    }
    frame_capture.Finish();
}

void VulkanBackend::CapStep(const Surface& target) {
    const uint32_t address = target.header == 0 ? 0 : vktarget::DataAddress(target.data);
    const uint32_t left = frame_capture.SwitchTarget(address);
    if (left != 0) {
        char name[32];
        const uint32_t step = frame_capture.Step();
        Target* colour = target_cache.Find(uint64_t(left) * 2);
        if (colour != nullptr) {
            std::snprintf(name, sizeof(name), "%04u_%08X", step, left);
            CapSave(*colour, name);
        }
        if (Target* depth = target_cache.FindDepthAt(left)) {
            std::snprintf(name, sizeof(name), "%04u_%08X_z", step, left);
            CapSave(*depth, name);
        }
    }
}

void VulkanBackend::CapSave(Target& t, const std::string& name) {
    if (!t.image) return;
    const bool full = vkcapture::FullSize();
    ResolveSamples(t);
    const VkImageView view = t.image->depth_view != VK_NULL_HANDLE ? t.image->depth_view
                                                                   : t.image->view;
    CapSave(CapImage{t.image.get(), view, full ? t.host_width : t.guest_width,
                     full ? t.host_height : t.guest_height, 1.0f},
            name);
}

void VulkanBackend::CapSave(const CapImage& image, const std::string& name) {
    if (image.image == nullptr || image.width == 0 || image.height == 0) return;
    ShrinkOptions options;
    options.gain = image.scale;
    std::shared_ptr<Image> picture = Shrink(*image.image, image.view, image.width, image.height,
                                            options);
    if (!picture) return;
    std::vector<uint8_t> pixels;
    if (ReadBack(*picture, image.width, image.height, pixels))
        WriteBmp(fs::path(frame_capture.Folder()) / (name + ".bmp"), pixels.data(), image.width,
                 image.height);
    frames.Retire(std::move(picture));
}

}  // namespace gpu

namespace diag {

const std::string& CaptureDir() {
    static const std::string name = [] {
        const char* value = std::getenv("XBE_CAPTURE_DIR");
        return std::string(value != nullptr && *value != '\0' ? value : "cap");
    }();
    return name;
}

}  // namespace diag
