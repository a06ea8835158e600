/*
 * Writes the two listening dumps named by environment variables, each file opened once on first
 * use through a function-local static. DumpStems squares and sums samples into twelve totals per
 * 480 frames (the five dry bins, what the effects added to each, and the left and right output
 * channels) and writes each set as one float record. DumpRaw appends the interleaved blocks
 * unchanged. Both flush after every 48000 frames written.
 */
#include "runtime/sound/mixer/mixer_dumps.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/logx/logx.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {
namespace {

constexpr uint32_t kFlushFrames = 48000;  // a second of output between flushes
constexpr uint32_t kRecordFrames = 480;   // frames per stems record
constexpr uint32_t kDryBins[5] = {0, 1, 2, 4, 5};

// Opens the file the variable names (null when unset); a path that cannot be opened is
// reported in the message and gives null.
template <class Report>
FILE* OpenDump(const char* variable, Report report) {
    const char* path = std::getenv(variable);
    if (!path) return nullptr;
    FILE* f = std::fopen(path, "wb");
    report(path, f ? "" : " (can't open it)");
    return f;
}

FILE* Stems() {
    // A static const pointer, so a missing variable or failed open stays null and later calls
    // return early without retrying.
    static FILE* const f = OpenDump("XBE_AUDIO_STEMS", [](const char* path, const char* failed) {
        logx::Write(4, "audiohle: mix stems go to %s%s", path, failed);
    });
    return f;
}

FILE* Raw() {
    static FILE* const f = OpenDump("XBE_AUDIO_RAW", [](const char* path, const char* failed) {
        logx::Write(4, "audiohle: the mix goes to %s%s, %u channels", path, failed,
                    unsigned(audio::g_channels.load()));
    });
    return f;
}

// The stems records in progress; touched only by the audio thread.
struct StemsState {
    double acc[12] = {};
    uint32_t in_block = 0;
    uint32_t since_flush = 0;
};

}  // namespace

bool StemsOpen() { return Stems() != nullptr; }

void DumpStems(const float* dry, const float* bus, const float* out, uint32_t n, uint32_t c,
               const uint8_t* headroom) {
    FILE* f = Stems();
    if (!f) return;
    // Allocated and never freed, so a block rendered while the process exits still finds its
    // totals.
    static StemsState& s = *new StemsState;
    float scale[5];
    for (uint32_t r = 0; r < 5; ++r)
        scale[r] = std::ldexp(r < 2 ? 1.0f : 0.707f, int(headroom[kDryBins[r]]));
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t r = 0; r < 5; ++r) {
            const float before = dry[size_t(r) * n + i];
            const float after = bus[size_t(kDryBins[r]) * n + i];
            const double d = double(before * scale[r]);
            // The wet total is the change the effects made to the bin, not the bin after them.
            const double w = double((after - before) * scale[r]);
            s.acc[r] += d * d;
            s.acc[5 + r] += w * w;
        }
        const double left = out[size_t(i) * c], right = out[size_t(i) * c + 1];
        s.acc[10] += left * left;
        s.acc[11] += right * right;
        // Records follow 480-frame counts, not blocks: a block of 300 frames leaves 300 counted,
        // and the next writes a record at its 180th frame.
        if (++s.in_block == kRecordFrames) {
            float record[12];
            for (uint32_t k = 0; k < 12; ++k) record[k] = float(s.acc[k]);
            std::fwrite(record, sizeof record, 1, f);
            for (double& a : s.acc) a = 0;
            s.in_block = 0;
        }
    }
    s.since_flush += n;
    if (s.since_flush >= kFlushFrames) {
        s.since_flush = 0;
        std::fflush(f);
    }
}

void DumpRaw(const float* out, uint32_t n, uint32_t c) {
    FILE* f = Raw();
    if (!f) return;
    static uint32_t raw_frames = 0;
    std::fwrite(out, sizeof(float), size_t(n) * c, f);
    raw_frames += n;
    if (raw_frames >= kFlushFrames) {
        raw_frames = 0;
        std::fflush(f);
    }
}

}  // namespace audiohle
