// Buffer methods that set levels, routing, format and the 3D values.
#include <algorithm>

#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_guest.h"
#include "runtime/sound/voices/audiohle_params.h"
#include "runtime/sound/voices/audiohle_replaced.h"

using namespace audiohle;

// The buffer setters share the params handlers with the stream setters.
void sub_004C5020(X86Context& context, uint8_t*) { BufferMethod(context, "SetVolume", 2, params::Volume); }
void sub_FFFF004F(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetFrequency", 2, params::Frequency);
}
void sub_004C5090(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetFilter", 2, params::Unchanged);
}
void sub_004C50AC(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetHeadroom", 2, params::Headroom);
}
void sub_004C50C8(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetMixBinVolumes", 2, params::BinVolumes);
}
void sub_004C59C7(X86Context& context, uint8_t*) { BufferMethod(context, "SetMixBins", 2, params::Bins); }
void sub_FFFF0051(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetMaxDistance", 3, params::MaxDistance);
}
void sub_FFFF0052(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetMinDistance", 3, params::MinDistance);
}
void sub_FFFF0053(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetPosition", 5, params::Position);
}
void sub_FFFF0055(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetVelocity", 5, params::Unchanged);
}
void sub_FFFF0050(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetI3DL2Source", 3, params::Unchanged);
}

void sub_FFFF004E(X86Context& context, uint8_t*) {
    // The record is at argument 2. Three floats from +4 go to at, the minimum distance comes from
    // +52, the maximum from +56 and the mode from +60; other words of the record are not read.
    BufferMethod(context, "SetAllParameters", 3, [](Voice& v, const kernel::Args& a) {
        const uint32_t record = a[2];
        for (uint32_t i = 0; i < 3; ++i) v.at[i] = guest::ReadFloat(record + 4 + 4 * i);
        v.min_distance = guest::ReadFloat(record + 52);
        v.max_distance = guest::ReadFloat(record + 56);
        v.mode = guest::Read32(record + 60);
        return kOk;
    });
}

void sub_FFFF0054(X86Context& context, uint8_t*) {
    // Argument 2 points to the curve's floats and argument 3 gives their count, capped at 64. A
    // null pointer, or a count of 0, leaves the curve empty.
    BufferMethod(context, "SetRolloffCurve", 4, [](Voice& v, const kernel::Args& a) {
        const uint32_t points = a[2];
        v.curve.clear();
        if (points == 0) return kOk;
        constexpr uint32_t kMaxCurvePoints = 64;
        const uint32_t n = std::min(a[3], kMaxCurvePoints);
        for (uint32_t i = 0; i < n; ++i) v.curve.push_back(guest::ReadFloat(points + 4 * i));
        return kOk;
    });
}

void sub_004C59AB(X86Context& context, uint8_t*) {
    // SetOut removes the submix bins of the old output and routes the voice's channels through bin
    // 31 when the new target is a mix-in buffer.
    BufferMethod(context, "SetOutputBuffer", 2, [](Voice& v, const kernel::Args& a) {
        SetOut(v, a[2]);
        return kOk;
    });
}

// Unlike the stream SetFormat, nothing is flushed before the format changes.
void sub_004C602C(X86Context& context, uint8_t*) { BufferMethod(context, "SetFormat", 2, params::Format); }
