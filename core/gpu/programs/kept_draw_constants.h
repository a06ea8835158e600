#pragma once
// The draw constants last uploaded, for telling whether a draw's are the same. Two parts are
// known equal without being read: the light registers (ffw, ffa, ffl: 720 bytes) when neither
// block has them filled, as they are then zero on both sides; and the combiner's factor, bump
// and luminance registers (cf, bump, bumpl: the last 416 bytes) when both blocks were filled
// with the same combiner generation (ConstantGroupMemo::CombinerGeneration).

#include "core/gpu/records/records.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gpu {

class KeptDrawConstants {
public:
    // Whether constants hold the kept bytes. lights_zero: its light registers are all zero.
    // combiner: the generation its combiner registers were filled with, 0 when unknown.
    bool Same(const DrawConstants& constants, bool lights_zero, uint64_t combiner) const {
        if (!valid_) return false;
        const auto* a = reinterpret_cast<const unsigned char*>(&copy_);
        const auto* b = reinterpret_cast<const unsigned char*>(&constants);
        const size_t end = combiner != 0 && combiner == combiner_ ? kCombinerBegin : sizeof copy_;
        if (!(lights_zero && lights_zero_)) return std::memcmp(a, b, end) == 0;
        return std::memcmp(a, b, kLightsBegin) == 0 &&
               std::memcmp(a + kLightsEnd, b + kLightsEnd, end - kLightsEnd) == 0;
    }
    void Keep(const DrawConstants& constants, bool lights_zero, uint64_t combiner) {
        copy_ = constants;
        lights_zero_ = lights_zero;
        combiner_ = combiner;
        valid_ = true;
    }
    void Forget() { valid_ = false; }
    bool Valid() const { return valid_; }

private:
    static constexpr size_t kLightsBegin = offsetof(DrawConstants, world);
    static constexpr size_t kLightsEnd = offsetof(DrawConstants, factors);
    static constexpr size_t kCombinerBegin = offsetof(DrawConstants, factors);
    static_assert(offsetof(DrawConstants, ambient) == kLightsBegin + sizeof(DrawConstants::world) &&
                      offsetof(DrawConstants, lights) ==
                          offsetof(DrawConstants, ambient) + sizeof(DrawConstants::ambient) &&
                      kLightsEnd == offsetof(DrawConstants, lights) + sizeof(DrawConstants::lights),
                  "the light registers lie next to each other");
    static_assert(offsetof(DrawConstants, bump) == kCombinerBegin + sizeof(DrawConstants::factors) &&
                      offsetof(DrawConstants, bump_luminance) ==
                          offsetof(DrawConstants, bump) + sizeof(DrawConstants::bump) &&
                      sizeof(DrawConstants) == offsetof(DrawConstants, bump_luminance) +
                                                   sizeof(DrawConstants::bump_luminance),
                  "the combiner registers end the block");

    bool valid_ = false;
    bool lights_zero_ = false;  // the kept block's light registers are all zero
    uint64_t combiner_ = 0;     // the kept block's combiner generation, 0 unknown
    DrawConstants copy_;
};

}  // namespace gpu
