#pragma once
// Whether two blocks of N bytes differ, for blocks that are almost always equal: every 16-byte
// pair's XOR is ORed into one register and tested once, the last block overlapping the one
// before when N is no multiple of 16. Inline, as N is a constant and short: a call to memcmp
// costs more than this compare.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace gpu {

template <size_t N>
__attribute__((always_inline)) inline bool DifferBytes(const uint8_t* a, const uint8_t* b) {
    static_assert(N >= 16);
    const auto block = [&](size_t at) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    __m128i any = block(N - 16);
    for (size_t at = 0; at + 16 < N; at += 16) any = _mm_or_si128(any, block(at));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace gpu
