#pragma once
// The last few draws found not to be depth copies, with what deciding each read: the render
// target's surface, the stage 0 texture's header and the words it holds in guest memory, the
// output size (part of every target's key) and the target cache's change count and size. A draw
// with the same inputs as one of them is not a depth copy either, and is told so without the
// lookups. Several are kept because draws often take turns between a few textures.
#include "core/gpu/gpu_state.h"

#include <array>
#include <cstddef>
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
    // The draw of inputs is not a copy: kept in place of the longest kept answer.
    void KeepNoCopy(const Inputs& inputs);
    // Whether the last NoCopy answered from kept inputs.
    bool Hit() const { return hit; }

private:
    static constexpr size_t kEntries = 4;
    struct Entry {
        bool valid = false;
        Inputs inputs;
    };
    std::array<Entry, kEntries> entries{};
    size_t next = 0;  // the entry the next KeepNoCopy replaces
    bool hit = false;
};

}  // namespace gpu
