// The host's audio output: an SDL3 pull stream of 32-bit float samples at 48 kHz with two or six
// channels, fed in 480-frame blocks by the mixer's render function, on the device the settings
// name. The interface cues (cue.h) are mixed into every block by the mixer.
#pragma once

#include <SDL3/SDL_audio.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/sound/output/cue.h"

namespace audio {

// Writes frames × channels interleaved floats (overwriting the whole block).
using RenderFunction = std::function<void(float* out, unsigned frames, unsigned channels)>;

// Frames in every block the output renders (10 ms).
constexpr unsigned kBlockFrames = 480;

// One playback device: id and name are both its SDL name.
struct Device {
    std::string id;
    std::string name;
};

// Starts SDL audio, keeps the render function for the rest of the run and opens the output on
// the device of the "audio_device" setting. Once, from the mixer's start; when SDL audio cannot
// start or no output opens, the run goes on silent (logged): a clock of the output's own calls
// the render function every 10 ms instead, until an output opens.
void StartOutput(RenderFunction render);

// Re-opens the output on the device with that SDL name (the default device when none has it).
// Does nothing before the output has started.
void SelectDevice(const std::string& name);

// The playback devices SDL lists, in its order; the default device is not among them.
std::vector<Device> Devices();

// The stream callback: renders whole blocks until the bytes asked for are covered. user_data is
// the render function.
void Pull(void* user_data, SDL_AudioStream* stream, int additional, int total);

// Tests: where the device's format comes from (SDL_GetAudioDeviceFormat by default).
extern bool (*g_device_format)(SDL_AudioDeviceID device, SDL_AudioSpec* spec, int* sample_frames);

}  // namespace audio
