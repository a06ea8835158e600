#pragma once
// The colour and depth targets the previous draw's surfaces were found in, with what finding
// them read: the two surfaces, whether depth is wanted, the output size (part of every
// target's key), the frame serial (each find marks the memory used in that frame) and the
// target cache's change count and size. A draw whose inputs are all the same takes the same
// targets without looking them up again; everything done to the targets after the lookup (the
// CPU-write latch, the sample spread or resolve, the binding) still runs for every draw. A
// second bind within one draw, with nothing it reads changed since the first, only latches.
#include "core/gpu/gpu_state.h"

#include <cstdint>
#include <type_traits>

namespace gpu {

struct Target;

class BoundTargetMemo {
public:
    struct Inputs {
        Surface colour;
        Surface depth;
        uint32_t depth_wanted = 0;
        uint32_t unused = 0;  // no padding: the inputs are compared as bytes
        uint64_t output = 0;
        uint64_t serial = 0;
        uint64_t target_changes = 0;
        uint64_t target_count = 0;
    };
    static_assert(std::has_unique_object_representations_v<Inputs>);

    // The targets found for inputs before; false when they were found for other inputs.
    bool Find(const Inputs& inputs, Target*& colour, Target*& depth);
    // Whether the last Find gave the kept targets.
    bool Hit() const { return hit; }
    // The targets found for inputs, the cache unchanged by finding them.
    void Keep(const Inputs& inputs, Target* colour, Target* depth);
    void Drop() { valid = false; }

    // What can change a bind's outcome within one draw: the draw and its state, the output size,
    // the frame serial, the target cache's change count and size, and the targets the pass has
    // bound.
    struct Bind {
        uint64_t draw = 0;
        const State* state = nullptr;
        uint64_t output = 0;
        uint64_t serial = 0;
        uint64_t target_changes = 0;
        uint64_t target_count = 0;
        const Target* colour = nullptr;
        const Target* depth = nullptr;
        bool operator==(const Bind&) const = default;
    };
    // The bind just done; a later bind with an equal Bind finds the same targets.
    void Bound(const Bind& bind) {
        last_bind = bind;
        bound = true;
    }
    bool BoundAlready(const Bind& bind) const { return bound && bind == last_bind; }

private:
    bool valid = false;
    bool hit = false;
    Inputs kept;
    Target* kept_colour = nullptr;
    Target* kept_depth = nullptr;
    bool bound = false;
    Bind last_bind;
};

}  // namespace gpu
