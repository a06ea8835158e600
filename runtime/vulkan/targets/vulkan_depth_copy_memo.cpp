// The last draws that were not depth copies, answered again while their inputs hold.
#include "runtime/vulkan/targets/vulkan_depth_copy_memo.h"

#include <cstring>

namespace gpu {

bool DepthCopyMemo::NoCopy(const Inputs& inputs) {
    hit = false;
    for (const Entry& entry : entries) {
        if (entry.valid && entry.inputs.texture == inputs.texture &&
            std::memcmp(&inputs, &entry.inputs, sizeof inputs) == 0) {
            hit = true;
            break;
        }
    }
    return hit;
}

void DepthCopyMemo::KeepNoCopy(const Inputs& inputs) {
    entries[next] = {true, inputs};
    next = (next + 1) % kEntries;
}

}  // namespace gpu
