#include "core/gpu/textures/stage_textures.h"

#include "core/gpu/programs/combiners.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

#include <cstring>

namespace gpu {

namespace {

constexpr uint32_t kPointSpriteEnable = 0x31C;

}  // namespace

uint32_t SampledStages(const State& state) {
    if (!state.pixel_shader) return state.textures[0] != 0 ? 1u : 0u;
    rc::Registers registers;
    rc::Read(state, registers);
    return rc::SampledStages(registers);
}

bool ReadStagePalette(const State& state, int stage, const TextureDesc& desc,
                      StagePalette& palette) {
    palette.key = 0;
    if (stage < 0 || stage > 3 || Format(desc.format).texel != Texel::kP8) return false;
    const uint32_t header = state.palettes[stage];
    if (header == 0 || !mem::IsCommitted(header, 8)) return false;
    const uint32_t common = kernel::Get32(kernel::g_base, header);
    const uint32_t data = mem::kPhysicalWindow +
                          (kernel::Get32(kernel::g_base, header + 4) & (mem::kPhysicalSize - 1));
    const uint32_t entries = 256u >> (common >> 30);  // 256, 128, 64 or 32 colours
    if (!mem::IsCommitted(data, entries * 4)) return false;
    std::memcpy(palette.colours, kernel::g_base + data, entries * 4);
    // Folded to 32 bits; never 0, which stands for a texture without palette.
    const uint64_t h = Hash(palette.colours, sizeof palette.colours, kHashSeed);
    palette.key = uint32_t(h ^ (h >> 32)) | 1u;
    return true;
}

uint8_t OffsetSigned(uint32_t format, uint32_t filter, uint32_t colour_sign) {
    const FormatInfo info = Format(format);
    if (!info.known || info.depth) return 0;
    const uint32_t bits = (filter | colour_sign) >> 28;  // bit 0 A, 1 R, 2 G, 3 B
    uint8_t mask = 0;
    if (bits & 2) mask |= 1;  // red
    if (bits & 4) mask |= 2;  // green
    if (bits & 8) mask |= 4;  // blue
    if (bits & 1) mask |= 8;  // alpha
    return mask;
}

uint32_t DepthByteLayout(uint32_t format) {
    switch (Format(format).texel) {
    case Texel::kA8B8G8R8: return 1;
    case Texel::kB8G8R8A8: return 2;
    case Texel::kR8G8B8A8: return 3;
    default: return 0;  // A8R8G8B8 and X8R8G8B8
    }
}

std::array<uint8_t, 4> DepthByteOrder(uint32_t format) {
    // Bytes of the word from the lowest: stencil, then depth low, middle and high. A texel
    // named most significant channel first keeps its last channel in byte 0.
    switch (DepthByteLayout(format)) {
    case 1: return {0, 1, 2, 3};  // A8B8G8R8: R byte 0, G 1, B 2, A 3
    case 2: return {1, 2, 3, 0};  // B8G8R8A8: A byte 0, R 1, G 2, B 3
    case 3: return {3, 2, 1, 0};  // R8G8B8A8: A byte 0, B 1, G 2, R 3
    default: return {2, 1, 0, 3};  // A8R8G8B8: B byte 0, G 1, R 2, A 3
    }
}

bool UnitTexcoords(const State& state, const Assembled& assembled) {
    return assembled.primitive_class == 0 && method::Read(state, kPointSpriteEnable) != 0;
}

}  // namespace gpu
