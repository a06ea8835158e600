/*
 * Each setter converts the call's argument to the voice's own units, stores it on the voice and
 * returns kOk, so none fails once the voice is found. Millibels become linear gains, and float
 * arguments are taken as raw stack bits.
 */
#include "runtime/sound/voices/audiohle_params.h"

#include "runtime/sound/voices/audiohle_guest.h"

namespace audiohle::params {
namespace {

// A float argument k, read from the guest stack as it lies there.
float FloatArg(const kernel::Args& args, uint32_t k) { return guest::ReadFloat(args.esp() + 4 * k); }

}  // namespace

uint32_t Volume(Voice& voice, const kernel::Args& args) {
    // The argument is signed millibels: 0xFFFFFC18 is -1000, a gain of 10^(-0.5), about 0.316.
    voice.volume = VolumeGain(int32_t(args[2]));
    return kOk;
}

uint32_t Frequency(Voice& voice, const kernel::Args& args) {
    // A frequency of 0 makes Step fall back to the format's rate.
    voice.frequency = args[2];
    return kOk;
}

uint32_t Headroom(Voice& voice, const kernel::Args& args) {
    // Headroom is unsigned millibels: 600 gives about 0.501, and anything above 9999 silences the
    // voice.
    voice.headroom = HeadroomGain(args[2]);
    return kOk;
}

uint32_t BinVolumes(Voice& voice, const kernel::Args& args) {
    SetBinVolumes(voice, args[2]);
    return kOk;
}

uint32_t Bins(Voice& voice, const kernel::Args& args) {
    SetBins(voice, args[2]);
    return kOk;
}

uint32_t MaxDistance(Voice& voice, const kernel::Args& args) {
    voice.max_distance = FloatArg(args, 2);
    return kOk;
}

uint32_t MinDistance(Voice& voice, const kernel::Args& args) {
    voice.min_distance = FloatArg(args, 2);
    return kOk;
}

uint32_t Position(Voice& voice, const kernel::Args& args) {
    for (uint32_t i = 0; i < 3; ++i) voice.at[i] = FloatArg(args, 2 + i);
    return kOk;
}

uint32_t Format(Voice& voice, const kernel::Args& args) {
    ReadFormat(voice, args[2]);
    // Clearing the frequency lets the new format's rate set the pitch, and -1 forces the next
    // block to be decoded again.
    voice.frequency = 0;
    voice.cached_block = -1;
    return kOk;
}

uint32_t Unchanged(Voice&, const kernel::Args&) { return kOk; }

}  // namespace audiohle::params
