/*
 * Runs shader programs on a Vulkan device for tests: one triangle covering a single-pixel target,
 * with what it writes copied into a host-visible buffer. Impl::Start builds everything that lasts
 * across runs: instance, device, queue, a descriptor layout with the renderer's bindings, two
 * built-in pixel stages, mapped buffers, seven float colour targets and a depth target. Impl::Draw
 * builds a pipeline per call, records texture upload, draw and readback into one command buffer,
 * submits it and waits. Run draws twice through the built-in pixel stages, first for the back
 * colours and then for the rest; RunPixel draws once with a caller's pixel stage. Any failure
 * leaves a message in error, after which ok() is false and later runs refuse.
 */
#include "tests/core/gpu/kit/vertex_runner.h"

#include <volk.h>

#include <cstring>

#include "core/gpu/hlsl/hlsl_skeleton.h"
#include "tests/core/gpu/kit/hlsl_compile.h"

namespace gpu::testing {

namespace {

// One colour target per value the built-in pixel stage writes: d0, d1, t0-t3 and the fp pair,
// matching SV_Target0 to SV_Target6.
constexpr uint32_t kTargets = 7;
constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
// Clear value of every colour channel; a channel still holding it after the draw was not written.
constexpr float kCleared = -7.0f;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// Depth clear value; the read-back depth keeps it where no fragment wrote depth.
constexpr float kDepthCleared = 0.75f;

// The pixel stage of the runner: every interpolant the vertex stage writes, unchanged; with
// back set, the back colours in place of the front ones.
std::string PixelText(bool back) {
    // BACK is a compile-time constant, so the two compiled variants differ only in which colour
    // pair reaches SV_Target0 and SV_Target1.
    std::string text = back ? "static const bool BACK = true;\n" : "static const bool BACK = false;\n";
    text += "struct PsIn {\n    float4 pos : SV_Position;\n";
    // The shared interpolant declarations must supply d0, d1, b0, b1, t0-t3 and fp, which main
    // below reads.
    text += kHlslInterpolants;
    text += R"(};
struct Out {
    float4 d0 : SV_Target0;
    float4 d1 : SV_Target1;
    float4 t0 : SV_Target2;
    float4 t1 : SV_Target3;
    float4 t2 : SV_Target4;
    float4 t3 : SV_Target5;
    float4 fp : SV_Target6;
};
Out main(PsIn i) {
    Out o;
    o.d0 = BACK ? i.b0 : i.d0;
    o.d1 = BACK ? i.b1 : i.d1;
    o.t0 = i.t0;
    o.t1 = i.t1;
    o.t2 = i.t2;
    o.t3 = i.t3;
    o.fp = float4(i.fp, 0, 0);
    return o;
}
)";
    return text;
}

}  // namespace

// Holds every Vulkan object the runner owns; handles start null so the destructor can tell how far
// Start got.
struct VertexRunner::Impl {
    std::string error;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t family = 0;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    // Stage textures of a textured run, filled from a staging buffer by the draw's commands:
    // 4 x 4 2D images, 1 x 1 cube maps (face f from texel f) or 2 x 2 x 2 volumes (texel
    // x + 2y + 4z).
    VkImage textures[4] = {};
    VkDeviceMemory texture_memory[4] = {};
    VkImageView texture_views[4] = {};
    // Layer count per stage, 6 for a cube and 1 otherwise; the upload copy and its barriers cover
    // that many layers.
    uint32_t texture_layers[4] = {1, 1, 1, 1};
    VkExtent3D texture_extent[4] = {};
    // Texel data of the current draw, or null outside one; Draw takes null to mean black default
    // textures must be made first.
    const uint8_t (*texels)[4][64] = nullptr;

    // Destroys view, image and memory of each stage and nulls the handles, so it can run twice or
    // after a MakeTextures that stopped part way.
    void DropTextures() {
        for (int s = 0; s < 4; ++s) {
            if (texture_views[s]) vkDestroyImageView(device, texture_views[s], nullptr);
            if (textures[s]) vkDestroyImage(device, textures[s], nullptr);
            if (texture_memory[s]) vkFreeMemory(device, texture_memory[s], nullptr);
            texture_views[s] = VK_NULL_HANDLE, textures[s] = VK_NULL_HANDLE;
            texture_memory[s] = VK_NULL_HANDLE;
        }
    }

    // All four stages share one 256-byte staging copy, 64 bytes per stage, uploaded later by
    // Draw's commands; kind 3 gives a cube, 2 a volume and any other value a 4 x 4 image.
    bool MakeTextures(const uint8_t (&data)[4][64], const uint8_t (&kinds)[4]) {
        std::memcpy(staging.mapped, data, sizeof data);
        for (int s = 0; s < 4; ++s) {
            const bool cube = kinds[s] == 3, volume = kinds[s] == 2;
            VkImageCreateInfo ic{};
            ic.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            ic.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
            ic.imageType = volume ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
            ic.format = VK_FORMAT_B8G8R8A8_UNORM;
            // Each shape fits its stage's 64 bytes: 16 texels of 4 bytes, six one-texel cube faces
            // (24 bytes) or eight volume texels (32 bytes).
            ic.extent = cube ? VkExtent3D{1, 1, 1} : volume ? VkExtent3D{2, 2, 2} : VkExtent3D{4, 4, 1};
            ic.mipLevels = 1;
            ic.arrayLayers = cube ? 6 : 1;
            ic.samples = VK_SAMPLE_COUNT_1_BIT;
            ic.tiling = VK_IMAGE_TILING_OPTIMAL;
            ic.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            ic.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            texture_layers[s] = ic.arrayLayers;
            texture_extent[s] = ic.extent;
            // A failure here leaves earlier stages' objects in place; both callers run
            // DropTextures afterwards.
            if (vkCreateImage(device, &ic, nullptr, &textures[s]) != VK_SUCCESS) return false;
            VkMemoryRequirements r;
            vkGetImageMemoryRequirements(device, textures[s], &r);
            VkMemoryAllocateInfo alloc{};
            alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            alloc.allocationSize = r.size;
            // Flags 0 take the first memory type the image allows, with no property required.
            alloc.memoryTypeIndex = MemoryType(r.memoryTypeBits, 0);
            if (alloc.memoryTypeIndex == UINT32_MAX ||
                vkAllocateMemory(device, &alloc, nullptr, &texture_memory[s]) != VK_SUCCESS)
                return false;
            vkBindImageMemory(device, textures[s], texture_memory[s], 0);
            VkImageViewCreateInfo vi{};
            vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            vi.image = textures[s];
            vi.viewType = cube ? VK_IMAGE_VIEW_TYPE_CUBE : volume ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
            vi.format = VK_FORMAT_B8G8R8A8_UNORM;
            vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, ic.arrayLayers};
            if (vkCreateImageView(device, &vi, nullptr, &texture_views[s]) != VK_SUCCESS) return false;
        }
        return true;
    }
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool descriptors = VK_NULL_HANDLE;
    VkShaderModule pixel = VK_NULL_HANDLE, back_pixel = VK_NULL_HANDLE;
    bool back = false;  // vertex runs: read the back colours
    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
    };
    // All five buffers are host-visible and coherent and stay mapped, so writes through mapped
    // need no flush before a submit.
    Buffer constants, draw, vertices, readback, staging;
    VkImage depth_image = VK_NULL_HANDLE;
    VkDeviceMemory depth_memory = VK_NULL_HANDLE;
    VkImageView depth_view = VK_NULL_HANDLE;
    VkImage images[kTargets] = {};
    VkDeviceMemory image_memory[kTargets] = {};
    VkImageView views[kTargets] = {};

    // Returns the first type in the bit mask that has all of flags, or UINT32_MAX; e.g. bits
    // 0b0110 with flags 0 gives type 1.
    uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags flags) {
        VkPhysicalDeviceMemoryProperties p;
        vkGetPhysicalDeviceMemoryProperties(physical, &p);
        for (uint32_t i = 0; i < p.memoryTypeCount; ++i)
            if ((bits >> i & 1) && (p.memoryTypes[i].propertyFlags & flags) == flags) return i;
        return UINT32_MAX;
    }

    // On success b.mapped points at the whole buffer; on failure part of b may already exist, and
    // Free releases it later.
    bool MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Buffer& b) {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = usage;
        if (vkCreateBuffer(device, &info, nullptr, &b.buffer) != VK_SUCCESS) return false;
        VkMemoryRequirements r;
        vkGetBufferMemoryRequirements(device, b.buffer, &r);
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc.allocationSize = r.size;
        alloc.memoryTypeIndex = MemoryType(r.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        if (alloc.memoryTypeIndex == UINT32_MAX ||
            vkAllocateMemory(device, &alloc, nullptr, &b.memory) != VK_SUCCESS)
            return false;
        vkBindBufferMemory(device, b.buffer, b.memory, 0);
        return vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped) == VK_SUCCESS;
    }

    // Handles are not nulled, so each Buffer must be freed only once, which the destructor does.
    void Free(Buffer& b) {
        if (b.buffer) vkDestroyBuffer(device, b.buffer, nullptr);
        if (b.memory) vkFreeMemory(device, b.memory, nullptr);
    }

    // Every failure returns false through Fail with a reason; objects made before it are released
    // by the destructor.
    bool Start() {
        if (volkInitialize() != VK_SUCCESS) return Fail("no Vulkan loader");
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo ii{};
        ii.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ii.pApplicationInfo = &app;
        if (vkCreateInstance(&ii, nullptr, &instance) != VK_SUCCESS) return Fail("no instance");
        volkLoadInstance(instance);
        // Only the first listed device is asked for, so VK_INCOMPLETE just means more devices
        // exist.
        uint32_t count = 1;
        VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &physical);
        if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0)
            return Fail("no device");
        uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
        std::vector<VkQueueFamilyProperties> props(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, props.data());
        family = UINT32_MAX;
        // The first family with graphics support is taken; the loop stops as soon as family is
        // set.
        for (uint32_t i = 0; i < families && family == UINT32_MAX; ++i)
            if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) family = i;
        if (family == UINT32_MAX) return Fail("no graphics queue");
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo qi{};
        qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        qi.queueFamilyIndex = family;
        qi.queueCount = 1;
        qi.pQueuePriorities = &priority;
        VkPhysicalDeviceVulkan13Features v13{};
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        // Dynamic rendering lets Draw render straight into image views without render passes or
        // framebuffers.
        v13.dynamicRendering = VK_TRUE;
        VkDeviceCreateInfo di{};
        di.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        di.pNext = &v13;
        di.queueCreateInfoCount = 1;
        di.pQueueCreateInfos = &qi;
        if (vkCreateDevice(physical, &di, nullptr, &device) != VK_SUCCESS) return Fail("no device");
        volkLoadDevice(device);
        vkGetDeviceQueue(device, family, 0, &queue);
        VkCommandPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pi.queueFamilyIndex = family;
        vkCreateCommandPool(device, &pi, nullptr, &pool);

        // The renderer's bindings: constants 0-1, stage images 2-5, stage samplers 8-11.
        VkDescriptorSetLayoutBinding bindings[10]{};
        for (uint32_t b = 0; b < 10; ++b) {
            // Entries 0-1 and 2-5 keep their numbers, and 6-9 move up by two to 8-11; e.g. b = 6
            // gives binding 8.
            bindings[b].binding = b < 2 ? b : b < 6 ? b : b + 2;
            bindings[b].descriptorType = b < 2   ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                         : b < 6 ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                                 : VK_DESCRIPTOR_TYPE_SAMPLER;
            bindings[b].descriptorCount = 1;
            bindings[b].stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        }
        VkDescriptorSetLayoutCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        si.bindingCount = 10;
        si.pBindings = bindings;
        vkCreateDescriptorSetLayout(device, &si, nullptr, &set_layout);
        VkPipelineLayoutCreateInfo li{};
        li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        li.setLayoutCount = 1;
        li.pSetLayouts = &set_layout;
        vkCreatePipelineLayout(device, &li, nullptr, &layout);
        // Exactly one set's worth of descriptors; Draw resets the pool before allocating, so one
        // set is always enough.
        VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                         {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4},
                                         {VK_DESCRIPTOR_TYPE_SAMPLER, 4}};
        VkDescriptorPoolCreateInfo dpi{};
        dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dpi.maxSets = 1;
        dpi.poolSizeCount = 3;
        dpi.pPoolSizes = sizes;
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
        sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        // Nearest filtering, one level and repeat addressing, so each sample reads one stored
        // texel unchanged.
        sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
        sci.maxLod = 0.0f;
        vkCreateSampler(device, &sci, nullptr, &sampler);
        vkCreateDescriptorPool(device, &dpi, nullptr, &descriptors);

        // Both built-in pixel stages are compiled once here; Draw picks one by back unless the
        // caller supplies its own.
        const Compiled compiled = CompileHlsl(PixelText(false), "main", "ps_5_0");
        if (!compiled.ok) return Fail("runner pixel shader: " + compiled.log);
        pixel = Module(compiled.words);
        const Compiled back = CompileHlsl(PixelText(true), "main", "ps_5_0");
        if (!back.ok) return Fail("runner pixel shader: " + back.log);
        back_pixel = Module(back.words);

        // Sizes: 192 float4 constants; one DrawConstants; three vertices of 256 bytes (16 float4
        // registers); a 16-byte slot per colour target plus one for depth; 64 bytes per stage
        // texture.
        if (!MakeBuffer(192 * 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, constants) ||
            !MakeBuffer(sizeof(DrawConstants), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, draw) ||
            !MakeBuffer(3 * 256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vertices) ||
            !MakeBuffer(kTargets * 16 + 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, readback) ||
            !MakeBuffer(4 * 64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging))
            return Fail("no buffers");
        // A depth target, so that a pixel stage's own depth can be read back.
        VkImageCreateInfo dic{};
        dic.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        dic.imageType = VK_IMAGE_TYPE_2D;
        dic.format = kDepthFormat;
        dic.extent = {1, 1, 1};
        dic.mipLevels = 1;
        dic.arrayLayers = 1;
        dic.samples = VK_SAMPLE_COUNT_1_BIT;
        dic.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        if (vkCreateImage(device, &dic, nullptr, &depth_image) != VK_SUCCESS) return Fail("depth image");
        VkMemoryRequirements dr;
        vkGetImageMemoryRequirements(device, depth_image, &dr);
        VkMemoryAllocateInfo dalloc{};
        dalloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        dalloc.allocationSize = dr.size;
        dalloc.memoryTypeIndex = MemoryType(dr.memoryTypeBits, 0);
        vkAllocateMemory(device, &dalloc, nullptr, &depth_memory);
        vkBindImageMemory(device, depth_image, depth_memory, 0);
        VkImageViewCreateInfo dvi{};
        dvi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        dvi.image = depth_image;
        dvi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        dvi.format = kDepthFormat;
        dvi.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
        vkCreateImageView(device, &dvi, nullptr, &depth_view);
        // Seven 1 x 1 float targets, one per value the built-in pixel stage writes; RunPixel uses
        // only the first.
        for (uint32_t k = 0; k < kTargets; ++k) {
            VkImageCreateInfo ic{};
            ic.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            ic.imageType = VK_IMAGE_TYPE_2D;
            ic.format = kFormat;
            ic.extent = {1, 1, 1};
            ic.mipLevels = 1;
            ic.arrayLayers = 1;
            ic.samples = VK_SAMPLE_COUNT_1_BIT;
            ic.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
            if (vkCreateImage(device, &ic, nullptr, &images[k]) != VK_SUCCESS) return Fail("image");
            VkMemoryRequirements r;
            vkGetImageMemoryRequirements(device, images[k], &r);
            VkMemoryAllocateInfo alloc{};
            alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            alloc.allocationSize = r.size;
            alloc.memoryTypeIndex = MemoryType(r.memoryTypeBits, 0);
            vkAllocateMemory(device, &alloc, nullptr, &image_memory[k]);
            vkBindImageMemory(device, images[k], image_memory[k], 0);
            VkImageViewCreateInfo vi{};
            vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            vi.image = images[k];
            vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
            vi.format = kFormat;
            vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCreateImageView(device, &vi, nullptr, &views[k]);
        }
        return true;
    }

    // Keeps only the latest reason; once error is non-empty, ok() stays false.
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }

    // Returns a null handle when creation fails, which Draw reports as no pipeline.
    VkShaderModule Module(const std::vector<uint32_t>& words) {
        VkShaderModuleCreateInfo mi{};
        mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mi.codeSize = words.size() * 4;
        mi.pCode = words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        vkCreateShaderModule(device, &mi, nullptr, &module);
        return module;
    }

    // targets sets how many of the seven colour formats and blend states apply; with inputs false
    // the pipeline has no vertex input at all.
    VkPipeline Pipeline(VkShaderModule vertex, VkShaderModule fragment, uint32_t targets,
                        bool inputs) {
        VkPipelineShaderStageCreateInfo stages[2]{};
        for (int s = 0; s < 2; ++s) {
            stages[s].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stages[s].pName = "main";
        }
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vertex;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fragment;
        // Each vertex is 256 bytes: attribute n is a float4 at byte 16 n, matching the 64 floats
        // per vertex that Draw writes.
        VkVertexInputBindingDescription binding{0, 256, VK_VERTEX_INPUT_RATE_VERTEX};
        VkVertexInputAttributeDescription attributes[16];
        for (uint32_t n = 0; n < 16; ++n) attributes[n] = {n, 0, kFormat, n * 16};
        VkPipelineVertexInputStateCreateInfo input{};
        input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        input.vertexBindingDescriptionCount = inputs ? 1 : 0;
        input.pVertexBindingDescriptions = &binding;
        input.vertexAttributeDescriptionCount = inputs ? 16 : 0;
        input.pVertexAttributeDescriptions = attributes;
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // Viewport and scissor cover the single pixel and culling is off, so the triangle covers
        // it whichever way it winds.
        VkViewport viewport{0, 0, 1, 1, 0, 1};
        VkRect2D scissor{{0, 0}, {1, 1}};
        VkPipelineViewportStateCreateInfo vp{};
        vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        vp.viewportCount = 1;
        vp.pViewports = &viewport;
        vp.scissorCount = 1;
        vp.pScissors = &scissor;
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo ms{};
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineDepthStencilStateCreateInfo depth{};
        depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = VK_TRUE;
        // The test always passes with writes on, so whatever depth a kept fragment has lands in
        // the depth target.
        depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
        VkPipelineColorBlendAttachmentState blends[kTargets]{};
        for (auto& b : blends) b.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo blend{};
        blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        blend.attachmentCount = targets;
        blend.pAttachments = blends;
        VkFormat formats[kTargets];
        for (auto& f : formats) f = kFormat;
        VkPipelineRenderingCreateInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        rendering.colorAttachmentCount = targets;
        rendering.pColorAttachmentFormats = formats;
        rendering.depthAttachmentFormat = kDepthFormat;
        VkGraphicsPipelineCreateInfo gi{};
        gi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        gi.pNext = &rendering;
        gi.stageCount = 2;
        gi.pStages = stages;
        gi.pVertexInputState = &input;
        gi.pInputAssemblyState = &assembly;
        gi.pViewportState = &vp;
        gi.pRasterizationState = &raster;
        gi.pMultisampleState = &ms;
        gi.pDepthStencilState = &depth;
        gi.pColorBlendState = &blend;
        gi.layout = layout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline);
        return pipeline;
    }

    // A broad barrier over all stages and all memory access; layers is 6 when a cube's faces must
    // all change layout.
    void Barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                 uint32_t layers = 1, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {aspect, 0, 1, 0, layers};
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
    }

    bool Draw(const std::vector<uint32_t>& vertex_spirv, const std::vector<uint32_t>& pixel_spirv,
              const float (*inputs)[16][4], const float (&constants)[192][4],
              const DrawConstants& draw, uint32_t targets);

    // Waits for the device to go idle, destroys its children, then the device, and the instance
    // last.
    ~Impl() {
        if (device) {
            vkDeviceWaitIdle(device);
            for (uint32_t k = 0; k < kTargets; ++k) {
                if (views[k]) vkDestroyImageView(device, views[k], nullptr);
                if (images[k]) vkDestroyImage(device, images[k], nullptr);
                if (image_memory[k]) vkFreeMemory(device, image_memory[k], nullptr);
            }
            Free(constants), Free(draw), Free(vertices), Free(readback), Free(staging);
            if (depth_view) vkDestroyImageView(device, depth_view, nullptr);
            if (depth_image) vkDestroyImage(device, depth_image, nullptr);
            if (depth_memory) vkFreeMemory(device, depth_memory, nullptr);
            if (pixel) vkDestroyShaderModule(device, pixel, nullptr);
            if (back_pixel) vkDestroyShaderModule(device, back_pixel, nullptr);
            DropTextures();
            if (sampler) vkDestroySampler(device, sampler, nullptr);
            vkDestroyDescriptorPool(device, descriptors, nullptr);
            vkDestroyPipelineLayout(device, layout, nullptr);
            vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
            vkDestroyCommandPool(device, pool, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) vkDestroyInstance(instance, nullptr);
    }
};

VertexRunner::VertexRunner() : impl_(std::make_unique<Impl>()) {
    if (!impl_->Start() && impl_->error.empty()) impl_->error = "Vulkan did not start";
}
VertexRunner::~VertexRunner() = default;
bool VertexRunner::ok() const { return impl_->error.empty(); }
const std::string& VertexRunner::error() const { return impl_->error; }

// Both draws use the same inputs; in readback each target has four floats, d0 at 0, d1 at 4, t0-t3
// at 8 to 23 and the fp pair at 24.
bool VertexRunner::Run(const std::vector<uint32_t>& vertex_spirv, const float (&inputs)[16][4],
                       const float (&constants)[192][4], const DrawConstants& draw,
                       VertexOutputs& out) {
    Impl& m = *impl_;
    if (!ok()) return false;
    // back only chooses the built-in pixel stage inside Draw and is cleared before any return, so
    // a failed first draw leaves it false too.
    m.back = true;
    const bool back = m.Draw(vertex_spirv, {}, &inputs, constants, draw, kTargets);
    m.back = false;
    if (!back) return false;
    // px points into the mapped readback buffer, which the second draw overwrites, so b0 and b1
    // are copied out before it.
    const auto* px = static_cast<const float*>(m.readback.mapped);
    std::memcpy(out.b0, px + 0, 16);
    std::memcpy(out.b1, px + 4, 16);
    if (!m.Draw(vertex_spirv, {}, &inputs, constants, draw, kTargets)) return false;
    std::memcpy(out.d0, px + 0, 16);
    std::memcpy(out.d1, px + 4, 16);
    for (int t = 0; t < 4; ++t) std::memcpy(out.t[t], px + 8 + 4 * t, 16);
    // Target 6 holds float4(fp, 0, 0), so fog is float 24 and point size float 25.
    out.fog = px[24];
    out.point_size = px[25];
    return true;
}

// Draws once with the caller's pixel stage into one colour target; the vertex stage gets no vertex
// inputs and must make its own position.
bool VertexRunner::RunPixel(const std::vector<uint32_t>& vertex_spirv,
                            const std::vector<uint32_t>& pixel_spirv,
                            const float (&constants)[192][4], const DrawConstants& draw,
                            const PixelTextures* textures, PixelResult& result) {
    Impl& m = *impl_;
    // result is cleared first, so failures before the draw leave it all zero.
    result = PixelResult{};
    if (!ok()) return false;
    if (textures != nullptr && !m.MakeTextures(textures->texels, textures->kinds)) {
        m.DropTextures();
        m.error = "no textures";
        return false;
    }
    // Setting texels tells Draw the caller's textures already exist, so it does not make the black
    // ones.
    m.texels = textures != nullptr ? &textures->texels : nullptr;
    const bool drawn = m.Draw(vertex_spirv, pixel_spirv, nullptr, constants, draw, 1);
    if (textures != nullptr) m.DropTextures();
    m.texels = nullptr;
    if (!drawn) return false;
    const auto* px = static_cast<const float*>(m.readback.mapped);
    std::memcpy(result.colour, px, 16);
    // Depth sits after the seven colour slots, at float 28 of readback.
    result.depth = px[kTargets * 4];
    // The target is cleared to a value no shader here writes.
    result.discarded = result.colour[0] == kCleared;
    // A discarded pixel gives false while error stays empty, so ok() stays true and the runner can
    // still be used.
    return !result.discarded;
}

bool VertexRunner::Impl::Draw(const std::vector<uint32_t>& vertex_spirv,
                              const std::vector<uint32_t>& pixel_spirv,
                              const float (*inputs)[16][4], const float (&constants)[192][4],
                              const DrawConstants& draw, uint32_t targets) {
    // Every binding gets a descriptor (the driver reads the whole set): without textures of
    // the caller's, black ones.
    static const uint8_t kBlack[4][64] = {};
    static const uint8_t kFlat[4] = {};
    // Without textures, black 2D ones are made, the draw is redone once with texels set and they
    // are dropped again; the inner call cannot come back here because texels is then non-null.
    if (texels == nullptr) {
        if (!MakeTextures(kBlack, kFlat)) {
            DropTextures();
            error = "no textures";
            return false;
        }
        texels = &kBlack;
        const bool drawn = Draw(vertex_spirv, pixel_spirv, inputs, constants, draw, targets);
        texels = nullptr;
        DropTextures();
        return drawn;
    }
    Impl& m = *this;
    // Screen-space corners of a triangle over the 1 x 1 target.
    const float corners[3][4] = {{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};
    // Each vertex first gets all 16 input registers, then register 0 is overwritten with its
    // corner; e.g. vertex 1 reads (3, -1, 0, 1) there.
    for (int v = 0; v < 3 && inputs != nullptr; ++v) {
        auto* vertex = static_cast<float*>(m.vertices.mapped) + v * 64;
        std::memcpy(vertex, *inputs, sizeof *inputs);
        std::memcpy(vertex, corners[v], 16);
    }
    std::memcpy(m.constants.mapped, constants, sizeof constants);
    std::memcpy(m.draw.mapped, &draw, sizeof draw);

    VkShaderModule vertex = m.Module(vertex_spirv);
    VkShaderModule fragment = pixel_spirv.empty() ? VK_NULL_HANDLE : m.Module(pixel_spirv);
    // Without pixel SPIR-V, back picks between the two built-in pixel stages; a failed vertex
    // module skips pipeline creation.
    VkPipeline pipeline = vertex ? m.Pipeline(vertex, fragment ? fragment : m.back ? m.back_pixel : m.pixel, targets,
                                              inputs != nullptr)
                                 : VK_NULL_HANDLE;
    if (!pipeline) {
        if (vertex) vkDestroyShaderModule(m.device, vertex, nullptr);
        if (fragment) vkDestroyShaderModule(m.device, fragment, nullptr);
        m.error = "no pipeline";
        return false;
    }
    // Resetting the pool frees the previous draw's set, so the one-set pool never runs out.
    vkResetDescriptorPool(m.device, m.descriptors, 0);
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = m.descriptors;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &m.set_layout;
    VkDescriptorSet set;
    vkAllocateDescriptorSets(m.device, &ai, &set);
    VkDescriptorBufferInfo buffers[2] = {{m.constants.buffer, 0, VK_WHOLE_SIZE},
                                         {m.draw.buffer, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet writes[2]{};
    for (uint32_t b = 0; b < 2; ++b) {
        writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[b].dstSet = set;
        writes[b].dstBinding = b;
        writes[b].descriptorCount = 1;
        writes[b].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[b].pBufferInfo = &buffers[b];
    }
    vkUpdateDescriptorSets(m.device, 2, writes, 0, nullptr);
    // Stage s uses sampled-image binding 2 + s and sampler binding 8 + s, all sharing one sampler;
    // e.g. stage 3 binds 5 and 11.
    if (m.texels != nullptr) {
        VkDescriptorImageInfo images[4], samplers[4];
        VkWriteDescriptorSet stage_writes[8]{};
        for (uint32_t s = 0; s < 4; ++s) {
            images[s] = {VK_NULL_HANDLE, m.texture_views[s], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            samplers[s] = {m.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
            for (uint32_t k = 0; k < 2; ++k) {
                VkWriteDescriptorSet& w = stage_writes[2 * s + k];
                w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                w.dstSet = set;
                w.dstBinding = k == 0 ? 2 + s : 8 + s;
                w.descriptorCount = 1;
                w.descriptorType = k == 0 ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLER;
                w.pImageInfo = k == 0 ? &images[s] : &samplers[s];
            }
        }
        vkUpdateDescriptorSets(m.device, 8, stage_writes, 0, nullptr);
    }

    VkCommandBufferAllocateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ci.commandPool = m.pool;
    ci.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ci.commandBufferCount = 1;
    VkCommandBuffer cb;
    vkAllocateCommandBuffers(m.device, &ci, &cb);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &bi);
    // Each draw moves the textures from undefined, copies in their staging bytes at offset 64 t,
    // then makes them shader-readable before rendering.
    for (uint32_t t = 0; t < 4 && m.texels != nullptr; ++t) {
        m.Barrier(cb, m.textures[t], VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, m.texture_layers[t]);
        VkBufferImageCopy copy{};
        copy.bufferOffset = 64 * t;
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, m.texture_layers[t]};
        copy.imageExtent = m.texture_extent[t];
        vkCmdCopyBufferToImage(cb, m.staging.buffer, m.textures[t],
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        m.Barrier(cb, m.textures[t], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, m.texture_layers[t]);
    }
    // Undefined as the old layout is enough because the depth attachment is cleared at load.
    m.Barrier(cb, m.depth_image, VK_IMAGE_LAYOUT_UNDEFINED,
              VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, 1, VK_IMAGE_ASPECT_DEPTH_BIT);
    VkRenderingAttachmentInfo depth_attachment{};
    depth_attachment.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    depth_attachment.imageView = m.depth_view;
    depth_attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth_attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth_attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    depth_attachment.clearValue.depthStencil = {kDepthCleared, 0};
    VkRenderingAttachmentInfo attachments[kTargets]{};
    // Only the first targets attachments are used; each starts undefined because it is cleared at
    // load.
    for (uint32_t k = 0; k < targets; ++k) {
        m.Barrier(cb, m.images[k], VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        attachments[k].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        attachments[k].imageView = m.views[k];
        attachments[k].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments[k].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[k].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        for (float& f : attachments[k].clearValue.color.float32) f = kCleared;
    }
    VkRenderingInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {1, 1}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = targets;
    ri.pColorAttachments = attachments;
    ri.pDepthAttachment = &depth_attachment;
    vkCmdBeginRendering(cb, &ri);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, m.layout, 0, 1, &set, 0, nullptr);
    VkDeviceSize offset = 0;
    if (inputs != nullptr) vkCmdBindVertexBuffers(cb, 0, 1, &m.vertices.buffer, &offset);
    // Three vertices and one instance: the oversized triangle from the corners covers the 1 x 1
    // render area.
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRendering(cb);
    // Target k lands at byte 16 k of readback, so floats 4 k to 4 k + 3 hold its channels.
    for (uint32_t k = 0; k < targets; ++k) {
        m.Barrier(cb, m.images[k], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkBufferImageCopy copy{};
        copy.bufferOffset = k * 16;
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {1, 1, 1};
        vkCmdCopyImageToBuffer(cb, m.images[k], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               m.readback.buffer, 1, &copy);
    }
    m.Barrier(cb, m.depth_image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 1, VK_IMAGE_ASPECT_DEPTH_BIT);
    VkBufferImageCopy depth_copy{};
    // Depth goes after the last colour slot, at byte 112.
    depth_copy.bufferOffset = kTargets * 16;
    depth_copy.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    depth_copy.imageExtent = {1, 1, 1};
    vkCmdCopyImageToBuffer(cb, m.depth_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           m.readback.buffer, 1, &depth_copy);
    // Makes the transfer writes visible to the host before the mapped readback is read.
    VkMemoryBarrier host{};
    host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &host, 0, nullptr, 0, nullptr);
    vkEndCommandBuffer(cb);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    vkQueueSubmit(m.queue, 1, &submit, VK_NULL_HANDLE);
    // Waiting for the queue to go idle makes the results readable on return and lets the pipeline
    // and modules be destroyed right away.
    vkQueueWaitIdle(m.queue);
    vkFreeCommandBuffers(m.device, m.pool, 1, &cb);
    vkDestroyPipeline(m.device, pipeline, nullptr);
    vkDestroyShaderModule(m.device, vertex, nullptr);
    if (fragment) vkDestroyShaderModule(m.device, fragment, nullptr);
    return true;
}

}  // namespace gpu::testing
