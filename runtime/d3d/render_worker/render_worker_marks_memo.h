#pragma once
// What the last draw marked as in use (its textures, palettes and vertex buffers, its targets)
// and the surface it wrote, with the batch it marked them in. A draw in the same batch with the
// same bindings would write the same marks again, which is most draws: the recorder compares
// the bindings in a few wide compares instead of looking up every bound resource.
//
// The vertex streams are not compared again here: the state sender compares them with the
// streams it was last given at every draw and clear, and counts the times they differed. An
// unchanged count means no stream binding changed since the memo's draw.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/gpu/gpu_state.h"
#include "core/gpu/records/differ_bytes.h"

namespace gpu::worker {

class MarksMemo {
public:
    // Whether the state's bindings are those remembered for this batch, its streams changed as
    // often as then. When they are not, they are remembered now: the caller marks them before
    // its next draw.
    bool Same(const State& state, uint64_t sequence, uint64_t stream_changes) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
        if (sequence == sequence_ && stream_changes == stream_changes_ &&
            !DifferBytes<kHeaderBytes>(bytes + kHeadersAt, headers_) &&
            !DifferBytes<kTargetBytes>(bytes + kTargetsAt, targets_))
            return true;
        sequence_ = sequence;
        stream_changes_ = stream_changes;
        std::memcpy(headers_, bytes + kHeadersAt, kHeaderBytes);
        std::memcpy(targets_, bytes + kTargetsAt, kTargetBytes);
        return false;
    }

private:
    // The texture and palette headers lie side by side, as do the two targets.
    static constexpr size_t kHeadersAt = offsetof(State, textures);
    static constexpr size_t kHeaderBytes = sizeof(State::textures) + sizeof(State::palettes);
    static constexpr size_t kTargetsAt = offsetof(State, render_target);
    static constexpr size_t kTargetBytes = 2 * sizeof(Surface);
    static_assert(offsetof(State, palettes) == kHeadersAt + sizeof(State::textures));
    static_assert(offsetof(State, depth_target) == kTargetsAt + sizeof(Surface));

    uint64_t sequence_ = 0;  // batches count from 1: nothing is remembered yet
    uint64_t stream_changes_ = 0;
    uint8_t headers_[kHeaderBytes] = {};
    uint8_t targets_[kTargetBytes] = {};
};

}  // namespace gpu::worker
