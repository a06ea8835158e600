// One run of a voice's output frames resampled by linear interpolation: the source frames the
// run falls on are read in one go (a span of whole frames, not sample by sample), then every
// output frame is interpolated between its source frame and the one that follows it.
#pragma once

#include <cstdint>

#include "runtime/sound/mixer/audiohle_sample.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

class ResampleRun {
public:
    static constexpr uint32_t kFrames = 512;  // output frames a run covers at most
    static constexpr uint32_t kSpan = 512;    // source frames a run reads at most

    // What the frame before the end is followed by: frame `frame` of the samples at guest
    // address `address` (a loop's start, the next packet's first frame), or, when there is
    // none, that frame itself.
    struct After {
        bool any = false;
        uint32_t address = 0;
        uint64_t frame = 0;
    };

    // Plans up to `most` output frames from position pos, a step of d source frames each: the
    // first always, the others while their source frame stays below end and the run's source
    // frames (with the one after the last) fit the span. Returns the number planned.
    uint32_t Plan(double pos, double d, uint64_t end, uint32_t most);
    // Reads the planned source frames at guest address a, channels 0 to k - 1, and the frame
    // that follows the last one: the next one below end, else as `after` says. g_lock held.
    void Read(Voice& voice, GuestSource& source, uint32_t a, uint32_t k, uint64_t end, After after);
    // Writes the planned frames into out (stride k).
    void Interpolate(float* out, uint32_t k) const;
    // The position after the run's last frame.
    double End() const { return end_pos_; }

private:
    uint64_t first_ = 0;  // the source frame of the run's first output frame
    uint64_t last_ = 0;   // the source frame of its last
    uint32_t count_ = 0;  // output frames planned
    double end_pos_ = 0;
    uint32_t index_[kFrames];      // each output frame's source frame, from first_
    float t_[kFrames];             // and its fraction towards the following one
    float source_[kSpan * 8];      // the source frames from first_, stride k
};

}  // namespace audiohle
