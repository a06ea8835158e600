#pragma once
// The dynamic-rendering pass of the current command buffer and what is bound in it: the colour
// and depth images the next pass wants and the ones the open pass draws into, the targets the
// draws go to, and the record of pipeline, descriptors, viewport and scissor, blend constants,
// stencil reference, topology and the vertex and index buffers bound at their start that spares
// a draw from setting again what is set already.
// A new command buffer, or a pass that binds its own state, makes that record stale.
// Render thread only.
#include "runtime/vulkan/device/vulkan_device.h"
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/draw/vulkan_draw_bindings.h"

#include <array>
#include <cstdint>
#include <memory>

namespace gpu {

struct Target;

class VulkanPassState {
public:
    static constexpr uint32_t kNoTopology = ~0u;

    // The layout the descriptor set is pushed with (its set layout for the update template the
    // pushes go through), and what an empty image or sampler binding gets instead; before the
    // first push.
    void Attach(VkDevice device, VkDescriptorSetLayout set_layout, VkPipelineLayout layout,
                VkImageView placeholder_view, VkSampler placeholder_sampler);
    // Commands from now on go into buffer, which has nothing bound yet.
    void Begin(VkCommandBuffer buffer);
    // A frame starts: no pass is open or wanted.
    void ForgetPass();
    // The backend's end: the images and the update template are let go and no target is bound.
    void Release();

    // The attachments of the next pass; it opens at the next EnsureRendering.
    void WantOnly(const std::shared_ptr<Image>& colour, const std::shared_ptr<Image>& depth);
    const std::shared_ptr<Image>& WantedColour() const { return want_colour; }
    const std::shared_ptr<Image>& WantedDepth() const { return want_depth; }
    bool Rendering() const { return rendering; }
    // A pass is open on exactly the wanted attachments.
    bool OpenAsWanted() const;
    // Opens the pass on the wanted attachments, which the caller has put in their attachment
    // layouts once the open pass ended; its area is what both attachments cover.
    void BeginRendering();
    // Ends the open pass; nothing when none is open.
    void EndRendering();
    // The next pass to open clears these aspects of its attachments as it opens, in place of
    // loading them: a clear of the whole area recorded before anything is drawn in the pass.
    // A separate clear command runs on one thread of a GPU that shades on the CPU; a clear at
    // the opening is spread over all of them.
    void ClearOnOpen(const VkClearAttachment& clear);
    // Drops a clear no pass has opened with yet; true when there was one (it is still owed).
    bool DropOpenClear();

    // The render targets of the draws: the bound colour and depth targets, and whether their
    // multisample images are drawn into.
    Target* BoundColour() const { return bound_colour; }
    Target* BoundDepth() const { return bound_depth; }
    bool BoundMultisampled() const { return bound_multisampled; }
    // The draws go to these targets; unless they are bound already, their images (the
    // multisample ones when multisampled) become the wanted attachments.
    void BindTargets(Target* colour, Target* depth, bool multisampled);
    void ForgetBoundTargets();
    // A target about to go: when it is bound, no target stays bound.
    void ForgetIfBound(const Target& target);
    // The target whose size sets the render scale: the bound colour target, else the depth one.
    Target* ScaleTarget() const;
    // The bound targets take the draw: which of their images is ahead, and that guest memory
    // lacks it. Kept draws mark them too, since a resolve may have come between two draws.
    void MarkBoundDrawn();

    // Nothing recorded from now on counts as set: pipeline, descriptors, viewport, blend and
    // stencil reference, topology.
    void ForgetBoundState();
    bool PipelineBound(VkPipeline pipeline) const { return bound_pipeline == pipeline; }
    void BindPipeline(VkPipeline pipeline);
    // Pushes the descriptor set without noting it (for passes that forget the state after).
    void PushRaw(const Bindings& bindings);
    // The last noted push had these very bytes.
    bool Pushed(const Bindings& bindings) const;
    // The bindings (bit n: binding n) whose descriptors differ from the last noted push; every
    // binding when no push is noted.
    uint32_t ChangedBindings(const Bindings& bindings) const;
    // Pushes the descriptor set and notes its bytes.
    void Push(const Bindings& bindings) { Push(bindings, ChangedBindings(bindings)); }
    // The same, where changed is what ChangedBindings answers for these bindings: after a noted
    // push only the bindings from the first changed one to the last are written (push
    // descriptors update in place; the rest stay as pushed). A software driver copies every
    // descriptor a push carries, so a draw that changed one texture pays for one.
    void Push(const Bindings& bindings, uint32_t changed);
    const Bindings& PushedBindings() const { return pushed_bindings; }
    // Counts every push, viewport and scissor, blend colour and stencil reference set, and
    // every forgetting of them: unchanged, what was set last is still set.
    uint64_t DynamicSerial() const { return dynamic_serial; }
    // Sets viewport and scissor for a pass of its own: the draws' values count as unset.
    void SetViewportScissor(float x, float y, float width, float height, uint32_t scissor_w,
                            uint32_t scissor_h);
    // The draws' viewport and scissor: whether these are set, and setting them.
    bool ViewportScissorSet(const VkViewport& viewport, const VkRect2D& scissor) const;
    void SetViewportScissor(const VkViewport& viewport, const VkRect2D& scissor);
    // The blend constants and stencil reference: whether these are set, and setting them.
    bool BlendStencilSet(const std::array<float, 4>& blend, uint32_t reference) const;
    void SetBlendFactorStencilRef(const std::array<float, 4>& blend, uint32_t reference);
    // The dynamic topology, set only when it changes.
    void SetTopology(uint32_t wanted);
    // One stream's vertices read from the start of buffer with this stride, the draws naming
    // their first vertex: bound on binding 0 only when something else is bound there.
    void BindVertexBase(VkBuffer buffer, VkDeviceSize stride);
    // Binding 0 now holds something else (a draw's own streams), or a pipeline without a
    // dynamic stride was bound, which leaves the stride unset for the next draw.
    void ForgetVertexBase() { vertex_base = VK_NULL_HANDLE; }
    // Indices read from the start of buffer, the draws naming their first index: bound only
    // when another buffer or index type is bound.
    void BindIndexBase(VkBuffer buffer, VkIndexType type);

private:
    friend class VulkanBackendProbe;

    // The descriptors of one push as the update template reads them.
    struct PushData {
        VkDescriptorBufferInfo buffers[2];
        VkDescriptorImageInfo images[6];
        VkDescriptorImageInfo samplers[6];
    };
    // The descriptors of bindings first to last (inclusive) into data.
    void FillPushData(const Bindings& bindings, uint32_t first, uint32_t last,
                      PushData& data) const;
    // The template writing bindings first to last from a PushData; null when none was made.
    VkDescriptorUpdateTemplate& RangeTemplate(uint32_t first, uint32_t last) {
        return range_templates[first * kBindings + last];
    }
    void DestroyTemplates();

    VkDevice device = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    // For every run of bindings first..last, a template pushing just those from one PushData in
    // one command (entry first * kBindings + last; the whole set is 0..kBindings - 1). All null
    // when any could not be made: the pushes then write each binding of the whole set.
    std::array<VkDescriptorUpdateTemplate, kBindings * kBindings> range_templates{};
    bool templates = false;
    VkImageView empty_view = VK_NULL_HANDLE;
    VkSampler empty_sampler = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;

    std::shared_ptr<Image> want_colour, want_depth, open_colour, open_depth;
    bool rendering = false;
    VkClearAttachment open_clear{};  // aspectMask 0: the next pass loads its attachments
    Target* bound_colour = nullptr;
    Target* bound_depth = nullptr;
    bool bound_multisampled = false;

    VkPipeline bound_pipeline = VK_NULL_HANDLE;
    uint64_t dynamic_serial = 0;
    bool pushed_valid = false;
    Bindings pushed_bindings;  // the bytes last pushed while pushed_valid
    bool viewport_valid = false;
    VkViewport viewport_set{};
    VkRect2D scissor_set{};
    bool blend_valid = false;
    std::array<float, 4> blend_set{};
    uint32_t stencil_set = 0;
    uint32_t topology = kNoTopology;
    VkBuffer vertex_base = VK_NULL_HANDLE;  // null: binding 0 is not bound at a buffer's start
    VkDeviceSize vertex_stride = 0;
    VkBuffer index_base = VK_NULL_HANDLE;
    VkIndexType index_type = VK_INDEX_TYPE_UINT16;
};

}  // namespace gpu
