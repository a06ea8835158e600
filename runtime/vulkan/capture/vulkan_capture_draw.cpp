// A captured frame's draws: each draw's line in frame.txt with the textures its stages name,
// the sampled textures kept to be saved when the frame ends (mip-mapped ones also level by
// level from guest memory), and the targets saved before draws that XBE_CAPTURE_VS or
// XBE_CAPTURE_RT picks out.
#include "runtime/vulkan/capture/vulkan_capture.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/assemble.h"
#include "core/gpu/records/capture_files.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/gpu/textures/textures.h"
#include "core/mem/mem.h"

#include <cstdlib>
#include <cstring>

namespace gpu {

namespace {

uint32_t HexSetting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? uint32_t(std::strtoul(value, nullptr, 16)) : 0;
}

}  // namespace

bool vkcapture::MipPicture(uint64_t decoded_bytes, uint32_t row_pitch, uint32_t& width,
                           uint32_t& height) {
    // A level the decoder gave no row pitch (or no whole row) has no picture to write.
    if (row_pitch < 4 || decoded_bytes < row_pitch) return false;
    width = row_pitch / 4;
    height = uint32_t(decoded_bytes / row_pitch);
    return true;
}

void VulkanBackend::CapturePreDraw(const State& state) {
    static const uint32_t vs = HexSetting("XBE_CAPTURE_VS");
    static const uint32_t rt = HexSetting("XBE_CAPTURE_RT");
    if (!frame_capture.Running() || (vs == 0 && rt == 0)) return;
    const bool matches =
        (vs != 0 && state.vertex_shader_handle == vs) ||
        (rt != 0 && state.render_target.header != 0 &&
         vktarget::DataAddress(state.render_target.data) == rt);
    if (frame_capture.SaveBeforeDraw(matches)) {
        char name[40];
        for (const bool depth : {false, true}) {
            const Surface& surface = depth ? state.depth_target : state.render_target;
            if (surface.header == 0) continue;
            const TargetSlot slot = target_cache.FindTargetSlot(surface, depth);
            if (slot.entry == nullptr) continue;
            std::snprintf(name, sizeof(name), depth ? "%04u_pre_%08X_z" : "%04u_pre_%08X",
                          frame_capture.Step(), slot.address);
            CapSave(*slot.entry, name);
        }
    }
}

void VulkanBackend::CaptureDraw(const State& state, uint32_t primitive, uint32_t count,
                                const PsoKey& key, const DrawTextures& textures) {
    if (!frame_capture.Running()) return;
    const uint32_t n = frame_capture.NextStep();
    const uint32_t depth = state.depth_target.header != 0
                               ? vktarget::DataAddress(state.depth_target.data)
                               : 0;
    frame_capture.DrawLine(n, depth, state, primitive, count, key);
    for (int i = 0; i < 4; ++i) {
        TextureDesc desc;
        if (state.textures[i] == 0 || !Describe(state.textures[i], desc)) continue;
        // A colour target keeps its key at any size; a depth target sampled at a size other
        // than the output's has a key with its size in it.
        const uint64_t output = app::Output();
        const bool target = target_cache.HasKey(uint64_t(desc.data) * 2) ||
                            target_cache.HasKey(vktarget::Key(desc.data, true, desc.width,
                                                              desc.height, uint32_t(output),
                                                              uint32_t(output >> 32)));
        Image* image = textures.images[i];
        frame_capture.CaptureLine(" | t%d %08X fmt %X %ux%u%s%s", i, desc.data, desc.format,
                                  desc.width, desc.height, target ? " target" : "",
                                  image != nullptr ? "" : " unbound");
        if (image == nullptr || target || (textures.sampled & (1u << i)) == 0 ||
            !frame_capture.FirstSight(desc.data))
            continue;
        frame_capture.KeepTexture(
            {image->shared_from_this(), textures.views[i], desc.data, desc.width, desc.height});
        const FormatInfo info = Format(desc.format);
        if (desc.cube || desc.depth > 1 || desc.levels < 2 || !info.known || info.compressed ||
            info.depth)
            continue;
        const uint32_t total = TotalSize(desc);
        if (total == 0 || !mem::IsCommitted(desc.data, total)) continue;
        for (uint32_t level = 0; level < desc.levels; ++level) {
            std::vector<uint8_t> decoded(DecodedBytes(desc, level));
            uint32_t pitch = 0, w = 0, h = 0;
            if (!DecodeLevel(desc, level, 0, mem::Base() + desc.data, total, nullptr,
                             decoded.data(), pitch) ||
                !vkcapture::MipPicture(decoded.size(), pitch, w, h))
                continue;
            char name[40];
            std::snprintf(name, sizeof(name), "tex_%08X_m%u.bmp", desc.data, level);
            // Rows beyond the picture's width (a pitch wider than it) are written as they are.
            std::vector<uint8_t> rows(size_t(w) * h * 4);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(&rows[size_t(y) * w * 4], &decoded[size_t(y) * pitch], size_t(w) * 4);
            WriteBmp(std::filesystem::path(frame_capture.Folder()) / name, rows.data(), w, h);
        }
    }
}

}  // namespace gpu
