#pragma once
// What the last draw marked as in use (its textures, palettes and vertex buffers, its targets)
// and the surface it wrote, with the batch it marked them in. A draw in the same batch needs to
// mark only what it binds differently: most draws bind what the draw before bound, and a
// texture change changes one slot. The recorder compares the bindings in a few wide compares
// instead of looking up every bound resource.
//
// The vertex streams are not compared again here: the state sender compares them with the
// streams it was last given at every draw and clear, and counts the times they differed. An
// unchanged count means no stream binding changed since the memo's draw.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/gpu/gpu_state.h"
#include "core/gpu/records/differ_bytes.h"

namespace gpu::worker {

class MarksMemo {
public:
    // Bits of Changed's answer: texture slots 0-3 and palette slots 0-3 as bits 0-7 (the
    // recorder's slot numbers), the two targets, and everything.
    static constexpr uint32_t kTargets = 1u << 8;
    static constexpr uint32_t kEverything = ~0u;

    // What the draw must mark again: everything in another batch or after a stream change,
    // else the texture and palette slots whose header changed and the targets when either
    // changed. Remembers the state's bindings as marked.
    uint32_t Changed(const State& state, uint64_t sequence, uint64_t stream_changes) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
        uint32_t changed = kEverything;
        if (sequence == sequence_ && stream_changes == stream_changes_) {
            changed = DifferingWords(bytes + kHeadersAt, headers_) |
                      DifferingWords(bytes + kHeadersAt + 16, headers_ + 16) << 4;
            if (DifferBytes<kTargetBytes>(bytes + kTargetsAt, targets_)) changed |= kTargets;
            if (changed == 0) return 0;
        }
        sequence_ = sequence;
        stream_changes_ = stream_changes;
        std::memcpy(headers_, bytes + kHeadersAt, kHeaderBytes);
        std::memcpy(targets_, bytes + kTargetsAt, kTargetBytes);
        return changed;
    }

private:
    // The texture and palette headers lie side by side, as do the two targets.
    static constexpr size_t kHeadersAt = offsetof(State, textures);
    static constexpr size_t kHeaderBytes = sizeof(State::textures) + sizeof(State::palettes);
    static constexpr size_t kTargetsAt = offsetof(State, render_target);
    static constexpr size_t kTargetBytes = 2 * sizeof(Surface);
    static_assert(offsetof(State, palettes) == kHeadersAt + sizeof(State::textures) &&
                  kHeaderBytes == 32);
    static_assert(offsetof(State, depth_target) == kTargetsAt + sizeof(Surface));

    // Bit i set when word i of the four at a and b differs.
    static uint32_t DifferingWords(const uint8_t* a, const uint8_t* b) {
        const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        return ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(same))) & 0xF;
    }

    uint64_t sequence_ = 0;  // batches count from 1: nothing is remembered yet
    uint64_t stream_changes_ = 0;
    uint8_t headers_[kHeaderBytes] = {};
    uint8_t targets_[kTargetBytes] = {};
};

}  // namespace gpu::worker
