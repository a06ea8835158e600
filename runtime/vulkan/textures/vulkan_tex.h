#pragma once
// One guest texture decoded into a Vulkan image, and what tells whether the image still holds
// what guest memory does.

#include "core/gpu/records/records.h"
#include "runtime/vulkan/device/vulkan_resources.h"

#include <cstdint>
#include <memory>

namespace gpu {

// What an image was decoded from: the guest texels' signatures.
struct TexContents {
    uint64_t signature = 0;      // MemSig of the texels XOR the epoch
    uint64_t content = 0;        // content hash of a large texture XOR the epoch; 0 = none
};

struct Tex {
    std::shared_ptr<Image> image;
    TextureDesc desc;            // the descriptor the image was made for
    uint32_t levels = 0;
    // signature and content: what the device's image holds, as TexContents gives them; set only
    // once the queue accepted the work that decoded it.
    uint64_t signature = 0;
    uint64_t content = 0;
    uint64_t stamp = 0;          // present count + 1 of the last check
    uint32_t palette_key = 0;
    uint8_t signed_mask = 0;     // the channels decoded as signed (the entry's key's)
};

}  // namespace gpu
