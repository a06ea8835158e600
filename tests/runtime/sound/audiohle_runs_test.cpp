// Buffers and streams rendered block by block against a frame-by-frame model of linear
// resampling written here, sample for sample: 8- and 16-bit PCM and Xbox ADPCM (decoded by
// sox), one, two and six channels, steps below, at and far above one source frame, loops,
// buffers and packets that end inside a block, and sample data across a page that is not
// committed (which reads as silence).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <random>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/sound/voices/audiohle_play.h"
#include "tests/runtime/sound/audiohle_kit.h"
#include "tests/runtime/sound/sox_adpcm_kit.h"

namespace {

using audiohle::Voice;
using audiohle_test::SoundTest;

constexpr uint16_t kPcm = audiohle::kTagPcm;
constexpr uint16_t kAdpcm = audiohle::kTagXboxAdpcm;

// Guest pages the tests commit themselves: page 1 of the range stays uncommitted.
constexpr uint32_t kGapBase = 0x31000000;
constexpr uint32_t kPage = 0x1000;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Samples of a block that differ from the model's in any bit; the first few are reported.
int Mismatches(const std::vector<float>& got, const std::vector<float>& want, uint32_t k,
               uint32_t block) {
    int mismatches = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (Bits(got[i]) != Bits(want[i]) && ++mismatches <= 3)
            ADD_FAILURE() << "block " << block << " frame " << i / k << " channel " << i % k
                          << ": " << got[i] << ", the model " << want[i];
    return mismatches;
}

// One format's source data in guest memory and the values the model reads from it: frame-major
// floats, silence for a sample whose bytes (an ADPCM sample: its whole block) are not all in
// committed memory.
struct Source {
    uint32_t address = 0;
    uint32_t bytes = 0;
    uint64_t frames = 0;
    uint32_t channels = 1;
    std::vector<float> values;
    float At(uint64_t f, uint32_t ch) const { return values[f * channels + ch]; }
};

struct SourceFormat {
    uint16_t tag;
    uint16_t bits;
    uint16_t channels;
    uint16_t align;  // PCM bytes a frame (at least the samples' own)
};

bool CommittedBytes(uint32_t at, uint32_t size, bool gap) {
    if (!gap) return true;
    const uint32_t hole = kGapBase + kPage;
    return at + size <= hole || at >= hole + kPage;
}

class Runs : public SoundTest {
protected:
    // frames of random data in the format; with `gap` the data starts 0x800 into the test's
    // own range, so that it runs through the uncommitted page 1.
    Source Make(const SourceFormat& f, uint64_t frames, uint32_t seed, bool gap = false) {
        std::mt19937 rng(seed);
        Source s;
        s.channels = f.channels;
        s.frames = frames;
        std::vector<uint8_t> data;
        if (f.tag == kAdpcm) {
            data = sox_adpcm_kit::RandomBlocks(rng, f.channels, uint32_t(frames / 64));
        } else {
            data.resize(frames * f.align);
            for (auto& b : data) b = uint8_t(rng());
        }
        s.bytes = uint32_t(data.size());
        if (gap) {
            s.address = kGapBase + 0x800;
            EXPECT_GE(s.address + s.bytes, kGapBase + 2 * kPage);
            EXPECT_LE(s.address + s.bytes, kGapBase + 4 * kPage);
            EXPECT_TRUE(mem::Commit(kGapBase, kPage));
            EXPECT_TRUE(mem::Commit(kGapBase + 2 * kPage, 2 * kPage));
            EXPECT_FALSE(mem::IsCommitted(kGapBase + kPage, 1));
            for (uint32_t i = 0; i < s.bytes; ++i)
                if (CommittedBytes(s.address + i, 1, true)) kernel::g_base[s.address + i] = data[i];
        } else {
            s.address = g_.Alloc(s.bytes + 16);
            g_.WriteBytes(s.address, data.data(), s.bytes);
        }
        s.values.resize(frames * f.channels);
        std::vector<int16_t> sox;
        if (f.tag == kAdpcm) sox = sox_adpcm_kit::SoxDecode(data, f.channels);
        for (uint64_t fr = 0; fr < frames; ++fr)
            for (uint32_t c = 0; c < f.channels; ++c) {
                float v = 0;
                if (f.tag == kAdpcm) {
                    const uint32_t block = uint32_t(fr / 64) * 36 * f.channels;
                    if (CommittedBytes(s.address + block, 36 * f.channels, gap))
                        v = float(sox[(fr / 64 * 65 + fr % 64) * f.channels + c]) / 32768.0f;
                } else {
                    const uint32_t at = uint32_t(fr * f.align + c * (f.bits / 8));
                    if (CommittedBytes(s.address + at, f.bits / 8, gap)) {
                        if (f.bits == 8) {
                            v = float(int(data[at]) - 128) / 128.0f;
                        } else {
                            int16_t w;
                            std::memcpy(&w, &data[at], 2);
                            v = float(w) / 32768.0f;
                        }
                    }
                }
                s.values[fr * f.channels + c] = v;
            }
        return s;
    }

    static Voice VoiceOf(const SourceFormat& f, uint32_t rate) {
        Voice v;
        v.tag = f.tag;
        v.bits = f.bits;
        v.channels = f.channels;
        v.align = f.tag == kAdpcm ? uint16_t(36 * f.channels) : f.align;
        v.rate = rate;
        return v;
    }

    static uint32_t BytesOf(const SourceFormat& f, uint64_t frames) {
        return f.tag == kAdpcm ? uint32_t(frames / 64 * 36 * f.channels) : uint32_t(frames * f.align);
    }
};

// Output frame by frame: source frame p = floor(pos) and t = pos - p; out = s0 + (s1 - s0) * t,
// where s1 is frame p + 1, or at the last frame before the end the loop's start (looping) or p
// itself. Past the end a loop wraps back into it; a buffer stops.
struct BufferModel {
    double pos;
    double step;
    bool looping;
    uint64_t s, e;
    bool playing = true;

    void Block(const Source& src, uint32_t k, uint32_t n, float* out) {
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t p = uint64_t(pos);
            if (p >= e) {
                if (looping && e > s) {
                    pos = double(s) + std::fmod(pos - double(s), double(e - s));
                    p = uint64_t(pos);
                } else {
                    playing = false;
                    pos = 0;
                    return;
                }
            }
            const uint64_t q = p + 1 < e ? p + 1 : looping ? s : p;
            const float t = float(pos - double(p));
            for (uint32_t j = 0; j < k; ++j) {
                const float a = src.At(p, j), b = src.At(q, j);
                out[i * k + j] = a + (b - a) * t;
            }
            pos += step;
        }
    }
};

// Blocks of varied sizes, each compared whole: the samples bit for bit, then the position and
// whether the voice plays.
constexpr uint32_t kBlockSizes[] = {480, 480, 333, 480, 1, 480, 480, 97, 480, 480, 480, 480};

TEST_F(Runs, BuffersMatchAFrameByFrameModel) {
    struct Case {
        const char* name;
        SourceFormat format;
        uint32_t rate;
        uint64_t frames;
        bool looping;
        uint64_t loop_start, loop_frames;  // in frames (ADPCM: whole blocks)
        double pos;
        bool gap;
    };
    const Case cases[] = {
        {"pcm16 mono 44.1 kHz ends inside a block", {kPcm, 16, 1, 2}, 44100, 3000, false, 0, 0, 0, false},
        {"pcm16 stereo twice the rate, loop", {kPcm, 16, 2, 4}, 96000, 1500, true, 100, 1000, 37.25, false},
        {"pcm8 mono 22.05 kHz loop from 0", {kPcm, 8, 1, 1}, 22050, 900, true, 0, 700, 0, false},
        {"pcm8 stereo at the rate, half a frame in", {kPcm, 8, 2, 2}, 48000, 1000, false, 0, 0, 0.5, false},
        {"pcm16 six channels 32 kHz loop", {kPcm, 16, 6, 12}, 32000, 2100, true, 10, 2000, 3, false},
        {"pcm16 stereo in padded frames", {kPcm, 16, 2, 6}, 11025, 800, true, 5, 600, 1.75, false},
        {"adpcm mono 44.1 kHz loop", {kAdpcm, 4, 1, 36}, 44100, 64 * 24, true, 64, 64 * 20, 3.7, false},
        {"adpcm stereo 24 kHz ends inside a block", {kAdpcm, 4, 2, 72}, 24000, 64 * 30, false, 0, 0, 0, false},
        {"adpcm six channels above twice the rate", {kAdpcm, 4, 6, 216}, 100000, 64 * 40, true, 0, 64 * 40, 0, false},
        {"pcm16 mono 700 frames a step", {kPcm, 16, 1, 2}, 48000 * 700, 6000, true, 0, 5000, 0, false},
        {"pcm16 mono three-frame loop, 0.37 a step", {kPcm, 16, 1, 2}, 17760, 50, true, 20, 3, 21, false},
        {"pcm16 mono 1 kHz", {kPcm, 16, 1, 2}, 1000, 400, true, 0, 400, 0.125, false},
        {"pcm16 stereo across an uncommitted page", {kPcm, 16, 2, 4}, 44100, 2560, true, 0, 2560, 0, true},
        {"adpcm stereo across an uncommitted page", {kAdpcm, 4, 2, 72}, 32000, 64 * 130, true, 0, 64 * 130, 0, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source src = Make(c.format, c.frames, seed++, c.gap);
        Voice v = VoiceOf(c.format, c.rate);
        v.playing = 1;
        v.data = src.address;
        v.play_length = src.bytes;
        v.looping = c.looping;
        v.loop_start = BytesOf(c.format, c.loop_start);
        v.loop_length = BytesOf(c.format, c.loop_frames);
        v.pos = c.pos;
        BufferModel m{c.pos, double(c.rate) / 48000.0, c.looping, c.looping ? c.loop_start : 0,
                      c.looping ? c.loop_start + c.loop_frames : c.frames};
        const uint32_t k = std::min<uint32_t>(c.format.channels, 8);
        bool stopped = false;
        for (uint32_t b = 0; b < std::size(kBlockSizes) && !stopped; ++b) {
            const uint32_t n = kBlockSizes[b];
            std::vector<float> got(size_t(n) * k), want(size_t(n) * k);
            {
                std::lock_guard lock(audiohle::g_lock);
                audiohle::PlayBuffer(v, got.data(), k, n);
            }
            m.Block(src, k, n, want.data());
            ASSERT_EQ(Mismatches(got, want, k, b), 0) << "block " << b;
            ASSERT_EQ(v.pos, m.pos) << "block " << b;
            ASSERT_EQ(bool(v.playing), m.playing) << "block " << b;
            stopped = !m.playing;
        }
        EXPECT_EQ(stopped, !c.looping) << "a buffer that does not loop plays to its end";
    }
}

// Streams: a packet's last frame leans on the next packet's first (on itself when none is
// queued); a packet played to its end is dropped and the position moves back by its frames; an
// empty queue ends the block.
struct StreamModel {
    double pos = 0;
    double step;
    std::deque<const Source*> packets;
    uint32_t completed = 0;

    void Block(uint32_t k, uint32_t n, float* out) {
        for (uint32_t i = 0; i < n; ++i) {
            if (packets.empty()) return;
            uint64_t p = uint64_t(pos);
            while (p >= packets.front()->frames) {
                pos -= double(packets.front()->frames);
                packets.pop_front();
                ++completed;
                if (packets.empty()) {
                    pos = 0;
                    return;
                }
                p = uint64_t(pos);
            }
            const Source& now = *packets.front();
            const float t = float(pos - double(p));
            for (uint32_t j = 0; j < k; ++j) {
                const float a = now.At(p, j);
                const float b = p + 1 < now.frames ? now.At(p + 1, j)
                                : packets.size() >= 2 ? packets[1]->At(0, j)
                                                      : a;
                out[i * k + j] = a + (b - a) * t;
            }
            pos += step;
        }
    }
};

TEST_F(Runs, StreamsMatchAFrameByFrameModel) {
    struct Case {
        const char* name;
        SourceFormat format;
        uint32_t rate;
        std::vector<uint64_t> packets;  // frames of each (ADPCM: whole blocks)
    };
    const Case cases[] = {
        {"pcm16 stereo 24 kHz, packets of every size", {kPcm, 16, 2, 4}, 24000, {1000, 37, 1, 500, 400}},
        {"adpcm stereo 32 kHz", {kAdpcm, 4, 2, 72}, 32000, {64 * 5, 64, 64 * 10, 64 * 3}},
        {"adpcm mono 48 kHz", {kAdpcm, 4, 1, 36}, 48000, {64, 64 * 2, 64 * 9}},
        {"pcm8 mono twice the rate", {kPcm, 8, 1, 1}, 96000, {3, 700, 250, 1200}},
        {"pcm16 mono one-frame packets", {kPcm, 16, 1, 2}, 44100, {1, 1, 1, 1200, 1}},
        {"pcm16 mono 3.125 frames a step", {kPcm, 16, 1, 2}, 150000, {2, 5, 1, 900, 1000, 3000}},
        {"pcm16 six channels 22.05 kHz", {kPcm, 16, 6, 12}, 22050, {300, 450, 1}},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Source> sources;
        for (uint64_t frames : c.packets) sources.push_back(Make(c.format, frames, seed++));
        Voice v = VoiceOf(c.format, c.rate);
        v.stream = 1;
        StreamModel m;
        m.step = double(c.rate) / 48000.0;
        for (const Source& s : sources) {
            audiohle::Packet p;
            p.data = s.address;
            p.size = s.bytes;
            v.packets.push_back(p);
            m.packets.push_back(&s);
        }
        const uint32_t k = std::min<uint32_t>(c.format.channels, 8);
        for (uint32_t b = 0; b < std::size(kBlockSizes); ++b) {
            const uint32_t n = kBlockSizes[b];
            std::vector<float> got(size_t(n) * k), want(size_t(n) * k);
            {
                std::lock_guard lock(audiohle::g_lock);
                audiohle::PlayStream(v, got.data(), k, n);
            }
            m.Block(k, n, want.data());
            ASSERT_EQ(Mismatches(got, want, k, b), 0) << "block " << b;
            ASSERT_EQ(v.pos, m.pos) << "block " << b;
            ASSERT_EQ(v.packets.size(), m.packets.size()) << "block " << b;
        }
        EXPECT_TRUE(m.packets.empty()) << "the stream plays to its end";
        EXPECT_TRUE(v.starved);
    }
}

}  // namespace
