#pragma once
// The draw constants last uploaded, for telling whether a draw's are the same. The light
// registers (ffw, ffa, ffl: 720 of the block's 1,392 bytes) are zero unless the draw lights its
// vertices; when neither the kept block nor the draw's has them filled they are equal without
// being read, and only the rest is compared.

#include "core/gpu/records/records.h"

#include <cstddef>
#include <cstring>

namespace gpu {

class KeptDrawConstants {
public:
    // Whether constants hold the kept bytes. lights_zero: its light registers are all zero.
    bool Same(const DrawConstants& constants, bool lights_zero) const {
        if (!valid_) return false;
        const auto* a = reinterpret_cast<const unsigned char*>(&copy_);
        const auto* b = reinterpret_cast<const unsigned char*>(&constants);
        if (!(lights_zero && lights_zero_)) return std::memcmp(a, b, sizeof copy_) == 0;
        return std::memcmp(a, b, kLightsBegin) == 0 &&
               std::memcmp(a + kLightsEnd, b + kLightsEnd, sizeof copy_ - kLightsEnd) == 0;
    }
    void Keep(const DrawConstants& constants, bool lights_zero) {
        copy_ = constants;
        lights_zero_ = lights_zero;
        valid_ = true;
    }
    void Forget() { valid_ = false; }
    bool Valid() const { return valid_; }

private:
    static constexpr size_t kLightsBegin = offsetof(DrawConstants, world);
    static constexpr size_t kLightsEnd = offsetof(DrawConstants, factors);
    static_assert(offsetof(DrawConstants, ambient) == kLightsBegin + sizeof(DrawConstants::world) &&
                      offsetof(DrawConstants, lights) ==
                          offsetof(DrawConstants, ambient) + sizeof(DrawConstants::ambient) &&
                      kLightsEnd == offsetof(DrawConstants, lights) + sizeof(DrawConstants::lights),
                  "the light registers lie next to each other");

    bool valid_ = false;
    bool lights_zero_ = false;  // the kept block's light registers are all zero
    DrawConstants copy_;
};

}  // namespace gpu
