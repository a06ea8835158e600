// Images and buffers through the memory allocator, their destruction, and the layout
// bookkeeping every layout change in the renderer follows: one barrier from all commands to all
// commands.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/logx/logx.h"

namespace gpu {

// Image and Buffer destructors read the device and allocator from here, so both must stay set
// until the last resource is gone.
VulkanGlobals g_vk;

namespace {

// These counters are shared across threads; each kind of failure logs only its first 8, so a
// memory shortage does not flood the log.
std::atomic<uint32_t> g_buffer_failures{0};
std::atomic<uint32_t> g_image_failures{0};
std::atomic<uint32_t> g_view_failures{0};

// Every barrier uses these broad masks, making any earlier write visible to any later read or
// write.
constexpr VkAccessFlags kWrite = VK_ACCESS_MEMORY_WRITE_BIT;
constexpr VkAccessFlags kReadWrite = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

}  // namespace

// The two combined depth-stencil formats get both aspects, the two pure depth formats get depth
// only, and every other format gets colour.
VkImageAspectFlags AspectOf(VkFormat format) {
    switch (format) {
        case VK_FORMAT_D24_UNORM_S8_UINT:
        case VK_FORMAT_D32_SFLOAT_S8_UINT:
            return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        case VK_FORMAT_D16_UNORM:
        case VK_FORMAT_D32_SFLOAT:
            return VK_IMAGE_ASPECT_DEPTH_BIT;
        default:
            return VK_IMAGE_ASPECT_COLOR_BIT;
    }
}

Image::~Image() {
    // Each view is destroyed only if it was made; a swap-chain image has a null allocation, so
    // only its view is destroyed and the image stays with the swap chain.
    for (VkImageView v : {view, depth_view, stencil_view}) {
        if (v != VK_NULL_HANDLE) vkDestroyImageView(g_vk.device, v, nullptr);
    }
    if (allocation != VK_NULL_HANDLE) vmaDestroyImage(g_vk.allocator, image, allocation);
}

Buffer::~Buffer() {
    if (allocation != VK_NULL_HANDLE) vmaDestroyBuffer(g_vk.allocator, buffer, allocation);
}

// Readback buffers ask for random host access; upload buffers must be host-coherent and are
// written sequentially, so writes through mapped need no flush.
std::shared_ptr<Buffer> VulkanDevice::NewBuffer(uint64_t size, uint32_t usage, bool readback) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo alloc{};
    alloc.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
    alloc.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT |
                  (readback ? VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT
                            : VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT);
    if (!readback) alloc.requiredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    auto buffer = std::make_shared<Buffer>();
    VmaAllocationInfo placed{};
    // A zero size is refused without calling the allocator; on failure both handles are cleared so
    // the Buffer destructor frees nothing when nullptr drops it.
    if (size == 0 || vmaCreateBuffer(allocator, &info, &alloc, &buffer->buffer,
                                     &buffer->allocation, &placed) != VK_SUCCESS) {
        buffer->buffer = VK_NULL_HANDLE;
        buffer->allocation = VK_NULL_HANDLE;
        if (g_buffer_failures.fetch_add(1) < 8)
            logx::Write(1, "vulkan: no memory for a %llu byte buffer", (unsigned long long)size);
        return nullptr;
    }
    // mapped stays valid for the buffer's lifetime because of the MAPPED create flag.
    buffer->mapped = static_cast<uint8_t*>(placed.pMappedData);
    buffer->size = size;
    return buffer;
}

std::shared_ptr<Image> VulkanDevice::NewImage(const ImageSpec& spec) {
    // view_type carries VkImageViewType values directly: a 3D view needs a 3D image, and a cube
    // view needs a cube-compatible 2D image.
    const VkImageViewType view_type = VkImageViewType(spec.view_type);
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = view_type == VK_IMAGE_VIEW_TYPE_3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    if (view_type == VK_IMAGE_VIEW_TYPE_CUBE) info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    info.format = VkFormat(spec.format);
    info.extent = {spec.width, spec.height, spec.depth};
    info.mipLevels = spec.levels;
    info.arrayLayers = spec.layers;
    info.samples = VkSampleCountFlagBits(spec.samples);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = spec.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VmaAllocationCreateInfo alloc{};
    alloc.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;

    auto image = std::make_shared<Image>();
    if (vmaCreateImage(allocator, &info, &alloc, &image->image, &image->allocation, nullptr) !=
        VK_SUCCESS) {
        image->image = VK_NULL_HANDLE;
        image->allocation = VK_NULL_HANDLE;
        if (g_image_failures.fetch_add(1) < 8)
            logx::Write(1, "vulkan: no memory for a %ux%u image of format %d", spec.width,
                        spec.height, int(spec.format));
        return nullptr;
    }
    image->format = info.format;
    image->width = spec.width;
    image->height = spec.height;
    image->depth = spec.depth;
    image->samples = spec.samples;
    image->aspect = AspectOf(info.format);

    // A view that cannot be made leaves the image unusable for drawing and sampling: drop it
    // (the image and its memory go with the record).
    const auto make_view = [&](VkImageAspectFlags aspect, VkImageView& out) {
        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = image->image;
        view.viewType = view_type;
        view.format = info.format;
        view.subresourceRange = {aspect, 0, spec.levels, 0, spec.layers};
        if (vkCreateImageView(device, &view, nullptr, &out) == VK_SUCCESS) return true;
        out = VK_NULL_HANDLE;
        return false;
    };
    // The main view covers the format's full aspect; a sampled depth-stencil image also gets one
    // view per aspect, because a sampled view may name only one of depth or stencil.
    bool views = make_view(image->aspect, image->view);
    const bool depth_stencil = info.format == VK_FORMAT_D24_UNORM_S8_UINT ||
                               info.format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    if (views && depth_stencil && (spec.usage & VK_IMAGE_USAGE_SAMPLED_BIT)) {
        views = make_view(VK_IMAGE_ASPECT_DEPTH_BIT, image->depth_view) &&
                make_view(VK_IMAGE_ASPECT_STENCIL_BIT, image->stencil_view);
    }
    // Returning nullptr drops the last reference, so the Image destructor frees whatever views
    // were made along with the image and its memory.
    if (!views) {
        if (g_view_failures.fetch_add(1) < 8)
            logx::Write(1, "vulkan: no view of a %ux%u image of format %d", spec.width,
                        spec.height, int(spec.format));
        return nullptr;
    }
    return image;
}

// Does nothing outside rendering; otherwise it runs FlushRun before the pass ends rendering.
void VulkanBackend::EndRendering() {
    if (!pass.Rendering()) return;
    FlushRun();
    pass.EndRendering();
}

void VulkanBackend::Transition(Image& image, VkImageLayout layout) {
    ChangeLayouts({{&image, layout}}, false);
}

void VulkanBackend::Barrier() {
    ChangeLayouts({}, true);
}

// Up to 4 image barriers go into one vkCmdPipelineBarrier, and more are split: 6 changes give a
// call of 4 and then a call of 2, and the memory barrier, when asked for, goes with each call.
void VulkanBackend::ChangeLayouts(std::initializer_list<LayoutChange> changes, bool memory) {
    // When no image changes layout and no memory barrier is asked for, nothing is recorded and
    // rendering stays open.
    bool any = memory;
    for (const LayoutChange& change : changes)
        any |= change.image != nullptr && change.image->layout != change.layout;
    if (!any) return;
    // Barriers are recorded outside rendering, so any open rendering ends first.
    EndRendering();
    VkImageMemoryBarrier images[4]{};
    uint32_t count = 0;
    // Records the changes gathered so far (with the memory barrier when asked for) in one call.
    const auto record = [&] {
        if (count == 0 && !memory) return;
        VkMemoryBarrier all{};
        all.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        all.srcAccessMask = kWrite;
        all.dstAccessMask = kReadWrite;
        vkCmdPipelineBarrier(frames.Cmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, memory ? 1 : 0, &all, 0,
                             nullptr, count, images);
        count = 0;
    };
    for (const LayoutChange& change : changes) {
        if (change.image == nullptr || change.image->layout == change.layout) continue;
        Image& image = *change.image;
        if (count == std::size(images)) record();
        VkImageMemoryBarrier& barrier = images[count++];
        barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask = kWrite;
        barrier.dstAccessMask = kReadWrite;
        // The old layout is the tracked one; Changing saves it before the update so that a refused
        // submit can restore it.
        barrier.oldLayout = image.layout;
        barrier.newLayout = change.layout;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image.image;
        barrier.subresourceRange = {image.aspect, 0, VK_REMAINING_MIP_LEVELS, 0,
                                    VK_REMAINING_ARRAY_LAYERS};
        layout_record.Changing(image);
        image.layout = change.layout;
    }
    record();
}

void VulkanBackend::ClearWhole(Image& image) {
    // The memory barrier is requested as well, so the clear is ordered after earlier writes even
    // when the image is already in transfer-destination layout.
    ChangeLayouts({{&image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}}, true);
    const VkImageSubresourceRange range{image.aspect, 0, VK_REMAINING_MIP_LEVELS, 0,
                                        VK_REMAINING_ARRAY_LAYERS};
    if (image.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) {
        // Depth clears to 1.0 with stencil 0; colour clears to all zeros.
        const VkClearDepthStencilValue value{1.0f, 0};
        vkCmdClearDepthStencilImage(frames.Cmd(), image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                    &value, 1, &range);
    } else {
        const VkClearColorValue value{};
        vkCmdClearColorImage(frames.Cmd(), image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                             &value, 1, &range);
    }
}

}  // namespace gpu
