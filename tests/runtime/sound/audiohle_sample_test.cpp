// Source samples: 8-bit and 16-bit PCM, Xbox ADPCM against sox's IMA ADPCM decoder, the block
// cache, and samples outside committed guest memory.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "runtime/sound/mixer/audiohle_sample.h"
#include "tests/runtime/sound/audiohle_kit.h"
#include "tests/runtime/sound/sox_adpcm_kit.h"

namespace {

using audiohle::Voice;

// One sample through a source of its own, as a pass that reads only it.
float Sample(Voice& voice, uint32_t a, uint64_t f, uint32_t ch) {
    audiohle::GuestSource source;
    return audiohle::Sample(voice, source, a, f, ch);
}
using audiohle_test::SoundTest;
using sox_adpcm_kit::RandomBlocks;
using sox_adpcm_kit::SoxDecode;

class Samples : public SoundTest {};

TEST_F(Samples, AdpcmDecodesAsSoxDoes) {
    std::mt19937 rng(64);
    for (uint16_t channels : {1, 2, 6}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const uint32_t count = 40;
        const std::vector<uint8_t> blocks = RandomBlocks(rng, channels, count);
        const std::vector<int16_t> sox = SoxDecode(blocks, channels);
        ASSERT_EQ(sox.size(), size_t(65) * count * channels);
        const uint32_t a = g_.Alloc(uint32_t(blocks.size()));
        g_.WriteBytes(a, blocks.data(), uint32_t(blocks.size()));
        Voice v;
        v.tag = audiohle::kTagXboxAdpcm;
        v.channels = channels;
        int mismatches = 0;
        for (uint32_t f = 0; f < 64 * count; ++f)
            for (uint32_t c = 0; c < channels; ++c) {
                const int16_t want = sox[(f / 64 * 65 + f % 64) * channels + c];
                if (Sample(v, a, f, c) != float(want) / 32768.0f && ++mismatches < 5)
                    ADD_FAILURE() << "frame " << f << " channel " << c << " sox " << want;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(Samples, AdpcmIndexesAboveTheTableAreClamped) {
    std::mt19937 rng(88);
    std::vector<uint8_t> high = RandomBlocks(rng, 2, 1);
    std::vector<uint8_t> top = high;
    high[2] = 200, high[6] = 89;
    top[2] = 88, top[6] = 88;
    int16_t a[65 * 2], b[65 * 2];
    audiohle::DecodeAdpcmBlock(high.data(), 2, 2, a);
    audiohle::DecodeAdpcmBlock(top.data(), 2, 2, b);
    EXPECT_EQ(std::vector<int16_t>(a, a + 130), std::vector<int16_t>(b, b + 130));
}

TEST_F(Samples, AdpcmBlockCacheAndLayout) {
    std::mt19937 rng(2);
    const std::vector<uint8_t> blocks = RandomBlocks(rng, 2, 2);
    const uint32_t a = g_.Alloc(144);
    g_.WriteBytes(a, blocks.data(), 144);
    Voice v;
    v.tag = audiohle::kTagXboxAdpcm;
    v.channels = 2;
    // Frame 0 and frame 64 are the header samples of the two 72-byte blocks.
    EXPECT_EQ(Sample(v, a, 0, 1), float(int16_t(blocks[4] | blocks[5] << 8)) / 32768.0f);
    EXPECT_EQ(Sample(v, a, 64, 0), float(int16_t(blocks[72] | blocks[73] << 8)) / 32768.0f);
    EXPECT_EQ(v.cached_block, int64_t(a + 72));
    // A cached block is not read again until the cache is dropped.
    g_.Write16(a + 72, 0x4000);
    EXPECT_NE(Sample(v, a, 64, 0), 0.5f);
    v.cached_block = -1;
    EXPECT_EQ(Sample(v, a, 64, 0), 0.5f);
    // A channel past the voice's last one reads its last channel.
    EXPECT_EQ(Sample(v, a, 64, 5), Sample(v, a, 64, 1));
}

TEST_F(Samples, Pcm) {
    const uint32_t a = g_.Alloc(64);
    const uint8_t bytes8[] = {0x80, 0x00, 0xFF, 0x40};
    g_.WriteBytes(a, bytes8, 4);
    Voice v8;
    v8.bits = 8;
    v8.channels = 2;
    v8.align = 2;
    EXPECT_EQ(Sample(v8, a, 0, 0), 0.0f);
    EXPECT_EQ(Sample(v8, a, 0, 1), -1.0f);
    EXPECT_EQ(Sample(v8, a, 1, 0), 127.0f / 128);
    EXPECT_EQ(Sample(v8, a, 1, 1), -0.5f);
    EXPECT_EQ(Sample(v8, a, 1, 7), -0.5f);

    const int16_t words[] = {-32768, 16384, 32767, -1};
    g_.WriteBytes(a + 16, words, 8);
    Voice v16;
    v16.channels = 2;
    v16.align = 4;
    EXPECT_EQ(Sample(v16, a + 16, 0, 0), -1.0f);
    EXPECT_EQ(Sample(v16, a + 16, 0, 1), 0.5f);
    EXPECT_EQ(Sample(v16, a + 16, 1, 0), 32767.0f / 32768);
    EXPECT_EQ(Sample(v16, a + 16, 1, 1), -1.0f / 32768);
}

// 64 frames per 36 bytes outgrow 32 bits for large byte counts.
TEST_F(Samples, FrameCountsIn64Bits) {
    Voice v;
    v.tag = audiohle::kTagXboxAdpcm;
    EXPECT_EQ(audiohle::FramesFromBytes(v, 0xFFFFFFF0u), 119304646ull * 64);
    v.channels = 2;
    EXPECT_EQ(audiohle::FramesFromBytes(v, uint64_t(0xFFFFFFFFu) + 0xFFFFFFFFu), 119304647ull * 64);
    v.tag = audiohle::kTagPcm;
    v.align = 0;  // read as 1
    EXPECT_EQ(audiohle::FramesFromBytes(v, 0xFFFFFFFFu), 0xFFFFFFFFull);
}

// Sample data outside committed guest memory (the never-committed lowest 64 KiB, or past the top
// of the address space) plays as silence instead of faulting.
TEST_F(Samples, UncommittedMemoryIsSilent) {
    for (uint16_t tag : {audiohle::kTagPcm, audiohle::kTagXboxAdpcm})
        for (uint16_t bits : {8, 16})
            for (uint32_t a : {0u, 0x100u, 0xFFFFFFF0u}) {
                SCOPED_TRACE(testing::Message() << tag << " " << bits << " at " << a);
                Voice v;
                v.tag = tag;
                v.bits = bits;
                v.channels = 2;
                v.align = 4;
                for (uint64_t f : {0ull, 1ull, 63ull, 64ull, 0xFFFFFFFFull})
                    if (a < 0x10000 || f == 0xFFFFFFFFull) EXPECT_EQ(Sample(v, a, f, 1), 0.0f);
                EXPECT_EQ(v.cached_block, -1);
            }
}

// One source read across committed and uncommitted pages: each read is answered for its own
// bytes, whatever window an earlier read left.
TEST_F(Samples, SourceWindowsFollowTheCommittedPages) {
    const uint32_t at = 0x30000000;  // 64 KiB aligned: pages 0 and 2 committed, 1 and 3.. not
    ASSERT_TRUE(mem::Commit(at, 0x1000));
    ASSERT_TRUE(mem::Commit(at + 0x2000, 0x1000));
    ASSERT_FALSE(mem::IsCommitted(at + 0x1000));
    struct Read {
        uint32_t address, size;
        bool readable;
    };
    const Read reads[] = {
        {at, 2, true},           {at + 0xFFE, 2, true},  {at + 0xFFF, 2, false},
        {at + 0x1000, 2, false}, {at + 0x2000, 4, true}, {at + 0x10, 2, true},
        {at + 0x2FFE, 4, false}, {at + 0x8000, 1, false}, {0xFFFFFFFF, 2, false},
        {at + 0x2FFE, 2, true},
    };
    audiohle::GuestSource source;
    for (const Read& r : reads) {
        SCOPED_TRACE(testing::Message() << std::hex << r.address << " " << r.size);
        const uint8_t* p = source.Bytes(r.address, r.size);
        EXPECT_EQ(p != nullptr, r.readable);
        if (p) EXPECT_EQ(p, kernel::g_base + r.address);
    }
}

}  // namespace
