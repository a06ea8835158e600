/*
 * Resamples one run of a voice in three calls that must come in order: Plan maps each output frame
 * to an offset from its first source frame plus a fraction, Read fetches that span and the frame
 * after it into source_, and Interpolate blends each pair. The members carry state from one call
 * to the next.
 */
#include "runtime/sound/mixer/resample_run.h"

#include <algorithm>

namespace audiohle {
namespace {

// Below this every position and source frame converts between double and integer exactly,
// through the plain signed conversions.
constexpr double kExact = 9007199254740992.0;  // 2^53

// K gives a fixed width for one or two channels; 0 takes the width from k at run time.
template <uint32_t K>
void Lerp(const float* source, const uint32_t* index, const float* t, uint32_t count, uint32_t k,
          float* out) {
    const uint32_t w = K ? K : k;
    for (uint32_t i = 0; i < count; ++i) {
        const float* s0 = source + index[i] * w;
        const float* s1 = s0 + w;
        for (uint32_t j = 0; j < w; ++j) out[i * w + j] = s0[j] + (s1[j] - s0[j]) * t[i];
    }
}

}  // namespace

uint32_t ResampleRun::Plan(double pos, double d, uint64_t end, uint32_t most) {
    first_ = uint64_t(pos);
    last_ = first_;
    count_ = 0;
    most = std::min(most, kFrames);
    // Fast path only while the furthest position stays below 2^53, where every conversion is
    // exact.
    if (pos + d * double(most) < kExact) {
        // The same steps through signed conversions, which compile to single instructions.
        const int64_t first = int64_t(first_);
        // Capping at first + kSpan - 1 keeps every offset at kSpan - 2 or below, leaving room for
        // the following frame.
        const int64_t stop = int64_t(std::min<uint64_t>(end, uint64_t(first) + kSpan - 1));
        while (count_ < most) {
            const int64_t p = int64_t(pos);
            // The first frame is taken even past stop, so a plan always covers at least one frame.
            if (count_ > 0 && p >= stop) break;
            index_[count_] = uint32_t(p - first);
            t_[count_] = float(pos - double(p));
            pos += d;
            ++count_;
        }
        last_ = first_ + index_[count_ - 1];
    } else {
        while (count_ < most) {
            const uint64_t p = uint64_t(pos);
            if (count_ > 0 && (p >= end || p - first_ + 2 > kSpan)) break;
            index_[count_] = uint32_t(p - first_);
            t_[count_] = float(pos - double(p));
            last_ = p;
            pos += d;
            ++count_;
        }
    }
    end_pos_ = pos;
    return count_;
}

void ResampleRun::Read(Voice& voice, GuestSource& source, uint32_t a, uint32_t k, uint64_t end,
                       After after) {
    const uint32_t span = uint32_t(last_ - first_) + 1;
    // A following frame still below end comes from the same read, one frame longer.
    if (last_ + 1 < end) {
        ReadFrames(voice, source, a, first_, span + 1, k, source_);
        return;
    }
    ReadFrames(voice, source, a, first_, span, k, source_);
    float* follower = source_ + size_t(span) * k;
    // Otherwise the follower comes from `after`, or repeats the last frame so the blend holds it.
    if (after.any)
        ReadFrames(voice, source, after.address, after.frame, 1, k, follower);
    else
        std::copy_n(follower - k, k, follower);
}

void ResampleRun::Interpolate(float* out, uint32_t k) const {
    switch (k) {
    case 1: return Lerp<1>(source_, index_, t_, count_, k, out);
    case 2: return Lerp<2>(source_, index_, t_, count_, k, out);
    default: return Lerp<0>(source_, index_, t_, count_, k, out);
    }
}

}  // namespace audiohle
