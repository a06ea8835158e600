/*
 * Fills the per-draw DrawConstants block one group at a time from the emulated State: surface
 * size, combiner factors and bump registers, point size, fog, transforms and viewport, texture
 * coordinate scales, lights and the shading row. Each Fill function writes only its own fields, so
 * a caller can refill any one group on its own. Register words are read through method::Read, or
 * copied bit for bit into floats. Colours go from 0xAARRGGBB words to 0-1 floats through a
 * compile-time byte table. ApplyPixelConstants works the other way: it packs the game's
 * pixel-shader constants back into combiner factor registers and marks their chunks dirty.
 */
#include "core/gpu/programs/constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/gpu/facts/shell_values.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/textures/textures.h"

namespace gpu {

namespace {

// Indices into state.render_states, which are indexed by number and not by byte offset as the
// method registers are.
constexpr uint32_t kRenderFogTableMode = 93;
constexpr uint32_t kRenderFogStart = 94;
constexpr uint32_t kRenderFogEnd = 95;
constexpr uint32_t kRenderFogDensity = 96;
constexpr uint32_t kRenderSpecularEnable = 103;

// Chip fog modes and the pixel stage's numbers for them.
constexpr uint32_t kChipFogLinear = 0x2601;
constexpr uint32_t kChipFogExp = 0x800;
constexpr uint32_t kChipFogExp2 = 0x801;
// Written to fog_params[0] to choose the pixel stage's formula; kFogFactor makes the interpolated
// fog value the factor itself.
constexpr float kFogFactor = 0.0f, kFogLinear = 1.0f, kFogExp = 2.0f, kFogExp2 = 3.0f;

// The game's fog table modes.
constexpr uint32_t kTableExp = 1, kTableExp2 = 2;

// Direct3D light types.
constexpr uint32_t kLightPoint = 1, kLightDirectional = 3;

// m is a method byte offset and the registers are 32-bit words, so the word index is m / 4. memcpy
// takes the word's bits as a float without a pointer cast.
float MethodFloat(const State& state, uint32_t m) {
    float value;
    std::memcpy(&value, &state.methods[m / 4], 4);
    return value;
}

// Unlike MethodFloat, n is already a word index into render_states.
float RenderFloat(const State& state, uint32_t n) {
    float value;
    std::memcpy(&value, &state.render_states[n], 4);
    return value;
}

// Row by row, the four sums of a row side by side (the compiler keeps them in one vector
// register); each sum still adds its products in k order from 0.
void Multiply(const float (&a)[16], const float (&b)[16], float (&out)[16]) {
    // Computes out = a x b on row-major arrays. Each row's four sums are built in full before that
    // row is stored.
    for (int r = 0; r < 4; ++r) {
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 4; ++k) {
            const float left = a[r * 4 + k];
            for (int c = 0; c < 4; ++c) sum[c] += left * b[k * 4 + c];
        }
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = sum[c];
    }
}

// byte / 255 for every byte: the colour channels are scaled by a look-up, not a division each.
struct ByteUnits {
    float value[256];
    // The constexpr constructor builds the table at compile time. value() zero-initialises the
    // array first, which constant evaluation requires. For example, value[128] = 128 / 255 ≈
    // 0.502.
    constexpr ByteUnits() : value() {
        for (int i = 0; i < 256; ++i) value[i] = float(i) / 255.0f;
    }
};
constexpr ByteUnits kByteUnits;

// Masking to the low byte lets callers pass a shifted word unmasked.
float Unit(uint32_t byte) { return kByteUnits.value[byte & 0xFF]; }

// Output order is red, green, blue, alpha. For example, 0x80FF0000 gives {1, 0, 0, 0.502}.
void Colour(uint32_t argb, float (&out)[4]) {
    out[0] = Unit(argb >> 16);
    out[1] = Unit(argb >> 8);
    out[2] = Unit(argb);
    out[3] = Unit(argb >> 24);
}

}  // namespace

void FillSurfaceConstants(const State& state, uint32_t width, uint32_t height,
                          DrawConstants& constants) {
    // A zero width or height is stored as 1, so these constants are never zero. A depth maximum of
    // 0 or below gives a depth scale of 1; 65535 would give 1 / 65535.
    constants.surface[0] = float(width ? width : 1);
    constants.surface[1] = float(height ? height : 1);
    constants.surface[2] = state.depth_max > 0.0f ? 1.0f / state.depth_max : 1.0f;
    constants.surface[3] = 1.0f;
}

void FillCombinerConstants(const State& state, DrawConstants& constants) {
    // The reference byte is scaled to 0-1. The function keeps only its low three bits, so 0x203
    // becomes 3.
    constants.misc[0] = Unit(method::Read(state, method::kAlphaReference));
    constants.misc[1] = float(method::Read(state, method::kAlphaFunction) & 7);
    constants.misc[2] = method::Read(state, method::kAlphaTestEnable) != 0 ? 1.0f : 0.0f;
    constants.misc[3] = state.render_states[kRenderSpecularEnable] != 0 ? 1.0f : 0.0f;
    // Stage i's factor registers are 4 bytes apart per stage. They are interleaved into
    // factors[2i] (factor 0) and factors[2i+1] (factor 1), and the final combiner's pair takes
    // slots 16 and 17.
    for (uint32_t i = 0; i < 8; ++i) {
        Colour(method::Read(state, method::kCombinerFactor0 + 4 * i), constants.factors[2 * i]);
        Colour(method::Read(state, method::kCombinerFactor1 + 4 * i), constants.factors[2 * i + 1]);
    }
    Colour(method::Read(state, method::kFinalFactor0), constants.factors[16]);
    Colour(method::Read(state, method::kFinalFactor1), constants.factors[17]);
    // Each of the four texture stages is offset by kTextureStride. Its four consecutive words from
    // kBumpMatrix, plus the scale and offset words, are read as raw floats.
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t base = method::kBumpMatrix + method::kTextureStride * s;
        for (uint32_t k = 0; k < 4; ++k) constants.bump[s][k] = MethodFloat(state, base + 4 * k);
        constants.bump_luminance[s][0] =
            MethodFloat(state, method::kBumpScale + method::kTextureStride * s);
        constants.bump_luminance[s][1] =
            MethodFloat(state, method::kBumpOffset + method::kTextureStride * s);
    }
}

void FillPointConstants(const State& state, bool, bool sprite, DrawConstants& constants) {
    // The register value is divided by 8 and clamped to at least 1 pixel. For example, 12 gives
    // 1.5 and 4 gives 0.5, which becomes 1. The program flag is not read.
    const float size = float(method::Read(state, method::kPointSize)) / 8.0f;
    constants.point[0] = size >= 1.0f ? size : 1.0f;
    constants.point[1] = sprite ? 1.0f : 0.0f;
    constants.point[2] = constants.point[3] = 0.0f;
}

void FillFogConstants(const State& state, bool program, DrawConstants& constants) {
    // Only the colour's red, green and blue bytes are used; fog[3] carries the enable switch
    // instead of alpha.
    const uint32_t colour = method::Read(state, method::kFogColour);
    constants.fog[0] = Unit(colour >> 16);
    constants.fog[1] = Unit(colour >> 8);
    constants.fog[2] = Unit(colour);
    constants.fog[3] = state.fog_enable ? 1.0f : 0.0f;
    float* p = constants.fog_params;
    // The fourth parameter is always zero, whichever branch returns.
    p[3] = 0.0f;
    // The push buffer's own fog words take precedence over the program and table paths. A mode
    // matching none of the three chip values falls back to kFogFactor.
    if (state.fog_set) {
        p[0] = state.fog_mode == kChipFogExp    ? kFogExp
               : state.fog_mode == kChipFogExp2 ? kFogExp2
               : state.fog_mode == kChipFogLinear ? kFogLinear
                                                  : kFogFactor;
        p[1] = state.fog_bias;
        p[2] = state.fog_scale;
        return;
    }
    if (program) {
        // Bias 0 and scale 1 make the factor equal the program's fog output.
        p[0] = kFogFactor, p[1] = 0.0f, p[2] = 1.0f;
        return;
    }
    const uint32_t table = state.render_states[kRenderFogTableMode];
    // Exponential table modes use the density as the scale, with no bias.
    if (table == kTableExp || table == kTableExp2) {
        p[0] = table == kTableExp ? kFogExp : kFogExp2;
        p[1] = 0.0f;
        p[2] = RenderFloat(state, kRenderFogDensity);
        return;
    }
    // Linear: 1 at the start, 0 at the end. A zero-length range fogs everything past it.
    const float start = RenderFloat(state, kRenderFogStart);
    const float end = RenderFloat(state, kRenderFogEnd);
    const float range = end - start;
    p[0] = kFogLinear;
    // The factor is bias + scale x distance. For example, start 10 and end 110 give range 100,
    // bias 1.1 and scale -0.01. Distance 10 then gives 1, and distance 110 gives 0.
    p[1] = range != 0.0f ? end / range : 0.0f;
    p[2] = range != 0.0f ? -1.0f / range : 0.0f;
}

void FillTransformConstants(const State& state, uint32_t, uint32_t, DrawConstants& constants) {
    float world_view[16], all[16];
    // The matrices are multiplied in row-major order as world, then view, then projection. They
    // are stored transposed, so transform[c] holds column c of the product.
    Multiply(state.transforms[kTransformWorld0], state.transforms[kTransformView], world_view);
    Multiply(world_view, state.transforms[kTransformProjection], all);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) constants.transform[c][r] = all[r * 4 + c];
    const Viewport& v = state.viewport;
    const float depth = state.depth_max;
    // The y scale is negative, which flips y. For example, viewport x 0, y 0, 640x480, min_z 0,
    // max_z 1 and depth maximum 65535 give scale (320, -240, 65535, 65535) and offset (320, 240,
    // 0, 0). The width and height parameters are not read.
    constants.viewport[0][0] = float(v.width) * 0.5f;
    constants.viewport[0][1] = -float(v.height) * 0.5f;
    constants.viewport[0][2] = depth * (v.max_z - v.min_z);
    constants.viewport[0][3] = depth;
    constants.viewport[1][0] = float(v.x) + float(v.width) * 0.5f;
    constants.viewport[1][1] = float(v.y) + float(v.height) * 0.5f;
    constants.viewport[1][2] = depth * v.min_z;
    constants.viewport[1][3] = 0.0f;
}

void LinearCoordinateScale(const TextureDesc& desc, float (&scale)[2]) {
    scale[0] = scale[1] = 1.0f;
    // Swizzled textures keep scale 1. A linear 256x128 texture gets 1/256 and 1/128.
    if (!desc.linear) return;
    scale[0] = 1.0f / float(desc.width);
    scale[1] = 1.0f / float(desc.height);
}

void FillTextureConstants(const float (&coordinate_scale)[4][2], DrawConstants& constants) {
    for (int s = 0; s < 4; ++s) {
        float* stage = constants.texture[s];
        stage[0] = coordinate_scale[s][0];
        stage[1] = coordinate_scale[s][1];
        // The offset half of each stage is always zero.
        stage[2] = stage[3] = 0.0f;
    }
}

void FillTextureConstants(const State& state, const bool (&)[4], const bool (&)[4],
                          const float (&)[4], const float (&)[4], DrawConstants& constants) {
    // Each stage keeps scale 1 when its texture handle is 0 or Describe returns false; the
    // renderer's flag and scale arrays are not read.
    float coordinate_scale[4][2];
    for (int s = 0; s < 4; ++s) {
        coordinate_scale[s][0] = coordinate_scale[s][1] = 1.0f;
        TextureDesc desc;
        if (state.textures[s] != 0 && Describe(state.textures[s], desc))
            LinearCoordinateScale(desc, coordinate_scale[s]);
    }
    FillTextureConstants(coordinate_scale, constants);
}

bool FillLightConstants(const State& state, uint64_t fixed_key, DrawConstants& constants) {
    FixedVertex key;
    // The 64-bit key is the FixedVertex bit pattern that ClassifyShaders packed into
    // ShaderChoice::fixed_key. An unlit key returns false before any light register is written.
    std::memcpy(static_cast<void*>(&key), &fixed_key, sizeof fixed_key);
    if (!key.lit) return false;
    const float(&world)[16] = state.transforms[kTransformWorld0];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) constants.world[c][r] = world[r * 4 + c];
    const Material& m = state.material;
    float ambient[3] = {};
    // All eight slots are zeroed first, so a disabled light, or a type outside 1..3, leaves five
    // zero rows. The rows hold: diffuse x material diffuse and the type; position and range; the
    // unit vector toward the light; attenuation; and the cosines of the half angles and the
    // falloff.
    for (int i = 0; i < 8; ++i) {
        float(&out)[5][4] = constants.lights[i];
        std::memset(out, 0, sizeof out);
        const Light& l = state.lights[i];
        if (!(state.light_enable >> i & 1) || l.type < kLightPoint || l.type > kLightDirectional)
            continue;
        for (int k = 0; k < 3; ++k) {
            out[0][k] = l.diffuse[k] * m.diffuse[k];
            // Ambient is summed only over the lights that pass the enable and type check.
            ambient[k] += l.ambient[k];
            out[1][k] = l.position[k];
        }
        out[0][3] = float(l.type);
        out[1][3] = l.range;
        // Towards the light: the opposite of the way it shines.
        const float length = std::sqrt(l.direction[0] * l.direction[0] +
                                       l.direction[1] * l.direction[1] +
                                       l.direction[2] * l.direction[2]);
        // A zero-length direction leaves row 2 zero. For example, direction (0, 0, 2) becomes (0,
        // 0, -1).
        for (int k = 0; k < 3 && length > 0.0f; ++k) out[2][k] = -l.direction[k] / length;
        out[3][0] = l.attenuation0, out[3][1] = l.attenuation1, out[3][2] = l.attenuation2;
        // Both angles are halved before the cosine. For example, phi = π/2 gives cos(π/4) ≈ 0.707.
        out[4][0] = std::cos(l.theta * 0.5f);
        out[4][1] = std::cos(l.phi * 0.5f);
        out[4][2] = l.falloff;
    }
    // Ambient is emissive + material ambient x the sum of the lights' ambient; its fourth
    // component carries the material's diffuse alpha.
    for (int k = 0; k < 3; ++k) constants.ambient[k] = m.emissive[k] + m.ambient[k] * ambient[k];
    constants.ambient[3] = m.diffuse[3];
    return true;
}

void FillShadingConstants(const State& state, uint32_t row, DrawConstants& constants) {
    // A row that draws shells notes this draw's shell value for the next draw of the row.
    if (row != 0 && row <= g_program_shading.size()) {
        // Rows are 1-based, with 0 meaning none. shell_constant is checked against 0..191 before
        // it indexes vertex_constants.
        const ProgramShading& shading = g_program_shading[row - 1];
        if (shading.shells > 0 && shading.shell_constant >= 0 && shading.shell_constant < 192)
            NoteShellValue(row, state.vertex_constants[shading.shell_constant][0]);
    }
    constants.shading[0] = 1.0f;
    constants.shading[1] = constants.shading[2] = constants.shading[3] = 0.0f;
}

std::array<float, 4> Color(uint32_t argb) {
    // Same channel order as Colour, but returned by value.
    return {Unit(argb >> 16), Unit(argb >> 8), Unit(argb), Unit(argb >> 24)};
}

// Reinterprets the word's bits as a float with no numeric conversion.
float Bits(uint32_t word) {
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

namespace {

uint32_t Argb(const float (&c)[4]) {
    auto byte = [](float v) {
        // NaN becomes 0, and values are clamped to 0-1 before rounding. lround rounds halves away
        // from zero, so 0.5 x 255 = 127.5 gives 128. For example, {1, 0.5, 0, 1} packs to
        // 0xFFFF8000.
        return uint32_t(std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f));
    };
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

void SetMethod(State& state, uint32_t m, uint32_t value) {
    // An unchanged value returns early, so its chunk is not marked dirty. Each dirty bit covers
    // kMethodsPerChunk words, and the chunk index must stay below 64 for the shift.
    if (state.methods[m / 4] == value) return;
    state.methods[m / 4] = value;
    state.method_dirty |= uint64_t(1) << (m / 4 / kMethodsPerChunk);
}

constexpr uint32_t kRawCombiners = 0xFFFFFFFF;
constexpr uint32_t kStageFactor0Mapping = 57, kStageFactor1Mapping = 58, kFinalMapping = 59;

}  // namespace

void ApplyPixelConstants(State& state, uint32_t first, uint32_t count) {
    // There is nothing to map with no pixel shader, with the raw-combiner marker handle, or for an
    // empty range.
    if (!state.pixel_shader || state.pixel_shader->handle == kRawCombiners || count == 0) return;
    const uint32_t* definition = state.pixel_shader->definition;
    auto apply = [&](uint32_t index, uint32_t m) {
        // The constant index must lie in first..first+count-1 and below 16. Comparing index -
        // first against count avoids computing first + count. For example, first 2 and count 3
        // apply indices 2, 3 and 4.
        if (index >= first && index - first < count && index < 16)
            SetMethod(state, m, Argb(state.pixel_constants[index]));
    };
    for (uint32_t i = 0; i < 8; ++i) {
        // Nibble i of each mapping word names the constant for stage i. A constant mapped to
        // several stages is written to each of their registers.
        apply(definition[kStageFactor0Mapping] >> (4 * i) & 15, method::kCombinerFactor0 + 4 * i);
        apply(definition[kStageFactor1Mapping] >> (4 * i) & 15, method::kCombinerFactor1 + 4 * i);
    }
    apply(definition[kFinalMapping] & 15, method::kFinalFactor0);
    // The final combiner's two factors come from the low two nibbles of one word.
    apply(definition[kFinalMapping] >> 4 & 15, method::kFinalFactor1);
}

}  // namespace gpu
