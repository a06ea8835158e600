// The host's audio output through SDL3. The stream is replaced on every (re-)open and never
// closed at exit: SDL's audio thread keeps pulling until the process ends, so everything it
// reaches here is created once and never destroyed.
#include "runtime/sound/output/audio_out.h"

#include <SDL3/SDL.h>

#include <mutex>

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/sound/output/silent_clock.h"
#include "runtime/sound/voices/audiohle.h"

namespace audio {

bool (*g_device_format)(SDL_AudioDeviceID, SDL_AudioSpec*, int*) = SDL_GetAudioDeviceFormat;

namespace {

constexpr int kRate = 48000;

std::mutex& g_lock = *new std::mutex;  // around (re-)opening
bool g_started = false;                 // under g_lock
SDL_AudioStream* g_stream = nullptr;    // under g_lock
// Written once, before the first stream exists; the stream's callback gets its address.
RenderFunction& g_render = *new RenderFunction;
// Renders in place of the stream while none is open.
SilentClock& g_silent = *new SilentClock(g_render);

// No stream: the mix goes on at its pace without a sound (said once per change).
void RunSilent() {
    if (g_silent.Running()) return;
    if (g_silent.Run()) logx::Write(3, "audio: the mix runs on a silent 10 ms clock");
}

// The id of the last playback device whose SDL name is exactly name; the default device
// otherwise (an empty name, or a device that has gone).
SDL_AudioDeviceID DeviceNamed(const std::string& name) {
    SDL_AudioDeviceID id = SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK;
    if (name.empty()) return id;
    int count = 0;
    SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count);
    if (!devices) return id;
    for (int i = 0; i < count; ++i) {
        const char* device_name = SDL_GetAudioDeviceName(devices[i]);
        if (device_name && name == device_name) id = devices[i];
    }
    SDL_free(devices);
    return id;
}

// Two channels unless the settings ask for 5.1, or leave it to a device with six or more.
unsigned ChannelsFor(const std::string& speakers, int device_channels) {
    if (speakers == "5.1") return 6;
    if (speakers == "stereo") return 2;
    return device_channels >= 6 ? 6 : 2;
}

void Open(const std::string& name) {
    if (g_stream) {
        SDL_DestroyAudioStream(g_stream);
        g_stream = nullptr;
    }
    const SDL_AudioDeviceID device = DeviceNamed(name);
    SDL_AudioSpec format{};
    int sample_frames = 0;
    const int device_channels = g_device_format(device, &format, &sample_frames) ? format.channels : 2;
    const std::string speakers = app::Get().speakers;
    const unsigned channels = ChannelsFor(speakers, device_channels);
    g_channels.store(channels);

    const SDL_AudioSpec spec{SDL_AUDIO_F32LE, int(channels), kRate};
    // The silent clock hands over before the stream may pull: one renderer at a time.
    g_silent.Stop();
    g_stream = SDL_OpenAudioDeviceStream(device, &spec, Pull, &g_render);
    if (!g_stream) {
        logx::Write(3, "audio: no output device, no sound: %s", SDL_GetError());
        RunSilent();
        return;
    }
    logx::Write(1, "audio: output %u channels (device %d, speakers %s)", channels, device_channels,
                speakers.c_str());
    SDL_ResumeAudioStreamDevice(g_stream);
}

}  // namespace

void StartOutput(RenderFunction render) {
    std::lock_guard lock(g_lock);
    g_render = std::move(render);
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        logx::Write(3, "audio: SDL audio unavailable, no sound: %s", SDL_GetError());
        RunSilent();
        return;
    }
    g_started = true;
    Open(app::Get().audio_device);
    logx::Write(1, "audio: SDL %s", SDL_GetCurrentAudioDriver());
}

void SelectDevice(const std::string& name) {
    std::lock_guard lock(g_lock);
    if (g_started) Open(name);
}

std::vector<Device> Devices() {
    std::vector<Device> out;
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) return out;
    int count = 0;
    SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count);
    if (!devices) return out;
    for (int i = 0; i < count; ++i) {
        if (const char* name = SDL_GetAudioDeviceName(devices[i])) out.push_back({name, name});
    }
    SDL_free(devices);
    return out;
}

void Pull(void* user_data, SDL_AudioStream* stream, int additional, int) {
    // Reused block after block; grows only when the channel count does. Never destroyed.
    static std::vector<float>& block = *new std::vector<float>;
    const RenderFunction& render = *static_cast<const RenderFunction*>(user_data);
    const unsigned channels = g_channels.load();
    block.resize(size_t(kBlockFrames) * channels);
    const int bytes = int(block.size() * sizeof(float));
    while (additional > 0) {
        render(block.data(), kBlockFrames, channels);
        SDL_PutAudioStreamData(stream, block.data(), bytes);
        additional -= bytes;
    }
}

}  // namespace audio
