// The host audio output through SDL's disk driver: the blocks a render function writes reach the
// output file in order and bit for bit, with the channel count the settings and the device
// decide; a missing driver or an output that cannot open leaves the run silent with its line.
// The driver cases run one per process (SDL picks its driver once), with SDL_AUDIO_DRIVER set by
// ctest; the rest run under the dummy driver. The disk driver keeps its real-time pace
// (SDL_AUDIO_DISK_TIMESCALE=1): without it the device writes silence as fast as the disk takes it
// whenever no stream feeds it (between opening and resuming, for one), gigabytes on a slow run.
#include "runtime/sound/output/audio_out.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/sound/voices/audiohle.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

namespace fs = std::filesystem;

// The counter pattern: sample c of the stream's frame f is 1 + 8f + c, exact in a float while
// f < 2^21 (43 s); 0 (silence) never occurs in it.
std::atomic<uint32_t> g_frame{0};
std::atomic<uint32_t> g_renders{0};

void CounterRender(float* out, unsigned frames, unsigned channels) {
    const uint32_t first = g_frame.fetch_add(frames);
    for (unsigned i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = float(1 + 8 * (first + i) + c);
    g_renders.fetch_add(1);
}

bool DriverIs(const char* name) {
    const char* driver = std::getenv("SDL_AUDIO_DRIVER");
    return driver && std::strcmp(driver, name) == 0;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Log() { return ReadText(logx::Path()); }

std::vector<float> ReadFloats(const fs::path& path) {
    const std::string bytes = ReadText(path);
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Waits for the output file to hold `blocks` whole blocks after any leading silence (the device
// may start before the stream resumes) and checks them against the counter pattern: whole
// 480-frame blocks of `channels` channels, in order, bit for bit.
void ExpectPattern(const fs::path& path, unsigned channels, unsigned blocks = 16) {
    const size_t want = size_t(blocks) * audio::kBlockFrames * channels;
    constexpr size_t kMostSamples = size_t(16) << 20;  // 64 MB: something writes far too fast
    std::vector<float> samples;
    size_t start = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        samples = ReadFloats(path);
        start = 0;
        while (start < samples.size() && samples[start] == 0.0f) ++start;
        if (samples.size() - start >= want) break;
        ASSERT_LT(samples.size(), kMostSamples) << path << " grows without the pattern";
        ASSERT_LT(std::chrono::steady_clock::now(), give_up)
            << path << " holds " << samples.size() << " samples, " << start << " of them silence";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(start % channels, 0u) << "the silence before the stream is not whole frames";
    const uint32_t first = uint32_t(samples[start]) - 1;
    ASSERT_EQ(first % (8 * audio::kBlockFrames), 0u) << "the file does not start with a block";
    const uint32_t f0 = first / 8;
    for (size_t k = 0; k < want; ++k) {
        const uint32_t frame = f0 + uint32_t(k / channels), channel = uint32_t(k % channels);
        const float expected = float(1 + 8 * frame + channel);
        uint32_t got_bits, want_bits;
        std::memcpy(&got_bits, &samples[start + k], 4);
        std::memcpy(&want_bits, &expected, 4);
        ASSERT_EQ(got_bits, want_bits) << "sample " << k << " of " << path << " (" << channels
                                       << " channels)";
    }
}

void UseSettings(const std::string& speakers, const std::string& device) {
    app::Settings s;
    s.speakers = speakers;
    s.audio_device = device;
    app::SetForTest(s);
}

// A device format that reports a chosen channel count, or fails (0).
int g_reported_channels = 0;
bool ReportedFormat(SDL_AudioDeviceID, SDL_AudioSpec* spec, int* frames) {
    if (g_reported_channels == 0) return false;
    *spec = SDL_AudioSpec{SDL_AUDIO_F32LE, g_reported_channels, 48000};
    *frames = 480;
    return true;
}

void OutputTo(const fs::path& file) {
    SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, file.string().c_str());
}

}  // namespace

// Pull renders whole blocks until the bytes asked for are covered; before the output has started
// nothing opens.
TEST(Output, PullRendersWholeBlocks) {
    audio::SelectDevice("");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "SelectDevice before the start opened something";
    EXPECT_EQ(audio::g_channels.load(), 2u);

    struct Case {
        unsigned channels;
        int asked, blocks;
    };
    const Case cases[] = {{2, 100, 1}, {2, 0, 0},    {2, 3840, 1},  {2, 3841, 2},
                          {6, 100, 1}, {6, 11520, 1}, {6, 11521, 2}, {2, 7680, 2}};
    uint32_t renders = 0;
    unsigned seen_channels = 0;
    const audio::RenderFunction render = [&](float* out, unsigned frames, unsigned channels) {
        ++renders;
        seen_channels = channels;
        for (unsigned i = 0; i < frames * channels; ++i) out[i] = float(i);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.asked << " bytes");
        const SDL_AudioSpec spec{SDL_AUDIO_F32LE, int(c.channels), 48000};
        SDL_AudioStream* stream = SDL_CreateAudioStream(&spec, &spec);
        ASSERT_NE(stream, nullptr) << SDL_GetError();
        audio::g_channels = c.channels;
        renders = 0;
        audio::Pull(const_cast<audio::RenderFunction*>(&render), stream, c.asked, c.asked);
        EXPECT_EQ(renders, uint32_t(c.blocks));
        EXPECT_EQ(SDL_GetAudioStreamAvailable(stream), c.blocks * 480 * 4 * int(c.channels));
        if (c.blocks) {
            EXPECT_EQ(seen_channels, c.channels);
            std::vector<float> got(480 * c.channels);
            ASSERT_EQ(SDL_GetAudioStreamData(stream, got.data(), int(got.size() * 4)), int(got.size() * 4));
            for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], float(i)) << i;
        }
        SDL_DestroyAudioStream(stream);
    }
    audio::g_channels = 2;
}

// The disk device reports two channels: the speakers setting and the device decide the count,
// a stored name no device has opens the default, and SelectDevice re-opens.
TEST(Disk, Output) {
    if (!DriverIs("disk")) GTEST_SKIP() << "runs with SDL_AUDIO_DRIVER=disk";
    xiso_test::TempDir dir;
    ASSERT_TRUE(logx::Init(dir.path(), "game", false));
    OutputTo(dir / "start.raw");
    UseSettings("stereo", "No Such Device");
    audio::StartOutput(CounterRender);
    ExpectPattern(dir / "start.raw", 2);
    std::string log = Log();
    EXPECT_NE(log.find("audio: output 2 channels (device 2, speakers stereo)"), std::string::npos) << log;
    EXPECT_NE(log.find("audio: SDL disk"), std::string::npos) << log;

    const std::vector<audio::Device> devices = audio::Devices();
    ASSERT_FALSE(devices.empty());
    for (const audio::Device& d : devices) EXPECT_EQ(d.id, d.name);
    const std::string disk = devices.front().name;

    struct Case {
        const char* speakers;
        int reported;  // the seam's channel count; -1: SDL's own answer; 0: the query fails
        std::string device;
        unsigned channels;
        int device_channels;
    };
    const Case cases[] = {
        {"auto", -1, "", 2, 2},          {"5.1", -1, disk, 6, 2},
        {"auto", 6, "", 6, 6},           {"stereo", 6, disk, 2, 6},
        {"anything", 8, "gone", 6, 8},   {"auto", 0, "", 2, 2},
        {"5.1", 0, "", 6, 2},            {"stereo", -1, disk, 2, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speakers << ", device reports " << c.reported << ", \""
                                        << c.device << "\"");
        const fs::path file = dir / ("open" + std::to_string(n++) + ".raw");
        OutputTo(file);
        UseSettings(c.speakers, "");
        g_reported_channels = c.reported;
        audio::g_device_format = c.reported < 0 ? SDL_GetAudioDeviceFormat : ReportedFormat;
        const size_t from = Log().size();
        g_frame = 0;
        audio::SelectDevice(c.device);
        EXPECT_EQ(audio::g_channels.load(), c.channels);
        ExpectPattern(file, c.channels);
        const std::string line = "audio: output " + std::to_string(c.channels) + " channels (device " +
                                 std::to_string(c.device_channels) + ", speakers " + c.speakers + ")";
        EXPECT_NE(Log().find(line, from), std::string::npos) << Log().substr(from);
    }
    audio::g_device_format = SDL_GetAudioDeviceFormat;
}

// An output file in a folder that does not exist: the device does not open, the run goes on
// silent, and selecting a device that opens brings the sound.
TEST(Disk, FolderMissing) {
    if (!DriverIs("disk")) GTEST_SKIP() << "runs with SDL_AUDIO_DRIVER=disk";
    xiso_test::TempDir dir;
    ASSERT_TRUE(logx::Init(dir.path(), "game", false));
    OutputTo(dir / "missing" / "out.raw");
    UseSettings("auto", "");
    audio::StartOutput(CounterRender);
    const std::string log = Log();
    EXPECT_NE(log.find("audio: no output device, no sound: "), std::string::npos) << log;
    EXPECT_NE(log.find("audio: the mix runs on a silent 10 ms clock"), std::string::npos) << log;
    EXPECT_NE(log.find("audio: SDL disk"), std::string::npos) << log;
    EXPECT_EQ(log.find("audio: output "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // Without an output the mix still runs, on the output's own clock.
    const uint32_t before = g_renders.load();
    for (int i = 0; i < 2000 && g_renders.load() < before + 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(g_renders.load(), before + 5);

    OutputTo(dir / "found.raw");
    audio::SelectDevice("");
    ExpectPattern(dir / "found.raw", 2);
}

// SDL's audio thread runs until the process ends, past the static destructors: the output and
// the cues must still work then. The probe runs after every destructor of an object built after
// it was registered, which is all of them (it is registered before static construction).
namespace {

bool g_probe_armed = false;
xiso_test::TempDir* g_exit_dir = nullptr;  // the output writes into it until the end
std::atomic<uint32_t> g_cue_renders{0};

void CueRender(float* out, unsigned frames, unsigned channels) {
    std::fill(out, out + frames * channels, 0.0f);
    audio::MixCues(out, frames, channels);
    g_cue_renders.fetch_add(1);
}

void ProbeAtExit() {
    if (!g_probe_armed) return;
    float block[960] = {};
    audio::Play(audio::kSelect);
    audio::MixCues(block, 480, 2);
    if (block[2] == 0.0f) {
        std::fputs("the cues did not sound after the static destructors\n", stderr);
        std::_Exit(1);
    }
    audio::SelectDevice("");
    const uint32_t before = g_cue_renders.load();
    for (int i = 0; i < 2000 && g_cue_renders.load() < before + 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (g_cue_renders.load() < before + 20) {
        std::fputs("the output stopped rendering after the static destructors\n", stderr);
        std::_Exit(1);
    }
    delete g_exit_dir;
}

[[gnu::constructor(101)]] void RegisterProbe() { std::atexit(ProbeAtExit); }

}  // namespace

TEST(Exit, StateOutlivesStatics) {
    if (!DriverIs("disk")) GTEST_SKIP() << "runs with SDL_AUDIO_DRIVER=disk";
    g_exit_dir = new xiso_test::TempDir;
    OutputTo(*g_exit_dir / "exit.raw");
    UseSettings("auto", "");
    audio::StartOutput(CueRender);
    audio::Play(audio::kMove);
    for (int i = 0; i < 2000 && g_cue_renders.load() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(g_cue_renders.load(), 20u);
    g_probe_armed = true;
}
