#pragma once
// What one draw samples on its four texture stages, and the views and samplers last written
// into the draw's bindings. The texture binding fills DrawTextures for every full-path draw;
// the pixel key, the texture constants, the samplers and the kept draw read it.

#include <volk.h>

#include <array>
#include <cstdint>

namespace gpu {

struct Image;

struct StageTexture {
    uint8_t kind = 0;           // 2 volume, 3 cube, 1 a render target, else 2D
    uint8_t desc_last = 0;      // the texture descriptor's last byte
    uint8_t depth_compare = 0;  // 0 none, 1 a 24-bit depth texture, 2 a 16-bit one
    uint8_t flags = 0;          // 4 higher-resolution target; 0x10 depth bytes (layout << 5)
    uint8_t signed_mask = 0;    // channels decoded as signed
};

struct DrawTextures {
    std::array<StageTexture, 4> stage{};
    std::array<VkImageView, 4> views{};     // null = none
    std::array<Image*, 4> images{};         // null = none
    std::array<uint32_t, 4> levels{1, 1, 1, 1};
    std::array<bool, 4> reads_target{};
    uint32_t sampled = 0;                   // mask of the stages the shaders sample
    uint8_t named = 0;                      // mask of the stages whose header is not 0
    std::array<float, 4> scale_a{1, 1, 1, 1};
    std::array<float, 4> scale_b{};         // the render-target scale of flag 4
    std::array<bool, 4> other_size{};       // reads a target of another size than the drawn one
    // Each stage's texture coordinate scale, from the header the binding described (1 / width
    // and 1 / height of a linear texture, else 1): the texture constants take it from here.
    float coordinate_scale[4][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    VkImageView screen_copy = VK_NULL_HANDLE;
    // The data, format and size words of each stage's resource header as the binding read
    // them. from_headers: those words alone decided what every named stage samples (each one a
    // guest texture's image, none paletted, none read from a target): a later draw whose
    // headers hold the same words, in the same frame with the caches unchanged, samples the same.
    uint32_t header_words[4][3] = {};
    bool from_headers = false;
};

// The views and samplers of the four stages as last resolved; a copy kept by a draw stays usable
// while its flags and the sampler generation still match.
struct ViewsAndSamplers {
    uint8_t valid = 0;
    uint8_t unit_texcoords = 0;
    uint32_t anisotropy = 0;
    uint32_t generation = 0;
    std::array<VkImageView, 4> views{};
    std::array<VkSampler, 4> samplers{};
};

}  // namespace gpu
