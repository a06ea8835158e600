// The previous draw's targets, taken again while the surfaces and the cache are the same.
#include "runtime/vulkan/targets/vulkan_bound_target_memo.h"

#include <cstring>

namespace gpu {

bool BoundTargetMemo::Find(const Inputs& inputs, Target*& colour, Target*& depth) {
    hit = valid && std::memcmp(&inputs, &kept, sizeof inputs) == 0;
    if (!hit) return false;
    colour = kept_colour;
    depth = kept_depth;
    return true;
}

void BoundTargetMemo::Keep(const Inputs& inputs, Target* colour, Target* depth) {
    kept = inputs;
    kept_colour = colour;
    kept_depth = depth;
    valid = true;
}

}  // namespace gpu
