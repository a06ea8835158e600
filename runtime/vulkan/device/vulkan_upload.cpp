// The two uploads of pixel data through the frame's upload ring.
#include "runtime/vulkan/device/vulkan_upload_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"

#include <cstring>

namespace gpu {

namespace {

// Shared across threads; only the first 4 short-pixel failures are logged.
std::atomic<uint32_t> g_pixel_failures{0};

}  // namespace

std::shared_ptr<Image> VulkanBackend::CreatePixelTexture(const std::vector<uint8_t>& pixels,
                                                         uint32_t pitch, uint32_t width,
                                                         uint32_t height) {
    // Data that PixelsFit finds too short for this size and pitch is refused before any image is
    // made.
    if (!vkupload::PixelsFit(pixels.size(), pitch, width, height)) {
        if (g_pixel_failures.fetch_add(1) < 4)
            logx::Write(1, "vulkan: %zu bytes of pixels are too few for %ux%u at pitch %u",
                        pixels.size(), width, height, pitch);
        return nullptr;
    }
    ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = width;
    spec.height = height;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    std::shared_ptr<Image> image = device.NewImage(spec);
    // If the ring has no room, the new image is dropped and freed with its record.
    if (!image || !UploadPixels(*image, pixels, pitch)) return nullptr;
    return image;
}

bool VulkanBackend::UploadPixels(Image& image, const std::vector<uint8_t>& pixels,
                                 uint32_t pitch) {
    const uint32_t width = image.width, height = image.height;
    // Staged rows are packed tightly at 4 bytes per pixel whatever the source pitch: 100 pixels
    // wide gives 400-byte rows and 40000 bytes for 100 rows, placed at a 16-byte boundary.
    const uint64_t row = uint64_t(width) * 4;
    const Alloc alloc = frames.Upload(row * height, 16);
    if (!alloc) return false;  // the ring has said so
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(alloc.host + y * row, pixels.data() + y * pitch, row);
    // The image goes to transfer-destination for the copy and then to shader-read for sampling;
    // Transition records nothing when the layout already matches.
    Transition(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy copy{};
    copy.bufferOffset = alloc.offset;
    // Only level 0 of layer 0 is written.
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(frames.Cmd(), alloc.buffer, image.image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    Transition(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

bool VulkanBackend::UploadTextureLevel(const std::shared_ptr<Image>& image, uint32_t layer,
                                       uint32_t level, const std::vector<uint8_t>& data,
                                       uint32_t pitch) {
    // Unlike UploadPixels, this records no layout change, so the image must already be in
    // transfer-destination layout when it is called.
    if (!image) return false;
    const vkupload::LevelShape shape =
        vkupload::ShapeOf(image->format, image->width, image->height, image->depth, level);
    const Alloc alloc = frames.Upload(shape.Bytes(), 16);
    if (!alloc) return false;  // the ring has said so
    vkupload::PackLevel(shape, data, pitch, alloc.host);
    VkBufferImageCopy copy{};
    copy.bufferOffset = alloc.offset;
    // Stencil is removed from the aspect, so a depth-stencil image receives the data through its
    // depth aspect only.
    copy.imageSubresource = {image->aspect & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT),
                             level, layer, 1};
    copy.imageExtent = {shape.width, shape.height, shape.depth};
    vkCmdCopyBufferToImage(frames.Cmd(), alloc.buffer, image->image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    return true;
}

}  // namespace gpu
