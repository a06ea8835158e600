#pragma once
// Pixel shaders as HLSL, from a pixel key: the fixed-function stages (stage 0's texture
// modulated by the diffuse colour, specular added, fog, alpha test).

#include <cstdint>
#include <string>

#include "core/gpu/programs/combiners.h"
#include "core/gpu/programs/keys.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// The description bytes of a pixel key for the fixed-function stages. Every byte may come
// from disk: the generator accepts any value.
struct FixedPixel {
    uint8_t kind = 0;          // 0: fixed-function stages
    uint8_t sampled = 0;       // bit s: stage s has a texture (only stage 0 is combined)
    uint8_t kinds[4] = {};     // texture kinds: 2 volume, 3 cube, anything else 2D
    uint8_t two_sided = 0;
    uint8_t alpha_test = 0;
    uint8_t fog = 0;
    uint8_t specular = 0;      // add the specular colour
    uint8_t reserved[330] = {};
};
static_assert(sizeof(FixedPixel) == sizeof(PixelKey::description));

// The key of the fixed-function stages of a state: textures bound, alpha test and fog from
// the state, stage kinds as the caller found them. The caller writes the last three words.
void MakeFixedPixelKey(const State& state, const uint8_t (&kinds)[4], PixelKey& key);

// The description bytes of a pixel key for the chip's combiner stages.
struct CombinerPixel {
    uint8_t kind = 1;          // 1: combiner stages
    uint8_t reserved0 = 0;
    uint8_t kinds[4] = {};     // texture kinds: 2 volume, 3 cube, anything else 2D
    uint8_t two_sided = 0;
    uint8_t alpha_test = 0;
    uint8_t fog = 0;
    uint8_t reserved1[3] = {};
    rc::Registers registers;
    uint8_t reserved2[340 - 12 - sizeof(rc::Registers)] = {};
};
static_assert(sizeof(CombinerPixel) == sizeof(PixelKey::description));

// The key of a draw's pixel stage: the combiner registers when a pixel shader (or the raw
// combiner state) is set, else the fixed-function stages. The caller writes the last words.
void MakePixelKey(const State& state, const uint8_t (&kinds)[4], PixelKey& key);

// The HLSL of a pixel key, with the shading row its key names (none when out of range).
std::string PixelHlsl(const PixelKey& key);

}  // namespace gpu
