#pragma once
// A queue that refuses work, as a driver out of memory does: while a RefusingQueue lives, every
// submission (through volk's function pointer) fails and is counted, so a test can assert that
// the fault landed.
#include <volk.h>

namespace vulkan_test {

class RefusingQueue {
public:
    RefusingQueue() {
        real_ = vkQueueSubmit;
        refused_ = 0;
        vkQueueSubmit = &Refuse;
    }
    ~RefusingQueue() { vkQueueSubmit = real_; }
    RefusingQueue(const RefusingQueue&) = delete;
    RefusingQueue& operator=(const RefusingQueue&) = delete;
    int refused() const { return refused_; }

private:
    static VkResult VKAPI_PTR Refuse(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
        ++refused_;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    static inline PFN_vkQueueSubmit real_ = nullptr;
    static inline int refused_ = 0;
};

}  // namespace vulkan_test
