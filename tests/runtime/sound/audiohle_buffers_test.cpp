// The buffer replacements through the guest-call kit: creation, levels, regions, Lock, cursors,
// mix bins and output links, the 3D setters, Release and the layer's guest memory.
#include <cmath>
#include <vector>

#include "core/mem/mem.h"
#include "tests/runtime/sound/audiohle_kit.h"
#include "tests/runtime/system/kernhle_memory_kit.h"

namespace audiohle_test {
namespace {

// Every call the tests expect to fail returns this code: Lock on a buffer with no sample memory, a
// second Release, and any setter on a released object.
constexpr uint32_t kFail = 0x80004005;
// Returned for a play region, loop region or buffer-data range that does not fit inside the sample
// memory; the refused call leaves every field as it was.
constexpr uint32_t kBadRegion = 0x88780032;

using Buffers = SoundTest;

// Each row builds a creation descriptor with the given size word, byte count and flags, then
// checks the voice record the layer keeps for the new object. The byte limit is inclusive:
// 0x1000000 bytes get memory, 0x1000001 get none. A descriptor whose size word is not 24 also gets
// none.
TEST_F(Buffers, CreationBySizeWordBytesAndFlags) {
    struct Row {
        uint32_t size_word, bytes, flags;
        uint32_t expect_bytes;
        float expect_headroom;
        uint8_t is3d, mixin;
    };
    // The headroom of 0.501187 is 600 mB as an amplitude, 10^(-600/2000). Rows that set one of the
    // flags 0x10, 0x2000, 0x80000, 0x100000 or 0x200000 expect 1.0 (0 mB). Flag 0x10 alone marks
    // the voice 3D and 0x2000 alone marks it mix-in.
    const Row rows[] = {
        {24, 0x1000000, 0, 0x1000000, 0.501187f, 0, 0},  // 16 MiB gets sample memory
        {24, 0x1000001, 0, 0, 0.501187f, 0, 0},          // one byte more gets none
        {28, 1000, 0, 0, 0.501187f, 0, 0},               // a descriptor of another size
        {24, 1000, 0x10, 1000, 1.0f, 1, 0},
        {24, 1000, 0x2000, 1000, 1.0f, 0, 1},
        {24, 1000, 0x80000, 1000, 1.0f, 0, 0},
        {24, 1000, 0x100000, 1000, 1.0f, 0, 0},
        {24, 1000, 0x200000, 1000, 1.0f, 0, 0},
        {24, 1000, 0x400000 | 0x8, 1000, 0.501187f, 0, 0},  // bits outside the mask keep 600 mB
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "size word " << row.size_word << " bytes " << row.bytes
                                        << " flags " << std::hex << row.flags);
        // Creation writes the new object's guest address into this word.
        const uint32_t out = g_.Alloc(4);
        EXPECT_EQ(Call(sub_FFFF004A, {Descriptor(row.flags, row.bytes, 0, 0, row.size_word), out}), 0u);
        const uint32_t object = g_.Read32(out);
        ASSERT_TRUE(Known(object));
        const Voice v = Look(object);
        EXPECT_EQ(v.object, object);
        EXPECT_EQ(v.bytes, row.expect_bytes);
        EXPECT_EQ(v.play_length, row.expect_bytes);
        EXPECT_EQ(v.loop_length, row.expect_bytes);
        EXPECT_EQ(v.play_start, 0u);
        // Sample memory exists exactly when a nonzero size was accepted, and on creation the layer
        // owns it, so owned and data hold the same address.
        EXPECT_EQ(v.data != 0, row.expect_bytes != 0);
        EXPECT_EQ(v.owned, v.data);
        EXPECT_FLOAT_EQ(v.headroom, row.expect_headroom);
        EXPECT_EQ(v.is3d, row.is3d);
        EXPECT_EQ(v.mixin, row.mixin);
        EXPECT_EQ(v.playing, 0);
        EXPECT_EQ(v.refs, 1);
        EXPECT_GT(v.made, 0);
        // The guest object itself is only a zeroed block of 64 bytes; everything the layer tracks
        // lives in the host-side voice record.
        for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(g_.Read32(object + i), 0u);
        Release(object);
    }
}

// Format fields and the mix-bin list are read from the descriptor at creation; bin numbers are
// masked to five bits.
TEST_F(Buffers, CreationReadsFormatAndBins) {
    const uint32_t object = Buffer(0, 288, Format(0x69, 2, 22050, 72, 4), Bins({{0, -100}, {33, -200}}));
    const Voice v = Look(object);
    EXPECT_EQ(v.tag, 0x69);
    EXPECT_EQ(v.channels, 2);
    EXPECT_EQ(v.rate, 22050u);
    EXPECT_EQ(v.align, 72);
    EXPECT_EQ(v.bits, 4);
    EXPECT_EQ(v.bin_count, 2);
    EXPECT_EQ(v.bins[0], 0);
    EXPECT_EQ(v.bins[1], 1);  // 33 & 31
    EXPECT_EQ(v.bin_volume[0], -100);
    EXPECT_EQ(v.bin_volume[1], -200);
    Release(object);
}

// Unsupported tags are kept for the mixer to judge and reported eight times a run (no other
// test of this program uses one).
TEST_F(Buffers, UnsupportedFormatTags) {
    // The log counts lines after this mark, so lines left by earlier tests do not enter the count.
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();
    const uint32_t format = Format(0x55, 2);
    for (int i = 0; i < 10; ++i) {
        const uint32_t object = Buffer(0, 0, format);
        EXPECT_EQ(Look(object).tag, 0x55);
        Release(object);
    }
    // Ten creations with the same unsupported tag give eight log lines, so the report stops after
    // eight. The tag is still stored on each voice.
    EXPECT_EQ(log.Count(mark, "[1] audiohle: format tag 55 not supported\n"), 8) << log.Since(mark);
}

// A zero channel count or block align in a format reads as 1. A later SetFormat on the same object
// replaces the stored format.
TEST_F(Buffers, FormatZerosReadAsOne) {
    const uint32_t object = Buffer(0, 0, Format(1, 0, 44100, 0, 8));
    EXPECT_EQ(Look(object).channels, 1);
    EXPECT_EQ(Look(object).align, 1);
    EXPECT_EQ(Call(sub_004C602C, {object, Format(1, 2, 32000, 4, 16)}, "SetFormat"), 0u);
    EXPECT_EQ(Look(object).channels, 2);
    EXPECT_EQ(Look(object).rate, 32000u);
    Release(object);
}

// Volume arguments are attenuation in millibels, taken as 10^(mB/2000). -600 gives 0.501187, +600
// gives 1.995262, and -10000 is exact silence while -9999 is not. Headroom uses the same scale
// with the sign flipped, so +600 headroom gives 0.501187.
TEST_F(Buffers, VolumeAndHeadroomInMillibels) {
    struct Row {
        GuestFunction fn;
        uint32_t argument;
        float expect;
        bool volume;
    };
    // Every row runs on the same object, so each expectation reads only the field that row's call
    // writes.
    const Row rows[] = {
        {sub_004C5020, uint32_t(-10000), 0.0f, true},
        {sub_004C5020, uint32_t(-9999), std::pow(10.0f, -9999.0f / 2000.0f), true},
        {sub_004C5020, 0, 1.0f, true},
        {sub_004C5020, uint32_t(-600), 0.501187f, true},
        {sub_004C5020, 600, 1.995262f, true},
        // Levels past +20 dB are taken as +20 dB.
        {sub_004C5020, 2000, 10.0f, true},
        {sub_004C5020, 100000, 10.0f, true},
        {sub_004C5020, 0x7FFFFFFF, 10.0f, true},
        {sub_004C50AC, 0, 1.0f, false},
        {sub_004C50AC, 600, 0.501187f, false},
        {sub_004C50AC, 9999, std::pow(10.0f, -9999.0f / 2000.0f), false},
        {sub_004C50AC, 10000, 0.0f, false},
    };
    const uint32_t object = Buffer(0, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(int32_t(row.argument));
        EXPECT_EQ(Call(row.fn, {object, row.argument}), 0u);
        const Voice v = Look(object);
        const float got = row.volume ? v.volume : v.headroom;
        // Silence is compared exactly; every other level is compared within a relative tolerance
        // of 1e-5.
        if (row.expect == 0)
            EXPECT_EQ(got, 0.0f);
        else
            EXPECT_NEAR(got, row.expect, row.expect * 1e-5f);
    }
    EXPECT_EQ(Call(sub_FFFF004F, {object, 22050}, "SetFrequency"), 0u);
    EXPECT_EQ(Look(object).frequency, 22050u);
    Release(object);
}

// Before each row the position is forced to 100. This shows which calls keep the position and
// which rewind it to 0.
TEST_F(Buffers, PlayStopAndStatus) {
    struct Row {
        GuestFunction fn;
        std::vector<uint32_t> further;
        uint32_t arguments;
        uint32_t status;  // GetStatus afterwards
        uint8_t sync;
        double pos;
    };
    const uint32_t object = Buffer(0, 4000);
    const uint32_t word = g_.Alloc(4);
    // The third extra argument of the four-argument play call holds flags. Bit 1 loops and makes
    // GetStatus report 5 instead of 1. Bit 2 restarts from position 0. Bit 4 sets sync. The other
    // two calls leave status 0.
    const Row rows[] = {
        {sub_004C50E4, {0, 0, 0}, 4, 1, 0, 100},  // Play keeps the position
        {sub_004C5108, {}, 1, 0, 0, 100},
        {sub_004C50E4, {0, 0, 1}, 4, 5, 0, 100},  // looping
        {sub_004C5120, {0, 0, 0}, 4, 0, 0, 100},
        {sub_004C50E4, {0, 0, 2}, 4, 1, 0, 0},    // from the start
        {sub_004C50E4, {0, 0, 7}, 4, 5, 1, 0},    // looping, from the start, synchronised
    };
    for (const Row& row : rows) {
        {
            // The voice record is shared with the mixer, so the test writes it only under the
            // layer's lock.
            std::lock_guard lock(audiohle::g_lock);
            audiohle::Find(object)->pos = 100;
        }
        std::vector<uint32_t> args{object};
        args.insert(args.end(), row.further.begin(), row.further.end());
        // CallPopping also states how many arguments the guest call takes: 4 for the play forms, 1
        // for the single-argument call.
        EXPECT_EQ(g_.CallPopping(row.fn, args, row.arguments), 0u);
        EXPECT_EQ(Call(sub_004C5164, {object, word}, "GetStatus"), 0u);
        EXPECT_EQ(g_.Read32(word), row.status);
        EXPECT_EQ(Look(object).sync, row.sync);
        EXPECT_EQ(Look(object).pos, row.pos);
    }
    Release(object);
}

// A play region is checked against the whole buffer, and a zero length means up to the end; 1000
// with length 0 is accepted with length 0. A loop region is relative to the current play region.
// With play 100..900, loop start 200 and length 0 give 200 and 600, and 801 is refused.
TEST_F(Buffers, PlayAndLoopRegions) {
    struct Row {
        GuestFunction fn;
        uint32_t start, length, result;
        uint32_t play_start, play_length, loop_start, loop_length;
    };
    // One 1000-byte buffer; each row starts from the state the previous one left.
    const Row rows[] = {
        {sub_004C59E3, 0, 0, 0, 0, 1000, 0, 1000},
        {sub_004C59E3, 1000, 0, 0, 1000, 0, 0, 0},
        {sub_004C59E3, 1001, 0, kBadRegion, 1000, 0, 0, 0},
        {sub_004C59E3, 100, 901, kBadRegion, 1000, 0, 0, 0},
        {sub_004C59E3, 100, 800, 0, 100, 800, 0, 800},
        {sub_004C5144, 200, 0, 0, 100, 800, 200, 600},
        {sub_004C5144, 0, 801, kBadRegion, 100, 800, 200, 600},
        {sub_004C5144, 801, 0, kBadRegion, 100, 800, 200, 600},
        {sub_004C5144, 800, 0, 0, 100, 800, 800, 0},
        {sub_004C5144, 10, 20, 0, 100, 800, 10, 20},
        {sub_004C59E3, 0xFFFFFFFF, 2, kBadRegion, 100, 800, 10, 20},  // no unsigned wrap
    };
    // The fields are reset before each row, so the row shows whether its call rewound the voice:
    // pos goes to 0 and cached_block to -1.
    const uint32_t object = Buffer(0, 1000);
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(i++);
        {
            std::lock_guard lock(audiohle::g_lock);
            audiohle::Find(object)->pos = 7;
            audiohle::Find(object)->cached_block = 5;
        }
        // The last row's start plus length wraps to 1 in 32 bits, yet the call still refuses it.
        // The bound is therefore checked without that overflow.
        EXPECT_EQ(Call(row.fn, {object, row.start, row.length}), row.result);
        const Voice v = Look(object);
        EXPECT_EQ(v.play_start, row.play_start);
        EXPECT_EQ(v.play_length, row.play_length);
        EXPECT_EQ(v.loop_start, row.loop_start);
        EXPECT_EQ(v.loop_length, row.loop_length);
        // A new play region restarts; a loop region or a refusal touches neither.
        const bool restarted = row.fn == sub_004C59E3 && row.result == 0;
        EXPECT_EQ(v.pos, restarted ? 0 : 7);
        EXPECT_EQ(v.cached_block, restarted ? -1 : 5);
    }
    Release(object);
}

// The first region runs from the offset, taken modulo the buffer size, and any rest wraps to the
// start as a second region. For offset 900 and count 200 in 1000 bytes, both regions are 100
// bytes. Flag 1 locks the whole buffer from the offset, so 500+500.
TEST_F(Buffers, Lock) {
    struct Row {
        uint32_t offset, count, flags;
        uint32_t result;
        uint32_t first_offset, first, second_pointer_is_data, second;
        bool ask_second;
    };
    const Row rows[] = {
        {900, 200, 0, 0, 900, 100, 1, 100, true},   // wraps: two regions
        {100, 200, 0, 0, 100, 200, 0, 0, true},     // fits: one region
        {0, 1000, 0, 0, 0, 1000, 0, 0, true},
        {500, 7, 1, 0, 500, 500, 1, 500, true},     // whole buffer whatever the count
        {2900, 50, 0, 0, 900, 50, 0, 0, true},      // offset taken modulo the size
        {900, 200, 0, 0, 900, 100, 0, 0, false},    // second region not asked for
        // A count above the size ends at the size: the second region never runs past
        // the buffer into the memory after it.
        {900, 5000, 0, 0, 900, 100, 1, 900, true},
        {0, 0xFFFFFFFF, 0, 0, 0, 1000, 0, 0, true},
    };
    // Every row locks the same 1000-byte buffer; region addresses are checked as offsets from its
    // data.
    const uint32_t object = Buffer(0, 1000);
    const uint32_t data = Look(object).data;
    const uint32_t words = g_.Alloc(16);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.offset << " " << row.count << " " << row.flags);
        // The out-words are filled with 0xEEEEEEEE first, so a word the call leaves alone shows up
        // as unchanged.
        for (uint32_t i = 0; i < 4; ++i) g_.Write32(words + 4 * i, 0xEEEEEEEE);
        // Passing 0 for the second pointer and count words means the caller does not want a second
        // region; the call must then write nothing there.
        const uint32_t p2 = row.ask_second ? words + 8 : 0, c2 = row.ask_second ? words + 12 : 0;
        EXPECT_EQ(g_.CallPopping(sub_FFFF004D, {object, row.offset, row.count, words, words + 4, p2, c2, row.flags}, 8,
                                 "Lock"),
                  row.result);
        EXPECT_EQ(g_.Read32(words), data + row.first_offset);
        EXPECT_EQ(g_.Read32(words + 4), row.first);
        // A second region always starts at the beginning of the data; when nothing wraps, its
        // pointer and count are written as 0.
        EXPECT_EQ(g_.Read32(words + 8), row.ask_second ? (row.second_pointer_is_data ? data : 0) : 0xEEEEEEEE);
        EXPECT_EQ(g_.Read32(words + 12), row.ask_second ? row.second : 0xEEEEEEEE);
        EXPECT_EQ(g_.CallPopping(sub_FFFF0056, {object, 0, 0, 0, 0}, 5, "Unlock"), 0u);
    }
    Release(object);
    // No sample memory: nothing to lock, nothing written.
    const uint32_t empty = Buffer(0, 0);
    g_.Write32(words, 0xEEEEEEEE);
    // Lock on a buffer without sample memory fails before writing anything, so the first out-word
    // keeps its marker.
    EXPECT_EQ(g_.CallPopping(sub_FFFF004D, {empty, 0, 10, words, words + 4, 0, 0, 0}, 8, "Lock empty"), kFail);
    EXPECT_EQ(g_.Read32(words), 0xEEEEEEEE);
    Release(empty);
}

// The play cursor is the position in whole frames or whole ADPCM blocks, turned into bytes and not
// wrapped. The write cursor leads it, wrapped by the play region: by four blocks for ADPCM (288
// stereo, 144 mono) and by 1024 bytes for PCM. With no play region the write cursor is 0.
// SetCurrentPosition rounds a byte offset down to whole frames or whole blocks.
TEST_F(Buffers, Cursors) {
    struct Row {
        uint16_t tag, channels, align;
        uint32_t bytes;
        double pos;
        uint32_t play, write;
        uint32_t set_offset;
        double set_pos;
    };
    // Worked rows. In the first, frame 130 lies in block 2, so play is 2*72=144 and write is 432;
    // setting 145 bytes gives block 2, which is frame 128. In the PCM row, position 10.7 gives 10
    // frames of 4 bytes, so 40; setting 43 gives 10 frames.
    const Row rows[] = {
        // Xbox ADPCM stereo at frame 130: two whole 64-frame blocks of 72 bytes.
        {0x69, 2, 72, 7200, 130, 144, (144 + 288) % 7200, 145, 128},
        {0x69, 1, 36, 360, 63.9, 0, 144, 71, 64},
        {0x69, 2, 72, 400, 320, 360, (360 + 288) % 400, 72, 64},
        {1, 2, 4, 4000, 10.7, 40, 40 + 1024, 43, 10},
        {1, 2, 4, 1000, 200, 800, (800 + 1024) % 1000, 4000, 1000},
        {1, 1, 1, 0, 5, 5, 0, 3, 3},  // no play region: the write cursor is 0
        // An ADPCM offset near 4 GiB is a frame past 32 bits; the cursor keeps its low 32 bits.
        {0x69, 1, 36, 360, 7635497408.0, 1879048188, 252, 0xFFFFFFFF, 7635497408.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "tag " << row.tag << " ch " << row.channels << " pos " << row.pos);
        // Each row gets its own buffer because the format, size and align differ between rows.
        const uint32_t object = Buffer(0, row.bytes, Format(row.tag, row.channels, 48000, row.align));
        {
            std::lock_guard lock(audiohle::g_lock);
            audiohle::Find(object)->pos = row.pos;
        }
        const uint32_t words = g_.Alloc(8);
        EXPECT_EQ(Call(sub_FFFF004C, {object, words, words + 4}, "GetCurrentPosition"), 0u);
        EXPECT_EQ(g_.Read32(words), row.play);
        EXPECT_EQ(g_.Read32(words + 4), row.write);
        // Both cursor pointers may be 0; the call must succeed without writing anything.
        EXPECT_EQ(Call(sub_FFFF004C, {object, 0, 0}, "GetCurrentPosition, nothing wanted"), 0u);
        // The offset is not clamped to the buffer. In the fifth row, 4000 bytes of 4-byte frames
        // gives position 1000 although the buffer holds only 1000 bytes.
        EXPECT_EQ(Call(sub_004C5180, {object, row.set_offset}, "SetCurrentPosition"), 0u);
        EXPECT_EQ(Look(object).pos, row.set_pos);
        Release(object);
    }
}

// The data setter switches a voice between memory the layer owns and memory the game owns. It
// frees the layer's allocation only when the voice leaves it or is released.
TEST_F(Buffers, SetBufferData) {
    const uint32_t object = Buffer(0, 1000);
    const uint32_t owned = Look(object).data;
    const uint32_t game = g_.Alloc(512);
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::Find(object)->pos = 9;
    }
    // The same data and size change nothing.
    EXPECT_EQ(Call(sub_004C6048, {object, owned, 1000}), 0u);
    EXPECT_EQ(Look(object).pos, 9);
    // The 1000-byte sample request shows an allocation size of 0x1000.
    EXPECT_EQ(mem::AllocationSize(owned), 0x1000u);
    // The game's own memory: the layer's sample memory goes back to the heap.
    EXPECT_EQ(Call(sub_004C6048, {object, game, 500}), 0u);
    Voice v = Look(object);
    EXPECT_EQ(v.data, game);
    EXPECT_EQ(v.owned, 0u);
    EXPECT_EQ(v.bytes, 500u);
    EXPECT_EQ(v.play_length, 500u);
    EXPECT_EQ(v.loop_length, 500u);
    EXPECT_EQ(v.pos, 0);
    EXPECT_EQ(v.cached_block, -1);
    EXPECT_EQ(mem::AllocationSize(owned), 0u);
    // Address 0 with a size: the layer allocates again.
    EXPECT_EQ(Call(sub_004C6048, {object, 0, 3000}), 0u);
    v = Look(object);
    EXPECT_NE(v.data, 0u);
    EXPECT_EQ(v.owned, v.data);
    EXPECT_EQ(v.bytes, 3000u);
    // The layer's own memory with a count past its allocation is refused and changes nothing;
    // a count that fits, from the start or from inside it, keeps the allocation.
    const uint32_t allocated = mem::AllocationSize(v.owned);
    // Ranges are checked against the owned allocation's real size. Offset 16 with allocated-15
    // bytes overruns by one byte and is refused; allocated-16 fits exactly.
    EXPECT_EQ(Call(sub_004C6048, {object, v.owned, 1u << 20}), audiohle::kBadRegion);
    EXPECT_EQ(Call(sub_004C6048, {object, v.owned + 16, allocated - 15}), audiohle::kBadRegion);
    Voice after = Look(object);
    EXPECT_EQ(after.data, v.data);
    EXPECT_EQ(after.bytes, 3000u);
    EXPECT_EQ(after.owned, v.owned);
    // Pointing inside the layer's own allocation keeps ownership of the whole block, so a later
    // Release frees it once.
    EXPECT_EQ(Call(sub_004C6048, {object, v.owned + 16, allocated - 16}), 0u);
    after = Look(object);
    EXPECT_EQ(after.data, v.owned + 16);
    EXPECT_EQ(after.bytes, allocated - 16);
    EXPECT_EQ(after.owned, v.owned);
    EXPECT_EQ(mem::AllocationSize(v.owned), allocated);
    const uint32_t words = g_.Alloc(16);
    // A whole-buffer Lock asking for 1 MiB must return a region that ends no later than the end of
    // the owned allocation.
    EXPECT_EQ(g_.CallPopping(sub_FFFF004D, {object, 0, 1u << 20, words, words + 4, 0, 0, 1}, 8, "Lock"), 0u);
    EXPECT_LE(uint64_t(g_.Read32(words)) + g_.Read32(words + 4), uint64_t(v.owned) + allocated);
    EXPECT_EQ(g_.CallPopping(sub_FFFF0056, {object, 0, 0, 0, 0}, 5, "Unlock"), 0u);
    Release(object);
    EXPECT_EQ(mem::AllocationSize(v.owned), 0u);
    // The game's memory is never freed by the layer.
    EXPECT_EQ(mem::AllocationSize(game), 512u);
}

// Linking a voice to a mix-in buffer adds one bin-31 entry per channel. The expected bin-31 level
// equals 2000*log10(1/channels) mB: 0 for mono, -602 for stereo, -1204 for quad, -1556 for six.
// Linking to a plain buffer adds no bins.
TEST_F(Buffers, MixBinsAndOutputLinks) {
    struct Row {
        const char* what;
        uint16_t channels;
        bool link_mixin, link_plain;
        std::vector<std::pair<uint32_t, int32_t>> list;  // SetMixBins afterwards; empty = none
        bool set_bins, unlink;
        std::vector<uint8_t> bins;
        int32_t bin31_volume;
    };
    // The bin list holds at most eight entries, and the bin-31 entries take the last places. With
    // eight named bins, two bin-31 entries replace bins 6 and 7. SetMixBins with no list sets the
    // default bins for the channel count, such as 0,1 for mono and 0,1,4,5 for quad.
    const Row rows[] = {
        {"stereo linked to a mix-in", 2, true, false, {}, false, false, {31, 31}, -602},
        {"mono linked to a mix-in", 1, true, false, {}, false, false, {31}, 0},
        {"six channels linked to a mix-in", 6, true, false, {}, false, false, {31, 31, 31, 31, 31, 31}, -1556},
        {"linked to a plain buffer", 2, false, true, {}, false, false, {}, 0},
        {"linked then unlinked", 2, true, false, {}, false, true, {}, -602},
        {"bins (0, 1) while linked", 2, true, false, {{0, 0}, {1, 0}}, true, false, {0, 1, 31, 31}, -602},
        {"eight bins while linked", 2, true, false,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}, true, false,
         {0, 1, 2, 3, 4, 5, 31, 31}, -602},
        {"default bins while linked, mono", 1, true, false, {}, true, false, {0, 1, 31}, 0},
        {"default bins while linked, quad", 4, true, false, {}, true, false, {0, 1, 4, 5, 31, 31, 31, 31}, -1204},
        // Six default bins and six entries of bin 31 do not fit: the entries of bin 31 overwrite.
        {"default bins while linked, six", 6, true, false, {}, true, false, {0, 1, 31, 31, 31, 31, 31, 31}, -1556},
        {"bin 31 already named", 2, true, false, {{31, -5}, {2, 0}}, true, false, {31, 2, 31}, -5},
        {"bins while linked to a plain buffer", 2, false, true, {{0, 0}, {1, 0}}, true, false, {0, 1}, 0},
    };
    // Both link targets last through all rows; each row makes and releases only its own voice.
    const uint32_t mixin = Buffer(0x2000, 0);
    const uint32_t plain = Buffer(0, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t object = Buffer(0, 0, Format(1, row.channels, 48000, uint16_t(2 * row.channels)));
        if (row.link_mixin) EXPECT_EQ(Call(sub_004C59AB, {object, mixin}, "SetOutputBuffer"), 0u);
        if (row.link_plain) EXPECT_EQ(Call(sub_004C59AB, {object, plain}, "SetOutputBuffer"), 0u);
        if (row.unlink) EXPECT_EQ(Call(sub_004C59AB, {object, 0}, "SetOutputBuffer 0"), 0u);
        if (row.set_bins) {
            // A row with an empty list passes address 0, the no-list form of SetMixBins. Otherwise
            // it builds a count word and a pointer to pairs of bin number and volume.
            const uint32_t list = row.list.empty() ? 0 : g_.Alloc(8);
            if (list) {
                const uint32_t array = g_.Alloc(uint32_t(8 * row.list.size()));
                for (size_t i = 0; i < row.list.size(); ++i) {
                    g_.Write32(array + uint32_t(8 * i), row.list[i].first);
                    g_.Write32(array + uint32_t(8 * i) + 4, uint32_t(row.list[i].second));
                }
                g_.Write32(list, uint32_t(row.list.size()));
                g_.Write32(list + 4, array);
            }
            EXPECT_EQ(Call(sub_004C59C7, {object, list}, "SetMixBins"), 0u);
        }
        const Voice v = Look(object);
        EXPECT_EQ(std::vector<uint8_t>(v.bins, v.bins + v.bin_count), row.bins);
        EXPECT_EQ(v.bin_volume[31], row.bin31_volume);
        EXPECT_EQ(v.output, row.unlink ? 0 : row.link_mixin ? mixin : row.link_plain ? plain : 0);
        Release(object);
    }
    // Linking replaces the routing, moving between mix-ins keeps one set of submix entries, and
    // moving away keeps what the voice named besides them.
    const uint32_t mixin2 = Buffer(0x2000, 0);
    const uint32_t voice = Buffer(0, 0, Format(1, 2, 48000, 4), Bins({{0, 0}, {1, 0}, {2, 0}}));
    auto bins = [&] {
        const Voice v = Look(voice);
        return std::vector<uint8_t>(v.bins, v.bins + v.bin_count);
    };
    // The voice's own bins 0, 1 and 2 are replaced by the two bin-31 entries the mix-in link adds.
    EXPECT_EQ(Call(sub_004C59AB, {voice, mixin}), 0u);
    EXPECT_EQ(bins(), (std::vector<uint8_t>{31, 31}));
    EXPECT_EQ(Call(sub_004C59AB, {voice, mixin2}), 0u);
    EXPECT_EQ(bins(), (std::vector<uint8_t>{31, 31}));
    EXPECT_EQ(Look(voice).output, mixin2);
    // SetMixBins while linked keeps the submix entries after the named bins.
    EXPECT_EQ(Call(sub_004C59C7, {voice, Bins({{4, 0}})}), 0u);
    EXPECT_EQ(bins(), (std::vector<uint8_t>{4, 31, 31}));
    // Moving to a plain buffer drops the bin-31 entries and keeps only what the voice named
    // itself.
    EXPECT_EQ(Call(sub_004C59AB, {voice, plain}), 0u);
    EXPECT_EQ(bins(), (std::vector<uint8_t>{4}));
    Release(voice);
    Release(mixin2);
    // A mix-in buffer linked to itself is no submix link.
    EXPECT_EQ(Call(sub_004C59AB, {mixin, mixin}, "SetOutputBuffer self"), 0u);
    EXPECT_EQ(Look(mixin).bin_count, 0);
    Release(mixin);
    Release(plain);
}

// SetMixBinVolumes changes only volumes, indexed by bin number masked to five bits. The bin list
// keeps its two entries even when a volume names a bin outside it.
TEST_F(Buffers, MixBinVolumesKeepTheBinList) {
    const uint32_t object = Buffer(0, 0, 0, Bins({{2, -50}, {3, -60}}));
    const uint32_t list = Bins({{0, -1}, {34, -2}, {31, -3}});
    EXPECT_EQ(Call(sub_004C50C8, {object, list}, "SetMixBinVolumes"), 0u);
    Voice v = Look(object);
    EXPECT_EQ(v.bin_count, 2);
    EXPECT_EQ(v.bins[0], 2);
    EXPECT_EQ(v.bin_volume[0], -1);
    EXPECT_EQ(v.bin_volume[2], -2);  // 34 & 31
    EXPECT_EQ(v.bin_volume[3], -60);
    EXPECT_EQ(v.bin_volume[31], -3);
    // Both setters accept a null list. Clearing the bins leaves the stored volumes alone.
    EXPECT_EQ(Call(sub_004C50C8, {object, 0}, "SetMixBinVolumes none"), 0u);
    EXPECT_EQ(Call(sub_004C59C7, {object, 0}, "SetMixBins none"), 0u);
    v = Look(object);
    EXPECT_EQ(v.bin_count, 0);
    EXPECT_EQ(v.bin_volume[3], -60);  // volumes of bins not named stay
    Release(object);
}

// Object flag 0x10 marks it 3D. The setters store their float arguments as given, with no range
// check.
TEST_F(Buffers, ThreeDimensionalSetters) {
    const uint32_t object = Buffer(0x10, 0);
    EXPECT_EQ(Call(sub_FFFF0053, {object, FloatBits(1), FloatBits(2), FloatBits(-3), 0}, "SetPosition"), 0u);
    EXPECT_EQ(Call(sub_FFFF0052, {object, FloatBits(-4), 0}, "SetMinDistance"), 0u);
    EXPECT_EQ(Call(sub_FFFF0051, {object, FloatBits(0), 0}, "SetMaxDistance"), 0u);
    Voice v = Look(object);
    EXPECT_EQ(v.at[2], -3.f);
    EXPECT_EQ(v.min_distance, -4.f);  // stored unchecked
    EXPECT_EQ(v.max_distance, 0.f);
    const uint32_t record = g_.Alloc(64);
    // The parameter record gives position at offsets 4, 8 and 12, minimum distance at 52, maximum
    // at 56 and mode at 60. SetAllParameters copies all six fields.
    g_.Write32(record + 4, FloatBits(7));
    g_.Write32(record + 8, FloatBits(8));
    g_.Write32(record + 12, FloatBits(9));
    g_.Write32(record + 52, FloatBits(2));
    g_.Write32(record + 56, FloatBits(50));
    g_.Write32(record + 60, 2);
    EXPECT_EQ(Call(sub_FFFF004E, {object, record, 0}, "SetAllParameters"), 0u);
    // Velocity, I3DL2 source and filter are accepted with success; the fields checked next still
    // hold SetAllParameters' values.
    EXPECT_EQ(Call(sub_FFFF0055, {object, FloatBits(1), FloatBits(1), FloatBits(1), 0}, "SetVelocity"), 0u);
    EXPECT_EQ(Call(sub_FFFF0050, {object, record, 0}, "SetI3DL2Source"), 0u);
    EXPECT_EQ(Call(sub_004C5090, {object, record}, "SetFilter"), 0u);
    v = Look(object);
    EXPECT_EQ(v.at[0], 7.f);
    EXPECT_EQ(v.at[1], 8.f);
    EXPECT_EQ(v.at[2], 9.f);
    EXPECT_EQ(v.min_distance, 2.f);
    EXPECT_EQ(v.max_distance, 50.f);
    EXPECT_EQ(v.mode, 2u);

    struct Curve {
        uint32_t count;
        bool null_points;
        size_t expect;
    };
    const uint32_t points = g_.Alloc(4 * 100);
    for (uint32_t i = 0; i < 100; ++i) g_.Write32(points + 4 * i, FloatBits(float(i) / 100));
    // The rolloff curve keeps at most 64 points: 100 points give 64, 3 give 3. A null point array
    // or a zero count leaves the curve empty.
    for (const Curve& c : {Curve{100, false, 64}, Curve{3, false, 3}, Curve{100, true, 0}, Curve{0, false, 0}}) {
        EXPECT_EQ(Call(sub_FFFF0054, {object, c.null_points ? 0 : points, c.count, 0}, "SetRolloffCurve"), 0u);
        v = Look(object);
        ASSERT_EQ(v.curve.size(), c.expect);
        for (size_t i = 0; i < c.expect; ++i) EXPECT_EQ(v.curve[i], float(i) / 100);
    }
    Release(object);
}

// A fresh buffer has one reference, so the first Release frees both the sample memory and the
// guest object. The object is then unknown, and every later call on it returns kFail.
TEST_F(Buffers, ReleaseFreesOnceAndThenRefuses) {
    const uint32_t object = Buffer(0, 5000);
    const uint32_t samples = Look(object).owned;
    EXPECT_EQ(Call(sub_004C3960, {object}, "Release"), 0u);
    EXPECT_FALSE(Known(object));
    EXPECT_EQ(mem::AllocationSize(samples), 0u);
    EXPECT_EQ(mem::AllocationSize(object), 0u);
    EXPECT_EQ(Call(sub_004C3960, {object}, "second Release"), kFail);
    EXPECT_EQ(Call(sub_004C5020, {object, 0}, "SetVolume after Release"), kFail);
}

// With references raised to 3, Release returns the count left. The object stays known until the
// count reaches 0.
TEST_F(Buffers, ReleaseCountsDownWhenReferencesWereAdded) {
    const uint32_t object = Buffer(0, 0);
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::Find(object)->refs = 3;
    }
    EXPECT_EQ(Call(sub_004C3960, {object}), 2u);
    EXPECT_EQ(Call(sub_004C3960, {object}), 1u);
    EXPECT_TRUE(Known(object));
    EXPECT_EQ(Call(sub_004C3960, {object}), 0u);
    EXPECT_FALSE(Known(object));
}

// Create, fill and release give back every page they took.
TEST_F(Buffers, ThousandCyclesReturnEveryPage) {
    // The descriptor and out-words are allocated before the first statistics snapshot, so only the
    // allocations made inside the loop count toward the comparison.
    const uint32_t format = Format(1, 2);
    const uint32_t descriptor = Descriptor(0, 0, format);
    const uint32_t out = g_.Alloc(4);
    const uint32_t words = g_.Alloc(8);
    const mem::Stats before = mem::Query();
    for (uint32_t i = 0; i < 1000; ++i) {
        // Odd cycles set flag 0x10 (3D), and sizes cycle through seven values from 4096 up to 4480
        // bytes, so freed blocks of several sizes are reused.
        g_.Write32(descriptor + 4, (i & 1) << 4);
        g_.Write32(descriptor + 8, 4096 + 64 * (i % 7));
        ASSERT_EQ(Call(sub_FFFF004A, {descriptor, out}), 0u);
        const uint32_t object = g_.Read32(out);
        // A whole-buffer Lock gives the region the fill then writes, touching every sample page.
        ASSERT_EQ(g_.CallPopping(sub_FFFF004D, {object, 0, 0, words, words + 4, 0, 0, 1}, 8), 0u);
        std::vector<uint8_t> fill(g_.Read32(words + 4), uint8_t(i));
        g_.WriteBytes(g_.Read32(words), fill.data(), uint32_t(fill.size()));
        // Every third cycle replaces the owned samples with a new 9000-byte allocation. Release
        // must then free that block as well as the object.
        if (i % 3 == 0) Call(sub_004C6048, {object, 0, 9000}, "new data");
        ASSERT_EQ(Call(sub_004C3960, {object}), 0u);
    }
    const mem::Stats after = mem::Query();
    // Both page counts must match the snapshot exactly; one page kept by any cycle would show
    // here.
    EXPECT_EQ(after.pool_pages, before.pool_pages);
    EXPECT_EQ(after.contiguous_pages, before.contiguous_pages);
}

}  // namespace
}  // namespace audiohle_test
