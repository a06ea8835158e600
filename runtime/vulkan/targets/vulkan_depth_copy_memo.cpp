// The last draw that was not a depth copy, answered again while its inputs hold.
#include "runtime/vulkan/targets/vulkan_depth_copy_memo.h"

#include <cstring>

namespace gpu {

bool DepthCopyMemo::NoCopy(const Inputs& inputs) {
    hit = valid && std::memcmp(&inputs, &kept, sizeof inputs) == 0;
    return hit;
}

void DepthCopyMemo::KeepNoCopy(const Inputs& inputs) {
    kept = inputs;
    valid = true;
}

}  // namespace gpu
