// The device-level replacements: one device object, the speaker query, the synchronised start,
// mix-bin headroom, the listener and the two buffer creations.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/runtime/sound/audiohle_kit.h"

namespace audiohle_test {
namespace {

using Device = SoundTest;

// The creation replacement runs twice, each time with its own out word. Both words must get the
// same nonzero object, that object must also be the one held in audiohle::g_ds, and the object's
// first 64 bytes must be zero.
TEST_F(Device, CreatedOnceAndHandedOutAgain) {
    const uint32_t out1 = g_.Alloc(4), out2 = g_.Alloc(4);
    // The second argument is the guest word that receives the device object. The first and third
    // are passed as 0.
    EXPECT_EQ(Call(sub_004C69A3, {0, out1, 0}, "create device"), 0u);
    EXPECT_EQ(Call(sub_004C69A3, {0, out2, 0}, "create device again"), 0u);
    const uint32_t device = g_.Read32(out1);
    EXPECT_NE(device, 0u);
    EXPECT_EQ(g_.Read32(out2), device);
    EXPECT_EQ(audiohle::g_ds, device);
    // Steps through 16 words, which covers bytes 0 to 60 of the device object.
    for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(g_.Read32(device + i), 0u);
}

// The speaker query answers from XBE_AUDIO_FLAGS (read once per process; the test is run once
// for each value below) and then from the output's channel count.
TEST_F(Device, SpeakerConfiguration) {
    // One row gives the out word expected with 2 output channels and the one expected with 6.
    struct Row {
        const char* flags;  // XBE_AUDIO_FLAGS, null = unset
        uint32_t stereo_out, six_out;
    };
    // Traced through the rows: unset and "0" answer 0 for stereo and 2 for six channels. "1", "3"
    // and "ff" answer 1 for both, and "2" and "6" answer 0x10002 for both.
    const Row rows[] = {{nullptr, 0, 2}, {"0", 0, 2}, {"1", 1, 1}, {"2", 0x10002, 0x10002},
                        {"3", 1, 1}, {"ff", 1, 1}, {"6", 0x10002, 0x10002}};
    const char* env = std::getenv("XBE_AUDIO_FLAGS");
    const Row* row = nullptr;
    // A row matches when both are unset, or both are set and the strings are equal. Each flags
    // string appears once, so at most one row matches.
    for (const Row& r : rows)
        if ((env == nullptr) == (r.flags == nullptr) && (!env || std::strcmp(env, r.flags) == 0)) row = &r;
    // Only a set value can miss, because the unset case has its own row.
    if (!row) GTEST_SKIP() << "no row for XBE_AUDIO_FLAGS=" << env;
    const uint32_t out = g_.Alloc(4);
    for (uint32_t channels : {2u, 6u}) {
        // The channel count is set before each query, because the answer depends on it.
        audio::g_channels = channels;
        EXPECT_EQ(Call(sub_FFFF005B, {0, out}, "speakers"), 0u);
        EXPECT_EQ(g_.Read32(out), channels == 2 ? row->stereo_out : row->six_out) << channels;
    }
    // Puts the stereo output back for the tests that run later in this process.
    audio::g_channels = 2;
}

TEST_F(Device, SynchronisedStartClearsSyncOnEveryVoice) {
    const uint32_t a = Buffer(0, 64), b = Buffer(0, 64);
    // The fourth argument is 4 for a and 5 for b. Both leave sync at 1 until the start call.
    Call(sub_004C50E4, {a, 0, 0, 4}, "Play sync");
    Call(sub_004C50E4, {b, 0, 0, 5}, "Play sync loop");
    EXPECT_EQ(Look(a).sync, 1);
    EXPECT_EQ(Look(b).sync, 1);
    EXPECT_EQ(Call(sub_004C5008, {0}, "start"), 0u);
    EXPECT_EQ(Look(a).sync, 0);
    EXPECT_EQ(Look(b).sync, 0);
    // The start clears sync without stopping b.
    EXPECT_EQ(Look(b).playing, 1);
    // Releasing both removes them from the store, so later tests see only their own voices.
    Release(a);
    Release(b);
}

TEST_F(Device, BinHeadroom) {
    struct Row {
        uint32_t bin, headroom;
        int expect_bin;  // bin whose headroom changes, -1 none
        uint8_t expect;
    };
    // Traced: bin 0 with headroom 3 ends at 3, and bin 30 with headroom 9 ends at 1. Bin 32 and
    // bin 0xFFFFFFFF change no entry of the 32-entry table.
    const Row rows[] = {{0, 3, 0, 3}, {30, 9, 30, 1}, {31, 7, 31, 7}, {32, 5, -1, 0}, {0xFFFFFFFF, 2, -1, 0}};
    for (const Row& row : rows) {
        uint8_t before[32];
        {
            std::lock_guard lock(audiohle::g_lock);
            std::memcpy(before, audiohle::g_bin_headroom, 32);
        }
        EXPECT_EQ(Call(sub_004C4FE8, {0, row.bin, row.headroom}, "headroom"), 0u);
        // This lock is held through the comparison and the restore.
        std::lock_guard lock(audiohle::g_lock);
        for (int b = 0; b < 32; ++b)
            EXPECT_EQ(audiohle::g_bin_headroom[b], b == row.expect_bin ? row.expect : before[b])
                << "bin " << b << " after " << row.bin;
        // Restoring the snapshot gives every row, and the later StartsWith test, the same starting
        // table.
        std::memcpy(audiohle::g_bin_headroom, before, 32);
    }
}

TEST_F(Device, StartsWithEveryBinButTheSubmixAtHalfLevel) {
    std::lock_guard lock(audiohle::g_lock);
    // Bins 0 to 30 must start at 1 and bin 31 at 0.
    for (int b = 0; b < 31; ++b) EXPECT_EQ(audiohle::g_bin_headroom[b], 1) << b;
    EXPECT_EQ(audiohle::g_bin_headroom[31], 0);
}

TEST_F(Device, Listener) {
    // FloatBits passes each float's bit pattern as a guest word. The arguments are the device 0,
    // then x, y, z, then 0.
    EXPECT_EQ(Call(sub_FFFF005F, {0, FloatBits(1.5f), FloatBits(-2), FloatBits(3), 0}, "position"), 0u);
    // The front vector is (0, 0.5, -1) and the top vector is (1, 0, 0.25), followed by a final 0.
    EXPECT_EQ(Call(sub_FFFF005E, {0, FloatBits(0.f), FloatBits(0.5f), FloatBits(-1), FloatBits(1),
                                  FloatBits(0), FloatBits(0.25f), 0},
                   "orientation"),
              0u);
    std::lock_guard lock(audiohle::g_lock);
    EXPECT_EQ(audiohle::g_listener[0], 1.5f);
    EXPECT_EQ(audiohle::g_listener[1], -2.f);
    EXPECT_EQ(audiohle::g_listener[2], 3.f);
    EXPECT_EQ(audiohle::g_front[1], 0.5f);
    EXPECT_EQ(audiohle::g_front[2], -1.f);
    EXPECT_EQ(audiohle::g_top[0], 1.f);
    EXPECT_EQ(audiohle::g_top[2], 0.25f);
}

TEST_F(Device, BothBufferCreationsTakeTheDescriptorAndOutPointer) {
    const uint32_t out = g_.Alloc(4);
    // The device form takes the device first, then the descriptor, the out word and 0. Flags 0x10
    // produce a voice with is3d set to 1.
    EXPECT_EQ(Call(sub_004C6795, {0, Descriptor(0x10, 256), out, 0}, "device create buffer"), 0u);
    const uint32_t object = g_.Read32(out);
    // Stops here for an unknown object, because Look would otherwise compare against a default
    // Voice.
    ASSERT_TRUE(Known(object));
    EXPECT_EQ(Look(object).bytes, 256u);
    EXPECT_EQ(Look(object).is3d, 1);
    Release(object);
}

}  // namespace
}  // namespace audiohle_test
