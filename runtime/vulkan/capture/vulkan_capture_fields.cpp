// A captured draw's settings in frame.txt: the bump matrices on its line, then indented
// continuation lines for its fog, its bound texture stages, its point sprites and the samplers
// of those stages, so that a draw's look can be read back from the log.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/assemble.h"
#include "core/gpu/textures/stage_textures.h"

namespace gpu {

void VulkanBackend::CaptureDrawFields(const State& state, const Assembled& assembled,
                                      uint32_t primitive, const DrawTextures& textures,
                                      const DrawConstants& c) {
    if (!frame_capture.Running()) return;
    VulkanFrameCapture& log = frame_capture;
    for (int s = 0; s < 4; ++s) {
        const float* m = c.bump[s];
        const float* l = c.bump_luminance[s];
        if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0 && l[0] == 0 && l[1] == 0) continue;
        log.CaptureLine(" | bump%d %g %g %g %g l %g %g", s, m[0], m[1], m[2], m[3], l[0], l[1]);
    }
    if (c.fog[3] != 0)
        log.CaptureLine("\n     fog colour %g %g %g mode %g bias %g scale %g", c.fog[0], c.fog[1],
                        c.fog[2], c.fog_params[0], c.fog_params[1], c.fog_params[2]);
    for (int s = 0; s < 4; ++s) {
        if (textures.images[s] == nullptr) continue;
        log.CaptureLine("\n     stage%d kind %u flags %X%s scale %g %g offset %g %g", s,
                        textures.stage[s].kind, textures.stage[s].flags,
                        (textures.sampled & (1u << s)) != 0 ? " sampled" : "", c.texture[s][0],
                        c.texture[s][1], c.texture[s][2], c.texture[s][3]);
    }
    if (primitive == kPoints)
        log.CaptureLine("\n     points size %g sprite %g", c.point[0], c.point[1]);
    const bool unit = UnitTexcoords(state, assembled);
    const uint32_t anisotropy = app::Get().anisotropy;
    for (int s = 0; s < 4; ++s) {
        if (textures.images[s] == nullptr) continue;
        const SamplerDesc d = StageSampler(state, s, textures, unit, anisotropy);
        log.CaptureLine("\n     sampler%d filter %u %u mip %u address %u %u %u lod %g %g %g "
                        "anisotropy %u compare %u",
                        s, d.min_filter, d.mag_filter, d.mip_mode, d.address_u, d.address_v,
                        d.address_w, d.lod_bias, d.min_lod, d.max_lod, d.max_anisotropy, d.compare);
    }
}

}  // namespace gpu
