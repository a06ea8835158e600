#pragma once
// Which images the command buffer being recorded changes the layout of, and each one's layout
// before it: when the queue refuses that work, the device never made those changes, and the
// images' layout records go back to what the device has. Render thread only.

#include "runtime/vulkan/device/vulkan_resources.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

class VulkanLayoutRecord {
public:
    // A new command buffer is being recorded: what the last one changed is forgotten.
    void Begin() {
        ++recording_;
        changed_.clear();
    }
    // Before the record of image leaves its present layout in this command buffer.
    void Changing(Image& image) {
        if (image.layout_recording == recording_) return;
        image.layout_recording = recording_;
        changed_.push_back({image.weak_from_this(), image.layout});
    }
    // The queue refused the recorded work: each image it changed that is still alive gets back
    // its layout from before it.
    void Refused();

private:
    friend class VulkanBackendProbe;

    struct Before {
        std::weak_ptr<Image> image;
        VkImageLayout layout;
    };
    uint64_t recording_ = 1;  // images start at 0: none is changed before its first Changing
    std::vector<Before> changed_;
};

}  // namespace gpu
