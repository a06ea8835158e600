#pragma once
// What the last draw marked as in use (its textures, palettes and vertex buffers, its targets)
// and the surface it wrote, with the batch it marked them in. A draw in the same batch with the
// same bindings would write the same marks again, which is most draws: the recorder compares
// the bindings in two wide passes instead of looking up every bound resource.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/gpu/gpu_state.h"
#include "core/gpu/records/differ_bytes.h"

namespace gpu::worker {

class MarksMemo {
public:
    // Whether the state's bindings are those remembered for this batch. When they are not, they
    // are remembered now: the caller marks them before its next draw.
    bool Same(const State& state, uint64_t sequence) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
        if (sequence == sequence_ && !DifferBytes<kBindingBytes>(bytes + kBindingsAt, bindings_) &&
            !DifferBytes<kTargetBytes>(bytes + kTargetsAt, targets_))
            return true;
        sequence_ = sequence;
        std::memcpy(bindings_, bytes + kBindingsAt, kBindingBytes);
        std::memcpy(targets_, bytes + kTargetsAt, kTargetBytes);
        return false;
    }

private:
    // The texture and palette headers and the streams lie side by side, as do the two targets;
    // a stream's stride or format in between only makes a change look bigger than it is.
    static constexpr size_t kBindingsAt = offsetof(State, textures);
    static constexpr size_t kBindingBytes = offsetof(State, index_buffer) - kBindingsAt;
    static constexpr size_t kTargetsAt = offsetof(State, render_target);
    static constexpr size_t kTargetBytes = offsetof(State, scissors) - kTargetsAt;
    static_assert(offsetof(State, palettes) == kBindingsAt + sizeof(State::textures) &&
                  offsetof(State, streams) == offsetof(State, palettes) + sizeof(State::palettes) &&
                  kBindingBytes == sizeof(State::textures) + sizeof(State::palettes) +
                                       sizeof(State::streams));
    static_assert(offsetof(State, depth_target) == kTargetsAt + sizeof(Surface) &&
                  kTargetBytes == 2 * sizeof(Surface));

    uint64_t sequence_ = 0;  // batches count from 1: nothing is remembered yet
    uint8_t bindings_[kBindingBytes] = {};
    uint8_t targets_[kTargetBytes] = {};
};

}  // namespace gpu::worker
