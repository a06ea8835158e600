#pragma once
// The last draw found not to be a depth copy, with what deciding it read: the render target's
// surface, the stage 0 texture's header and the words it holds in guest memory, the output size
// (part of every target's key) and the target cache's change count and size. A draw with the
// same inputs is not a depth copy either, and is told so without the lookups.
#include "core/gpu/gpu_state.h"

#include <cstdint>
#include <type_traits>

namespace gpu {

class DepthCopyMemo {
public:
    struct Inputs {
        Surface render_target;
        uint32_t texture = 0;
        uint32_t texture_words[3] = {};  // data, format and size words of its header
        uint64_t output = 0;
        uint64_t target_changes = 0;
        uint64_t target_count = 0;
    };
    static_assert(std::has_unique_object_representations_v<Inputs>);

    // Whether the draw of inputs was found not to be a copy before.
    bool NoCopy(const Inputs& inputs);
    // The draw of inputs is not a copy.
    void KeepNoCopy(const Inputs& inputs);
    // Whether the last NoCopy answered from the kept inputs.
    bool Hit() const { return hit; }

private:
    bool valid = false;
    bool hit = false;
    Inputs kept;
};

}  // namespace gpu
