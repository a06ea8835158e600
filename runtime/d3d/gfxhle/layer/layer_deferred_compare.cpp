// The deferred arrays' compare. Both blocks are read whole: they are equal almost always, and
// one OR of every vector's XOR answers that with three instructions a vector and one branch.
#include "runtime/d3d/gfxhle/layer/layer_deferred_compare.h"

#include <immintrin.h>

#include "core/gpu/records/differ_bytes.h"

namespace d3d::deferred {
namespace {

static_assert(kRenderBytes % 16 == 0 && kStageBytes % 32 == 0);

__attribute__((target("avx2"), always_inline)) inline __m256i Xor32(const uint8_t* a,
                                                                    const uint8_t* b) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

// N a multiple of 16: a last half vector is taken as the 32 bytes that end the block.
template <size_t N>
__attribute__((target("avx2"), always_inline)) inline bool Differ32(const uint8_t* a,
                                                                    const uint8_t* b) {
    static_assert(N >= 32 && N % 16 == 0);
    __m256i any = Xor32(a + N - 32, b + N - 32);
    for (size_t at = 0; at + 32 < N; at += 32) any = _mm256_or_si256(any, Xor32(a + at, b + at));
    return !_mm256_testz_si256(any, any);
}

const bool g_wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

uint32_t DifferingNarrow(const Blocks& b) {
    return uint32_t(gpu::DifferBytes<kRenderBytes>(b.game_render, b.kept_render)) * kRenderDiffers |
           uint32_t(gpu::DifferBytes<kStageBytes>(b.game_stages, b.kept_stages)) * kStagesDiffer;
}

__attribute__((target("avx2"))) uint32_t DifferingWide(const Blocks& b) {
    return uint32_t(Differ32<kRenderBytes>(b.game_render, b.kept_render)) * kRenderDiffers |
           uint32_t(Differ32<kStageBytes>(b.game_stages, b.kept_stages)) * kStagesDiffer;
}

bool HasWide() { return g_wide; }

uint32_t Differing(const Blocks& blocks) {
    return g_wide ? DifferingWide(blocks) : DifferingNarrow(blocks);
}

}  // namespace d3d::deferred
