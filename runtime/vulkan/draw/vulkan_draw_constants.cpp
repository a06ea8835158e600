// The constants of a draw: the 192 vertex constants and the draw constants, each uploaded only
// when what the shaders read of them changed; the field image of a shading row; and the fur
// shells drawn between two draws of a row.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/programs/constants.h"

#include <cstring>

namespace gpu {

namespace {

// 192 constants of 16 bytes each, 3072 bytes, copied whole from state.vertex_constants on every
// upload here and for every shell.
constexpr uint64_t kVertexConstantBytes = 192 * 16;

}  // namespace

// Vertex constants are uploaded only when the recorder finds the part the shaders read has
// changed. Draw constants are then filled group by group and uploaded under the same check. A
// successful upload is handed to the recorder, and both uniform ranges are read back from the
// recorder at the end. So a draw whose constants were current reuses the range kept by an earlier
// upload, and a failed allocation keeps nothing new.
void VulkanBackend::UploadConstants(const State& state, const DrawShaders& shaders,
                                    const PsoKey& key, const DrawTextures& textures,
                                    uint32_t width, uint32_t height, DrawConstants& constants,
                                    Bindings& bindings) {
    if (!recorder.VertexConstantsCurrent(shaders.reads, state.vertex_constants)) {
        const Alloc alloc = frames.Upload(kVertexConstantBytes, 256);
        if (alloc) {
            std::memcpy(alloc.host, state.vertex_constants, kVertexConstantBytes);
            recorder.KeepVertexConstants(state.vertex_constants,
                                         {alloc.buffer, alloc.offset, kVertexConstantBytes});
        }
    }

    FillSurfaceConstants(state, width, height, constants);
    // A choice.program of 1 skips the branch below that fills the transform and light constants;
    // any other value takes it.
    const bool program = shaders.choice.program == 1;
    // Only primitive class 0 gets the target scale in surface[3], host width over guest width. For
    // example, a 1280-wide host over a 640-wide guest gives 2. It falls back to 1 when there is no
    // scale target or its guest width is 0, which avoids a division by zero.
    if (key.primitive_class == 0) {
        const Target* t = pass.ScaleTarget();
        constants.surface[3] =
            t != nullptr && t->guest_width != 0 ? float(t->host_width) / float(t->guest_width) : 1;
        FillPointConstants(state, program, recorder.IsSpriteState(state), constants);
    }
    FillFogConstants(state, program, constants);
    constant_groups.FillCombiner(state, constants);
    // The stage headers were described when the textures were bound for this draw.
    FillTextureConstants(textures.coordinate_scale, constants);
    // constants arrive zeroed: the light registers stay zero unless filled here.
    bool lights_zero = true;
    if (!program) {
        constant_groups.FillTransform(state, width, height, constants);
        lights_zero = !FillLightConstants(state, shaders.choice.fixed_key, constants);
    }

    // Shading rows count from 1, with 0 meaning none; the size check keeps g_program_shading[row -
    // 1] in range.
    if (shaders.shading_row != 0 && shaders.shading_row <= g_program_shading.size()) {
        FillShadingConstants(state, shaders.shading_row, constants);
        UploadField(shaders.shading_row, bindings);
        // views[5] is binding 7, which takes the screen copy for rows that ask for it.
        if (g_program_shading[shaders.shading_row - 1].screen_copy)
            bindings.views[5] = textures.screen_copy;
    }

    // The combiner generation is passed with the constants to both the check and the keep, so the
    // recorder can compare it with the one it kept.
    const uint64_t combiner = constant_groups.CombinerGeneration();
    if (!recorder.DrawConstantsCurrent(constants, lights_zero, combiner)) {
        const Alloc alloc = frames.Upload(sizeof constants, 256);
        if (alloc) {
            std::memcpy(alloc.host, &constants, sizeof constants);
            recorder.KeepDrawConstants(constants, lights_zero, combiner,
                                       {alloc.buffer, alloc.offset, sizeof constants});
        }
    }
    bindings.uniforms[0] = recorder.VertexConstantsRange();
    bindings.uniforms[1] = recorder.DrawConstantsRange();
}

// Puts the row's field image at views[4], binding 6. It returns early without touching views[4]
// when the row has no field callback, the field has no data or a zero size, a new image was not
// made, or the upload allocation fails.
void VulkanBackend::UploadField(uint32_t row, Bindings& bindings) {
    const ProgramShading& shading = g_program_shading[row - 1];
    if (shading.field == nullptr) return;
    ShadingField field;
    shading.field(&field);
    if (field.data == nullptr || field.width == 0 || field.height == 0) return;
    // f is read again after NewFieldImage, so the check after creation sees the image just made,
    // or none if device.NewImage failed.
    const VulkanDrawRecorder::FieldImage& f = recorder.Field(row, g_program_shading.size());
    // The image is remade when missing or when the field's size changed. The old one goes to
    // frames.Retire rather than being destroyed at once.
    if (!f.image || f.image->width != field.width || f.image->height != field.height) {
        if (f.image) frames.Retire(recorder.TakeFieldImage(row));
        ImageSpec spec;
        spec.format = VK_FORMAT_R32_SFLOAT;
        spec.width = field.width;
        spec.height = field.height;
        spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        // The new image is recorded one version behind the field, for example 4 for a field at
        // version 5, so the Holds check below does not pass for an image that has never been
        // filled.
        recorder.NewFieldImage(row, device.NewImage(spec), field.version - 1);
        if (!f.image) return;
    }
    if (!f.Holds(field.version)) {
        // R32_SFLOAT is 4 bytes per texel, so a 256 by 128 field needs 131072 bytes. The width is
        // widened to 64 bits before multiplying.
        const uint64_t bytes = uint64_t(field.width) * field.height * 4;
        const Alloc alloc = frames.Upload(bytes, 16);
        if (!alloc) return;
        std::memcpy(alloc.host, field.data, bytes);
        // The image goes to transfer-destination layout for the copy, then back to shader-read
        // layout so the draw can sample it.
        Transition(*f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy copy{};
        copy.bufferOffset = alloc.offset;
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {field.width, field.height, 1};
        vkCmdCopyBufferToImage(frames.Cmd(), alloc.buffer, f.image->image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        Transition(*f.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        recorder.FieldUploaded(row, field.version);
    }
    bindings.views[4] = f.image->view;
}

// Draws n extra copies of the geometry, each with the shell constant's x set between the row's
// before value and this draw's value. It returns false with nothing drawn when the row is out of
// range, n is not positive, the constant index is outside 0 to 191, ShadingBefore is negative, or
// before is not below after.
bool VulkanBackend::DrawBetweenShells(const State& state, const Assembled& a, uint32_t row,
                                      const Bindings& bindings, VkPipeline pipeline,
                                      VkPipeline depth_pass) {
    if (row == 0 || row > g_program_shading.size()) return false;
    const ProgramShading& shading = g_program_shading[row - 1];
    const int32_t n = shading.shells;
    if (n <= 0 || shading.shell_constant < 0 || shading.shell_constant >= 192) return false;
    const float before = ShadingBefore(row);
    if (before < 0) return false;
    const float after = state.vertex_constants[shading.shell_constant][0];
    if (before >= after) return false;
    BindGeometry(a);
    for (int32_t i = 1; i <= n; ++i) {
        const Alloc alloc = frames.Upload(kVertexConstantBytes, 256);
        // A failed allocation skips the remaining shells, but the draw's own bindings are still
        // pushed back and true is returned.
        if (!alloc) break;
        std::memcpy(alloc.host, state.vertex_constants, kVertexConstantBytes);
        // The endpoints are excluded because the span is divided by n + 1. For example, before 0,
        // after 1 and n 3 give 0.25, 0.5 and 0.75.
        const float value = before + float(i) * (after - before) / float(n + 1);
        // Only the first 4 bytes of that constant change, in the uploaded copy;
        // state.vertex_constants is left as it was.
        std::memcpy(alloc.host + shading.shell_constant * 16, &value, 4);
        Bindings shell = bindings;
        shell.uniforms[0] = {alloc.buffer, alloc.offset, kVertexConstantBytes};
        PushBindings(shell);
        IssueGeometry(a);
        // With a depth pass, each shell is drawn again under depth_pass. The draw's pipeline is
        // then rebound for the next shell and for the draw that follows.
        if (depth_pass != VK_NULL_HANDLE) {
            vkCmdBindPipeline(frames.Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, depth_pass);
            IssueGeometry(a);
            vkCmdBindPipeline(frames.Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        }
    }
    // Each shell pushed its own vertex-constant range, so the draw's own bindings are pushed again
    // before it is issued.
    PushBindings(bindings);
    return true;
}

}  // namespace gpu
