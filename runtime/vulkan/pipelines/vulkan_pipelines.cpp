// Graphics pipelines made: the draw pipelines of keys and the pipelines of the full-screen
// passes. Every pipeline uses dynamic rendering, the backend's one pipeline layout and no Vulkan
// pipeline cache.
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"

namespace gpu {

namespace {

// The parts of a create info that every pipeline has in common, kept alive for the call.
struct FixedParts {
    // Each create-info struct starts from its sType. Fields left at zero keep Vulkan's zero
    // defaults: depth, stencil and blending are off and no dynamic states are listed.
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState attachment{};
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    VkFormat colour_format = VK_FORMAT_UNDEFINED;

    FixedParts() {
        // With viewport and scissor dynamic, only the counts are given and the pointers stay null.
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
        raster.lineWidth = 1.0f;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        attachment.colorWriteMask = 0xF;
        // blend and rendering keep pointers into this object, so a FixedParts must stay where it
        // was built, alive until the pipeline has been created.
        blend.pAttachments = &attachment;
    }

    // One colour attachment of this format, or none; depth and stencil formats when depth is on.
    void Attachments(bool colour_on, VkFormat colour, bool depth_on, VkFormat depth_format) {
        colour_format = colour;
        blend.attachmentCount = colour_on ? 1 : 0;
        rendering.colorAttachmentCount = blend.attachmentCount;
        rendering.pColorAttachmentFormats = &colour_format;
        if (depth_on) {
            rendering.depthAttachmentFormat = depth_format;
            // Only combined depth-stencil formats get a stencil attachment; a depth-only format
            // leaves stencilAttachmentFormat undefined.
            if (depth_format == VK_FORMAT_D24_UNORM_S8_UINT ||
                depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT)
                rendering.stencilAttachmentFormat = depth_format;
        }
    }

    void Fill(VkGraphicsPipelineCreateInfo& info) {
        info.pNext = &rendering;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depth;
        info.pColorBlendState = &blend;
        info.pDynamicState = &dynamic;
    }
};

}  // namespace

VkPipeline VulkanPipelineCache::CreateDrawPipeline(const PsoKey& key,
                                                   const std::vector<uint32_t>& vertex,
                                                   const std::vector<uint32_t>& pixel,
                                                   const std::vector<uint32_t>* geometry,
                                                   const std::vector<uint32_t>* hull,
                                                   const std::vector<uint32_t>* domain) const {
    // The key is tested again here because this runs for warm-up keys too, and those may come from
    // disk.
    if (KeyFault(key, key_limits) != nullptr) return VK_NULL_HANDLE;
    std::vector<VertexInput> inputs;
    // The shader's located inputs must each have an attribute of the same numeric kind. If the
    // SPIR-V cannot be read, no pipeline is made.
    if (!VertexInputsOf(vertex, inputs) || InputFault(key, inputs) != nullptr) return VK_NULL_HANDLE;
    const uint32_t primitive = key.primitive_class;
    const bool points = primitive == 0;
    // A patch draw needs both a hull and a domain module. Without them no pipeline is made, and
    // the caller caches that null handle.
    if (primitive == 3 && (hull == nullptr || domain == nullptr)) return VK_NULL_HANDLE;

    // Vertex input: one binding per stream in order of first appearance; strides are dynamic.
    VkVertexInputBindingDescription bindings[16];
    VkVertexInputAttributeDescription attributes[16];
    uint32_t binding_count = 0, attribute_count = 0;
    // Attribute i goes to shader location i. For example, attributes 0, 1 and 2 on streams 1, 0
    // and 1 give the bindings [1, 0] and three attributes. Each stride is left at 0, as it is set
    // when buffers are bound.
    for (uint32_t i = 0; i < 16; ++i) {
        if ((key.attribute_mask & (1u << i)) == 0) continue;
        const uint32_t word = key.attributes[i];
        const uint32_t stream = (word >> 8) & 0xFF;
        bool known = false;
        for (uint32_t b = 0; b < binding_count; ++b) known = known || bindings[b].binding == stream;
        if (!known) bindings[binding_count++] = {stream, 0, VK_VERTEX_INPUT_RATE_VERTEX};
        attributes[attribute_count++] = {i, stream, VkFormatOf(word & 0xFF), word >> 16};
    }
    VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    input.vertexBindingDescriptionCount = binding_count;
    input.pVertexBindingDescriptions = bindings;
    input.vertexAttributeDescriptionCount = attribute_count;
    input.pVertexAttributeDescriptions = attributes;

    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // Topology is also dynamic, so this only picks one topology of the key's class, and each draw
    // sets the exact one.
    switch (primitive) {
    case 0: assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
    case 1: assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
    case 3: assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST; break;
    default: assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
    }
    VkPipelineTessellationStateCreateInfo tessellation{
        VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
    // Patches always have three control points.
    tessellation.patchControlPoints = 3;

    FixedParts parts;
    // Line fill needs the device's non-solid fill feature and a fill_mode of 0x1B01. Point draws
    // are always filled, never culled and always clockwise, whatever the key asks.
    const bool wire = key.fill_mode == 0x1B01 && fill_mode_non_solid != 0 && !points;
    parts.raster.polygonMode = wire ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    parts.raster.cullMode = key.cull_enable != 0 && !points ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
    parts.raster.frontFace = key.front_face == 0 || points ? VK_FRONT_FACE_CLOCKWISE
                                                           : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Bias is switched on when either the constant or the slope part is nonzero; the integer
    // constant is used as a float factor.
    parts.raster.depthBiasEnable = key.depth_bias != 0 || key.depth_bias_slope != 0.0f;
    parts.raster.depthBiasConstantFactor = float(key.depth_bias);
    parts.raster.depthBiasSlopeFactor = key.depth_bias_slope;
    // Vulkan's sample-count bits equal the counts, so for example 4 becomes VK_SAMPLE_COUNT_4_BIT.
    // KeyFault has already refused counts that are not powers of two.
    parts.multisample.rasterizationSamples =
        VkSampleCountFlagBits(key.samples == 0 ? 1 : key.samples);

    parts.depth.depthTestEnable = key.depth_test != 0;
    parts.depth.depthWriteEnable = key.depth_write != 0;
    parts.depth.depthCompareOp = CompareOpOf(key.depth_compare);
    parts.depth.stencilTestEnable = key.stencil_test != 0;
    VkStencilOpState& front = parts.depth.front;
    front.failOp = StencilOpOf(key.stencil_fail);
    front.passOp = StencilOpOf(key.stencil_pass);
    front.depthFailOp = StencilOpOf(key.stencil_depth_fail);
    front.compareOp = CompareOpOf(key.stencil_compare);
    front.compareMask = key.stencil_compare_mask;
    front.writeMask = key.stencil_write_mask;
    // The reference is a dynamic state and is set at draw time. Both faces get the same stencil
    // operations.
    front.reference = 0;
    parts.depth.back = front;

    parts.attachment.blendEnable = key.blend_enable != 0;
    parts.attachment.srcColorBlendFactor = ColourFactorOf(key.blend_source);
    parts.attachment.dstColorBlendFactor = ColourFactorOf(key.blend_destination);
    parts.attachment.srcAlphaBlendFactor = AlphaFactorOf(key.blend_source);
    parts.attachment.dstAlphaBlendFactor = AlphaFactorOf(key.blend_destination);
    parts.attachment.colorBlendOp = BlendOpOf(key.blend_equation);
    // One equation serves colour and alpha, and the write mask keeps only the four channel bits.
    parts.attachment.alphaBlendOp = parts.attachment.colorBlendOp;
    parts.attachment.colorWriteMask = key.colour_write_mask & 0xF;

    const VkDynamicState dynamic[] = {
        VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS,
        VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
        VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};
    // The stride state is listed last, so a count of 5 leaves it out when the key has no vertex
    // binding.
    parts.dynamic.dynamicStateCount = binding_count > 0 ? 6 : 5;
    parts.dynamic.pDynamicStates = dynamic;
    // The colour format comes from the key through VkFormatOf. KeyFault has already made sure it
    // is 87, so the attachment is B8G8R8A8.
    parts.Attachments(key.colour_bound != 0, VkFormatOf(key.colour_format), key.depth_bound != 0,
                      depth_format);

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    parts.Fill(info);
    info.pVertexInputState = &input;
    info.pInputAssemblyState = &assembly;
    // Tessellation state is given only for patch draws and is left null for the others.
    if (primitive == 3) info.pTessellationState = &tessellation;

    // Slots past count are never read, so the vertex stage bits left in them have no effect. A
    // geometry stage is added only to point draws, and only when one is given.
    const std::vector<uint32_t>* modules[4] = {&vertex, &pixel, nullptr, nullptr};
    VkShaderStageFlagBits stages[4] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                       VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_VERTEX_BIT};
    uint32_t count = 2;
    if (primitive == 3) {
        modules[2] = hull;
        stages[2] = VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
        modules[3] = domain;
        stages[3] = VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
        count = 4;
    } else if (points && geometry != nullptr) {
        modules[2] = geometry;
        stages[2] = VK_SHADER_STAGE_GEOMETRY_BIT;
        count = 3;
    }
    return CreatePipeline(info, modules, stages, count);
}

VkPipeline VulkanPipelineCache::CreatePipeline(VkGraphicsPipelineCreateInfo& info,
                                               const std::vector<uint32_t>* const* modules,
                                               const VkShaderStageFlagBits* stages,
                                               uint32_t count) const {
    VkPipelineShaderStageCreateInfo stage_info[5]{};
    VkShaderModule made[5]{};
    uint32_t made_count = 0;
    // The local arrays hold five stages, so a larger count makes no modules and returns a null
    // handle.
    bool all = count <= 5;
    for (uint32_t i = 0; all && i < count; ++i) {
        VkShaderModuleCreateInfo module{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // codeSize is in bytes, four per SPIR-V word.
        module.codeSize = modules[i]->size() * 4;
        module.pCode = modules[i]->data();
        if (vkCreateShaderModule(device, &module, nullptr, &made[i]) != VK_SUCCESS) {
            all = false;
            // On a failed module the loop stops; the modules already made are destroyed below and
            // a null handle is returned.
            break;
        }
        ++made_count;
        stage_info[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stage_info[i].stage = stages[i];
        stage_info[i].module = made[i];
        // Every stage's entry point is named "main".
        stage_info[i].pName = "main";
    }
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (all) {
        // info is left pointing at stage_info, a local array, so it must not be reused after this
        // call returns.
        info.stageCount = count;
        info.pStages = stage_info;
        info.layout = pipeline_layout;
        // No Vulkan pipeline cache is passed. A failed create gives a null handle, which callers
        // take as "cannot be made".
        if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) !=
            VK_SUCCESS)
            pipeline = VK_NULL_HANDLE;
    }
    // The modules are freed whether or not creation succeeded; a pipeline that was made does not
    // need them afterwards.
    for (uint32_t i = 0; i < made_count; ++i) vkDestroyShaderModule(device, made[i], nullptr);
    return pipeline;
}

VkPipeline VulkanPipelineCache::CreateFullScreenPipeline(const std::vector<uint32_t>& vertex,
                                                         const std::vector<uint32_t>& pixel,
                                                         const FullScreenDesc& desc) const {
    // The input state has no bindings or attributes, so this pass takes nothing from vertex
    // buffers.
    VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    FixedParts parts;
    parts.multisample.rasterizationSamples = VkSampleCountFlagBits(desc.samples == 0 ? 1 : desc.samples);
    // Mode 1 writes depth on every pixel, because its test always passes.
    if (desc.depth_stencil_mode == 1) {
        parts.depth.depthTestEnable = VK_TRUE;
        parts.depth.depthWriteEnable = VK_TRUE;
        parts.depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    } else if (desc.depth_stencil_mode == 2) {
        // Mode 2 writes the dynamic stencil reference into one bit on every pixel. For example,
        // stencil_bit 3 gives a write mask of 0x08, and the & 7 keeps larger values within the
        // eight stencil bits.
        parts.depth.stencilTestEnable = VK_TRUE;
        VkStencilOpState& s = parts.depth.front;
        s.failOp = VK_STENCIL_OP_KEEP;
        s.passOp = VK_STENCIL_OP_REPLACE;
        s.depthFailOp = VK_STENCIL_OP_KEEP;
        s.compareOp = VK_COMPARE_OP_ALWAYS;
        s.compareMask = 0xFF;
        s.writeMask = 1u << (desc.stencil_bit & 7);
        parts.depth.back = s;
    }
    // Mode 1 blends colour as src + dst × (1 − src alpha) and keeps the target's alpha as it was
    // (zero source, one destination). Mode 2 mixes source and target by the dynamic constant
    // colour. Any other mode leaves blending off, as FixedParts built it.
    if (desc.blend_mode == 1) {
        parts.attachment.blendEnable = VK_TRUE;
        parts.attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        parts.attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        parts.attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        parts.attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    } else if (desc.blend_mode == 2) {
        parts.attachment.blendEnable = VK_TRUE;
        parts.attachment.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_COLOR;
        parts.attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
        parts.attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_CONSTANT_COLOR;
        parts.attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    }
    parts.attachment.colorBlendOp = VK_BLEND_OP_ADD;
    parts.attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    // There is no vertex stride or topology state here, as this pass has no bindings and always
    // draws triangle lists.
    const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                      VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                                      VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    parts.dynamic.dynamicStateCount = 4;
    parts.dynamic.pDynamicStates = dynamic;
    parts.Attachments(desc.colour_format != VK_FORMAT_UNDEFINED, desc.colour_format,
                      desc.has_depth != 0, depth_format);

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    parts.Fill(info);
    info.pVertexInputState = &input;
    info.pInputAssemblyState = &assembly;
    const std::vector<uint32_t>* modules[2] = {&vertex, &pixel};
    const VkShaderStageFlagBits stages[2] = {VK_SHADER_STAGE_VERTEX_BIT,
                                             VK_SHADER_STAGE_FRAGMENT_BIT};
    return CreatePipeline(info, modules, stages, 2);
}

}  // namespace gpu
