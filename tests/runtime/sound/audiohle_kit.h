// Shared by the sound layer's tests: one guest for the process, guest records the replacements
// read (buffer descriptors, wave formats, mix-bin lists) and a look at a voice under g_lock.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_replaced.h"
#include "tests/core/kit/guest_kit.h"

namespace audiohle_test {

using audiohle::Voice;

class SoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!guest_) guest_ = new guest_kit::Guest;  // kept for the process: the layer keeps g_base
    }
    static inline guest_kit::Guest* guest_ = nullptr;
    guest_kit::Guest& g_ = *guest_;

    // A wave format record.
    uint32_t Format(uint16_t tag, uint16_t channels, uint32_t rate = 48000, uint16_t align = 4,
                    uint16_t bits = 16) {
        const uint32_t f = g_.Alloc(20);
        g_.Write16(f, tag);
        g_.Write16(f + 2, channels);
        g_.Write32(f + 4, rate);
        g_.Write16(f + 12, align);
        g_.Write16(f + 14, bits);
        return f;
    }
    // A mix-bin list of (bin, volume) pairs; count overrides the number of pairs when given.
    uint32_t Bins(std::initializer_list<std::pair<uint32_t, int32_t>> pairs, int count = -1) {
        const uint32_t list = g_.Alloc(8);
        const uint32_t array = g_.Alloc(uint32_t(8 * std::max<size_t>(pairs.size(), 1)));
        uint32_t i = 0;
        for (const auto& [bin, volume] : pairs) {
            g_.Write32(array + 8 * i, bin);
            g_.Write32(array + 8 * i + 4, uint32_t(volume));
            ++i;
        }
        g_.Write32(list, count < 0 ? uint32_t(pairs.size()) : uint32_t(count));
        g_.Write32(list + 4, array);
        return list;
    }
    // A buffer descriptor.
    uint32_t Descriptor(uint32_t flags, uint32_t bytes, uint32_t format = 0, uint32_t bins = 0,
                        uint32_t size_word = 24) {
        const uint32_t d = g_.Alloc(24);
        g_.Write32(d, size_word);
        g_.Write32(d + 4, flags);
        g_.Write32(d + 8, bytes);
        g_.Write32(d + 12, format);
        g_.Write32(d + 16, bins);
        return d;
    }
    // Creates a buffer through the creation replacement and returns its object.
    uint32_t Buffer(uint32_t flags, uint32_t bytes, uint32_t format = 0, uint32_t bins = 0) {
        const uint32_t out = g_.Alloc(4);
        EXPECT_EQ(g_.Call(sub_FFFF004A, {Descriptor(flags, bytes, format, bins), out},
                          guest_kit::Convention::kStdcall, "create buffer"),
                  0u);
        return g_.Read32(out);
    }
    // A copy of the voice (the store is read under its lock); a default voice when unknown.
    static Voice Look(uint32_t object) {
        std::lock_guard lock(audiohle::g_lock);
        const Voice* v = audiohle::Find(object);
        return v ? *v : Voice{};
    }
    static bool Known(uint32_t object) {
        std::lock_guard lock(audiohle::g_lock);
        return audiohle::Find(object) != nullptr;
    }
    // Calls a stdcall replacement and returns eax.
    uint32_t Call(GuestFunction fn, std::initializer_list<uint32_t> args, const char* label = "") {
        return g_.Call(fn, args, guest_kit::Convention::kStdcall, label);
    }
    // A playing mono 16-bit buffer of the samples at the rate, outside the store.
    Voice MonoBuffer(const std::vector<int16_t>& samples, uint32_t rate) {
        Voice v;
        v.rate = rate;
        v.playing = 1;
        v.data = g_.Alloc(uint32_t(2 * samples.size()));
        g_.WriteBytes(v.data, samples.data(), uint32_t(2 * samples.size()));
        v.play_length = uint32_t(2 * samples.size());
        return v;
    }
    static uint32_t FloatBits(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    void Release(uint32_t object) { Call(sub_004C3960, {object}, "Release"); }
};

}  // namespace audiohle_test
