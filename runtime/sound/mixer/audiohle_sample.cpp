/*
 * Turns a voice's sample data in guest memory into floats. ReadFrames picks one of three paths:
 * ADPCM is decoded a whole block at a time into the voice's one-block cache; a PCM span is read
 * straight from a host pointer when GuestSource can vouch for all of it; anything else goes sample
 * by sample through Sample. Refill widens GuestSource's window to the aligned 64 KiB around a
 * request when that is committed, so later Bytes calls in the same pass are answered from lo_ and
 * hi_ without asking again.
 */
#include "runtime/sound/mixer/audiohle_sample.h"

#include <algorithm>
#include <cstring>

#include "core/kernel/guest_memory.h"
#include "core/mem/mem.h"

namespace audiohle {
namespace {

constexpr int16_t kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by a code's low three bits: magnitudes 0 to 3 lower the step index by one, and 4 to 7
// raise it by 2, 4, 6 or 8.
constexpr int8_t kIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Each step index and code's signed difference and next step index, worked out once the
// decoder's way: the step's eighth, plus the step, its half and its quarter for the code's
// bits, negated by its sign bit.
struct AdpcmTables {
    int32_t difference[89 * 16] = {};
    uint8_t next[89 * 16] = {};
    constexpr AdpcmTables() {
        for (int32_t index = 0; index < 89; ++index)
            for (uint32_t code = 0; code < 16; ++code) {
                // Example: index 0 (step 7), code 5: d = 0 + 7 + 1 = 8, sign bit clear, so +8;
                // next = clamp(0 + 4) = 4.
                const int32_t step = kSteps[index];
                int32_t d = step >> 3;
                if (code & 4) d += step;
                if (code & 2) d += step >> 1;
                if (code & 1) d += step >> 2;
                difference[index * 16 + code] = (code & 8) ? -d : d;
                next[index * 16 + code] = uint8_t(std::clamp(index + kIndexMoves[code & 7], 0, 88));
            }
    }
};

// Ranges are held in 64 bits, so an end at the top of the 32-bit guest space cannot wrap.
constexpr uint64_t kTop = uint64_t(1) << 32;
constexpr uint64_t kWindow = 64 * 1024;
constexpr uint64_t kPage = 4096;

bool Committed(uint64_t from, uint64_t to) {
    return from < to && to <= kTop && mem::IsCommitted(uint32_t(from), uint32_t(to - from));
}

// The frames sample by sample, through Sample: the road for spans not wholly committed.
void ReadEach(Voice& voice, GuestSource& source, uint32_t a, uint64_t first, uint32_t count,
              uint32_t k, float* out) {
    for (uint32_t f = 0; f < count; ++f)
        for (uint32_t j = 0; j < k; ++j) out[f * k + j] = Sample(voice, source, a, first + f, j);
}

// PCM frames whose bytes are all committed, from the first frame's bytes at p.
template <typename Word>
float PcmValue(const uint8_t* p) {
    // Unsigned 8-bit data centres on 128: byte 0 reads as -1.0 and byte 255 as 127/128.
    if constexpr (sizeof(Word) == 1) {
        return float(int32_t(*p) - 128) * (1.0f / 128.0f);
    } else {
        Word v;
        std::memcpy(&v, p, sizeof v);
        return float(v) * (1.0f / 32768.0f);
    }
}

template <typename Word>
void ReadPcm(const uint8_t* p, uint32_t align, uint32_t count, uint32_t k, const uint32_t* at,
             float* out) {
    // The last offset equals width * (k - 1) only when no channel was clamped, so every at[j] is
    // width * j. Example: stereo 16-bit, align 4, k 2.
    if (align == sizeof(Word) * k && at[k - 1] == sizeof(Word) * (k - 1)) {
        // Frames of exactly the channels read: one run of samples.
        for (uint32_t i = 0; i < count * k; ++i) out[i] = PcmValue<Word>(p + sizeof(Word) * i);
        return;
    }
    for (uint32_t f = 0; f < count; ++f, p += align)
        for (uint32_t j = 0; j < k; ++j) out[f * k + j] = PcmValue<Word>(p + at[j]);
}

void ReadAdpcm(Voice& voice, GuestSource& source, uint32_t a, uint64_t first, uint32_t count,
               uint32_t k, float* out) {
    const uint32_t channels = std::max<uint32_t>(voice.channels, 1);
    const uint32_t decoded = std::min<uint32_t>(channels, 8);
    const uint64_t bytes = uint64_t(kAdpcmBytes) * channels;
    for (uint64_t f = first, end = first + count; f < end;) {
        // Example: first 60, count 10 makes a pass over frames 60..63, then one over 64..69.
        const uint64_t block_end = std::min(end, (f / kAdpcmFrames + 1) * kAdpcmFrames);
        const uint64_t at = a + f / kAdpcmFrames * bytes;
        const uint8_t* block = int64_t(at) == voice.cached_block ? nullptr : source.Bytes(at, uint32_t(bytes));
        if (block) {
            DecodeAdpcmBlock(block, channels, decoded, voice.block);
            voice.cached_block = int64_t(at);
        }
        for (; f < block_end; ++f) {
            float* to = out + (f - first) * k;
            if (int64_t(at) != voice.cached_block) {
                std::fill(to, to + k, 0.0f);  // the block is not committed memory
                continue;
            }
            // f % 64 never reaches the 65th decoded frame, which belongs to the next block's
            // header sample.
            const int16_t* from = voice.block + f % kAdpcmFrames * decoded;
            for (uint32_t j = 0; j < k; ++j)
                to[j] = float(from[std::min(j, decoded - 1)]) * (1.0f / 32768.0f);
        }
    }
}

}  // namespace

void ReadFrames(Voice& voice, GuestSource& source, uint32_t a, uint64_t first, uint32_t count,
                uint32_t k, float* out) {
    if (count == 0) return;
    if (voice.tag == kTagXboxAdpcm) return ReadAdpcm(voice, source, a, first, count, k, out);
    const uint32_t channels = std::max<uint32_t>(voice.channels, 1);
    const uint32_t width = voice.bits == 8 ? 1 : 2;
    uint32_t at[8];
    // Channels past the voice's last repeat it: a mono voice with k 2 gets at = {0, 0}.
    for (uint32_t j = 0; j < k; ++j) at[j] = width * std::min(j, channels - 1);
    const uint64_t start = uint64_t(a) + first * voice.align;
    // Spans only up to the last byte needed from the final frame. Example: align 4, count 3, k 2,
    // width 2 gives 8 + 2 + 2 = 12.
    const uint64_t size = uint64_t(count - 1) * voice.align + at[k - 1] + width;
    const uint8_t* p = size <= UINT32_MAX ? source.Bytes(start, uint32_t(size)) : nullptr;
    if (!p) return ReadEach(voice, source, a, first, count, k, out);
    if (width == 1)
        ReadPcm<uint8_t>(p, voice.align, count, k, at, out);
    else
        ReadPcm<int16_t>(p, voice.align, count, k, at, out);
}

const uint8_t* GuestSource::Refill(uint64_t address, uint32_t size) {
    const uint64_t end = address + size;
    if (size == 0 || end > kTop) return nullptr;
    // The aligned 64 KiB around the bytes when all committed, else just their own pages.
    uint64_t from = address & ~(kWindow - 1);
    // Example: address 0x1FFF0, size 0x20 gives from 0x10000; end 0x20010 rounds up to 0x21000,
    // which exceeds 0x20000, so to is 0x21000.
    uint64_t to = std::min(std::max(from + kWindow, (end + kPage - 1) & ~(kPage - 1)), kTop);
    if (!Committed(from, to)) {
        // The whole window is not committed, so fall back to just the request's own pages.
        from = address & ~(kPage - 1);
        to = std::min((end + kPage - 1) & ~(kPage - 1), kTop);
        if (!Committed(from, to)) return nullptr;
    }
    // Saving the window lets Bytes answer later requests inside [lo_, hi_) without asking about
    // memory again.
    base_ = kernel::gm::Base();
    lo_ = from;
    hi_ = to;
    return base_ + address;
}

void DecodeAdpcmBlock(const uint8_t* block, uint32_t channels, uint32_t decoded, int16_t* out) {
    static constexpr AdpcmTables kTables{};
    for (uint32_t c = 0; c < decoded; ++c) {
        // Each channel's 4-byte header holds a little-endian 16-bit first sample and a step index
        // clamped to 88; the fourth byte is not read.
        const uint8_t* header = block + 4 * c;
        int32_t sample = int16_t(header[0] | header[1] << 8);
        uint32_t index = std::min<uint32_t>(header[2], 88);
        // The header sample is frame 0. Frames 1..64 follow, each `decoded` samples apart.
        out[c] = int16_t(sample);
        int16_t* to = out + decoded + c;
        for (uint32_t group = 0; group < kAdpcmFrames / 8; ++group) {
            // The channel's word of the group: eight codes, low nibble of the first byte first.
            const uint8_t* word = block + 4 * channels + 4 * (group * channels + c);
            uint32_t codes = word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24;
            for (uint32_t within = 0; within < 8; ++within, codes >>= 4, to += decoded) {
                const uint32_t at = index * 16 + (codes & 15);
                // Summing in 32 bits and clamping keeps an overshooting difference from wrapping
                // the int16.
                sample = std::clamp(sample + kTables.difference[at], -32768, 32767);
                index = kTables.next[at];
                *to = int16_t(sample);
            }
        }
    }
}

float AdpcmSample(Voice& voice, GuestSource& source, uint32_t a, uint64_t f, uint32_t ch) {
    const uint32_t channels = std::max<uint32_t>(voice.channels, 1);
    const uint32_t decoded = std::min<uint32_t>(channels, 8);
    // Channels past the eighth read the eighth.
    ch = std::min(ch, decoded - 1);
    const uint64_t bytes = uint64_t(kAdpcmBytes) * channels;
    const uint64_t at = a + f / kAdpcmFrames * bytes;
    // A decode happens only when the block address changes. A failed read leaves the cache as it
    // was and yields silence.
    if (int64_t(at) != voice.cached_block) {
        const uint8_t* block = source.Bytes(at, uint32_t(bytes));
        if (!block) return 0.0f;
        DecodeAdpcmBlock(block, channels, decoded, voice.block);
        voice.cached_block = int64_t(at);
    }
    return float(voice.block[f % kAdpcmFrames * decoded + ch]) * (1.0f / 32768.0f);
}

}  // namespace audiohle
