// A guest texture decoded level by level into its cached image: signed channels flipped out of
// their offset form, and the large levels of a signed texture's chain made by halving the level
// above rather than from the guest's own (which the chip's signed filtering does not read).
#include "runtime/vulkan/textures/vulkan_texture_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/textures/block_decode.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/gpu/textures/textures.h"

#include <algorithm>

namespace gpu {

namespace {
constexpr uint32_t kHalvedFrom = 64;  // a level below one this wide or high is halved
}

bool VulkanBackend::UploadTex(Tex& tex, const uint8_t* texels, uint32_t total,
                              const uint32_t* palette, uint8_t mask) {
    const TextureDesc& desc = tex.desc;
    const FormatInfo info = Format(desc.format);
    const bool unpack_blocks = info.compressed && mask != 0;
    const bool halve = mask != 0 && !desc.cube && desc.depth <= 1;
    Transition(*tex.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    std::vector<uint8_t> decoded, level, previous;
    bool uploaded = true;
    for (uint32_t face = 0; face < (desc.cube ? 6u : 1u); ++face) {
        LevelSize above;
        for (uint32_t l = 0; l < desc.levels; ++l) {
            const LevelSize size = LevelOf(desc, l);
            uint32_t pitch = 0;
            if (halve && l > 0 && (above.width >= kHalvedFrom || above.height >= kHalvedFrom)) {
                level.resize(size_t(size.width) * size.height * 4);
                vktex::HalveLevel(previous.data(), above.width, above.height, level.data());
                pitch = size.width * 4;
            } else {
                decoded.assign(DecodedBytes(desc, l), 0);
                pitch = info.compressed ? std::max<uint32_t>(size.width / 4, 1) * info.bytes
                                        : size.width * 4;
                // A level the guest's bytes do not hold stays zero.
                DecodeLevel(desc, l, face, texels, total, palette, decoded.data(), pitch);
                if (unpack_blocks) {
                    level.resize(size_t(size.width) * size.height * 4);
                    DecodeBlocks(info.upload, decoded.data(), pitch, size.width, size.height,
                                 level.data(), size.width * 4);
                    pitch = size.width * 4;
                } else {
                    level.swap(decoded);
                }
                if (mask != 0) vktex::FlipSigned(level.data(), level.size() / 4, mask);
            }
            uploaded = UploadTextureLevel(tex.image, face, l, level, pitch) && uploaded;
            previous.swap(level);
            above = size;
        }
    }
    Transition(*tex.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return uploaded;
}

}  // namespace gpu
