// The state dump, the per-voice description and the audible report.
#include "runtime/sound/reports/voice_report.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "core/logx/logx.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/mixer/routes.h"

namespace audiohle {
namespace {

// LogState waits this long for the lock; after that it logs only the atomic timestamps and leaves
// the voices unread.
constexpr auto kLockWait = std::chrono::seconds(1);
// AudibleReport writes one report per this many rendered frames: one second at 48 kHz, or every
// 100 blocks of 480 frames.
constexpr uint32_t kReportFrames = 48000;

// Seconds since a steady-clock time in milliseconds; -1 for 0 (never).
double Ago(int64_t ms) { return ms == 0 ? -1.0 : double(NowMs() - ms) / 1000.0; }

// g_lock, waiting at most kLockWait. The lock has no timed wait: poll.
bool LockBriefly() {
    // The deadline is checked after each failed try and before the 1 ms sleep, so a lock freed
    // just after the second has passed still counts as busy.
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (!g_lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Empty when the route's bin reaches something that uses it, else the reason it is lost.
const char* RouteLabel(uint32_t object, const Voice& voice, bool effects, uint32_t bin) {
    // A submix route counts only when the voice's output is another object that FeedsMixin
    // accepts; a voice whose output is itself gets !nosub.
    if (bin == kSubmixBin) return voice.output != object && FeedsMixin(voice, voice.output) ? "" : "!nosub";
    // Speaker bins 0 to 5 always count, except bin 3. Without an effects image, bins 6 to 9 count
    // as well. Every other bin, bin 3 included, depends on sfxdsp::Reads; with effects loaded, bin
    // 7 asks Reads(7).
    const bool speaker = bin <= 5 && bin != 3;
    if (speaker || (!effects && bin <= 9 && bin != 3)) return "";
    return sfxdsp::Reads(bin) ? "" : "!unread";
}

// printf-style formatting onto the end of text (a float printed with %.1f can be 40 digits).
template <class... Values>
void Append(std::string& text, const char* format, Values... values) {
    // The first call only measures. The buffer grows by one more byte for the terminating null
    // that snprintf writes, and the resize after it cuts that byte off again. A length of zero or
    // less (empty output or an error) appends nothing.
    const int length = std::snprintf(nullptr, 0, format, values...);
    if (length <= 0) return;
    const size_t at = text.size();
    text.resize(at + size_t(length) + 1);
    std::snprintf(text.data() + at, size_t(length) + 1, format, values...);
    text.resize(at + size_t(length));
}

std::string RoutingText(uint32_t object, const Voice& voice) {
    // The shared values are taken here, as the mixer takes them, so the text shows the routes the
    // current values would give.
    const SharedRouting shared = CurrentRouting();
    Route routes[8];
    const uint32_t count = Routes(voice, shared, routes);
    // Capped at 8, the size of Route::gains.
    const uint32_t channels = std::min<uint32_t>(voice.channels, 8);
    std::string text;
    for (uint32_t r = 0; r < count; ++r) {
        const Route& route = routes[r];
        Append(text, " %u%s:", unsigned(route.bin), RouteLabel(object, voice, shared.effects, route.bin));
        for (uint32_t k = 0; k < channels; ++k) {
            // The negated test skips zero gains and also NaN.
            if (!(route.gains[k] > 0)) continue;
            // Routes stores gains already lowered by the bin's headroom; ldexp multiplies by
            // 2^headroom to undo that. A gain of 0.25 in a bin with headroom 2 is printed as 1.0.
            const float gain = std::ldexp(route.gains[k], shared.headroom[route.bin]);
            // Every route text ends in ':' when its first gain comes, so the comma goes only
            // between the gains of one route.
            Append(text, "%s%u=%d", text.back() == ':' ? "" : ",", k, GainMillibels(gain));
        }
    }
    return text;
}

std::string SpaceText(const Voice& voice) {
    // Externally calculated voices show the values SetVoice3d set; DirectSound 3D voices show
    // position, distances, mode and curve length; any other voice gives an empty string.
    std::string text;
    if (voice.calc)
        Append(text, " (dist %d cone %d direct %d)", voice.dist, voice.cone, voice.direct);
    else if (voice.is3d)
        Append(text, " (at %.1f %.1f %.1f min %.1f max %.1f mode %u curve %zu)",
               double(voice.at[0]), double(voice.at[1]), double(voice.at[2]),
               double(voice.min_distance), double(voice.max_distance), voice.mode,
               voice.curve.size());
    return text;
}

void LogStream(uint32_t object, const Voice& v) {
    // Each flag is printed only when it is set; an Ago of -1 means the event never happened.
    logx::Write(3,
                "audiohle:  %08X str %u/%u pk%s%s%s%s%s%s%s%s%s refs %d cb %08X made %.1f in %.1f "
                "out %.1f",
                object, unsigned(v.packets.size()), v.max_packets, v.active ? " active" : "",
                v.paused ? " paused" : "", v.sync ? " sync" : "", v.hold ? " hold" : "",
                v.starved ? " starved" : "", v.ending ? " ending" : "",
                v.flushing ? " flushing" : "", v.releasing ? " releasing" : "",
                v.released ? " released" : "", v.refs, v.callback, Ago(v.made), Ago(v.last_in),
                Ago(v.last_out));
}

void LogBuffer(uint32_t object, const Voice& v) {
    // A position counts in 64 bits and may pass 2^32 frames: truncated through 64 bits, since a
    // double beyond 32 bits has no uint32_t value.
    logx::Write(3, "audiohle:  %08X buf%s%s pos %u/%u refs %d", object, v.looping ? " loop" : "",
                v.sync ? " sync" : "", uint32_t(uint64_t(v.pos)),
                uint32_t(FramesFromBytes(v, v.play_length)),
                v.refs);
}

bool Sounds(const Voice& v) {
    // A mixin voice always counts. Any other voice is silent while paused, in sync, held or
    // flushing, and otherwise sounds when it is a stream or a playing buffer.
    if (v.mixin) return true;
    if (v.paused || v.sync || v.hold || v.flushing) return false;
    return v.stream || v.playing;
}

}  // namespace

void Describe(uint32_t object, const Voice& v) {
    const std::string routing = RoutingText(object, v);
    const std::string space = SpaceText(v);
    // A frequency of 0 falls back to the voice's rate. "default" marks an empty bin list.
    logx::Write(4,
                "audiohle:  %08X %uch %uHz%s out %08X vol %d headroom %d%s bins%s 3d %s att %d%s "
                "pan %.2f level %d",
                object, unsigned(v.channels), v.frequency ? v.frequency : v.rate,
                v.mixin ? " mixin" : "", v.output, GainMillibels(v.volume),
                GainMillibels(v.headroom), v.bin_count == 0 ? " default" : "", routing.c_str(),
                v.calc ? "calc" : v.is3d ? "ds" : "no", GainMillibels(v.att), space.c_str(),
                double(v.pan_sin), GainMillibels(float(std::sqrt(v.level))));
    if (v.panned) logx::Write(4, "audiohle:  %08X front/back %.2f", object, double(v.pan_cos));
}

void LogState() {
    if (!LockBriefly()) {
        logx::Write(3, "audiohle: the sound layer is busy (its lock is held); mixed %.2fs ago, "
                       "DoWork %.2fs ago, callback %.2fs ago",
                    Ago(g_mixed.load()), Ago(g_pumped.load()), Ago(g_ran.load()));
        return;
    }
    // adopt_lock takes over the lock that LockBriefly acquired, so it is released on every return.
    std::lock_guard lock(g_lock, std::adopt_lock);
    size_t streams = 0, playing = 0;
    for (const auto& [object, v] : g_voices) {
        streams += v.stream ? 1 : 0;
        // A stream counts as playing when it is active, a buffer when it is playing.
        playing += (v.stream ? v.active : v.playing) ? 1 : 0;
    }
    logx::Write(3,
                "audiohle: %zu voices (%zu streams), %zu playing; mixed %.2fs ago, DoWork %.2fs "
                "ago, callback %.2fs ago, %zu callbacks queued",
                g_voices.size(), streams, playing, Ago(g_mixed.load()), Ago(g_pumped.load()),
                Ago(g_ran.load()), g_done.size());
    for (const auto& [object, v] : g_voices) {
        if (v.stream)
            LogStream(object, v);
        else if (v.playing)
            LogBuffer(object, v);
    }
    // The third pass describes only the voices that Sounds accepts, which mixin voices always are.
    for (const auto& [object, v] : g_voices)
        if (Sounds(v)) Describe(object, v);
}

void AudibleReport(uint32_t frames) {
    // The counter keeps growing until it passes kReportFrames and is then reset to 0, so any
    // frames beyond the threshold are dropped.
    static uint32_t rendered = 0;  // the audio thread's alone
    // With tracing off nothing is counted and no energy is cleared.
    if (!g_trace) return;
    rendered += frames;
    if (rendered < kReportFrames) return;
    rendered = 0;
    std::string report;
    for (auto& [object, v] : g_voices) {
        const double rms = std::sqrt(v.energy / 96000);
        // Each voice's energy is cleared at every report, quiet voices included, so each report
        // covers one interval only.
        v.energy = 0;
        if (rms < 0.0001) continue;
        Append(report, " %08X%s%s(%.3f)", object, v.stream ? "s" : "", v.looping ? "L" : "", rms);
        Describe(object, v);
    }
    logx::Write(4, "audiohle: audible%s", report.c_str());
}

}  // namespace audiohle
