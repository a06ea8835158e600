// A draw that goes back to the state of the kept draw before the current one, as a draw
// alternating between two vertex formats does: the recorder proves the state the same from
// the words that changed (VulkanDrawRecorder::TakeOther, KeptPair) and that what the other one
// read of guest memory (its stage headers' words) and of the caches (images made or decoded
// again, targets) is as it was, and the draw goes on as that kept draw through the fast path,
// which checks the rest (geometry, constants in the upload ring, bound targets) as it does for
// an unchanged draw.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

bool VulkanBackend::TakeOtherKept(const State& state) {
    return recorder.TakeOther(state, CacheCounts());
}

}  // namespace gpu
