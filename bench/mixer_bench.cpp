// One 480-frame block of 64 and of 256 voices (a third each: mono 16-bit PCM resampled from
// 44.1 kHz, stereo Xbox ADPCM at 32 kHz, stereo 16-bit streams at 24 kHz; a third of them 3D),
// printed as a fraction of the 10 ms the block lasts; the block of 256 voices again with the
// reverb and the crosstalk canceller loaded, by median over many blocks; how long a guest sound
// call (SetVolume) waits while the mixer renders those blocks at their real-time pace; and Xbox
// ADPCM decoding against sox decoding the same blocks (rewrapped as an IMA ADPCM WAV) in the
// same run. The machine's load is printed beside the figures: other work on it stretches them.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/mixer/audiohle_sample.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_replaced.h"
#include "tests/runtime/sound/adpcm_wav_kit.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"

namespace {

constexpr double kBlockSeconds = 480.0 / 48000.0;
constexpr uint32_t kStreamPacketBytes = 4800 * 4;  // 200 ms of stereo 16-bit at 24 kHz

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
}

// Random stereo ADPCM blocks with valid step indexes.
std::vector<uint8_t> AdpcmBlocks(uint32_t count, uint32_t seed) {
    std::vector<uint8_t> b = RandomBytes(72u * count, seed);
    for (uint32_t i = 0; i < count; ++i) b[72 * i + 2] %= 89, b[72 * i + 6] %= 89;
    return b;
}

uint32_t GuestCopy(const std::vector<uint8_t>& bytes) {
    const uint32_t at = mem::AllocSystem(uint32_t(bytes.size()), 16);
    if (!at) std::abort();
    std::copy(bytes.begin(), bytes.end(), kernel::g_base + at);
    return at;
}

struct Guest {
    Guest() {
        if (!mem::Init()) std::abort();
        kernel::g_base = mem::Base();
        pcm = GuestCopy(RandomBytes(2 * 44100, 1));
        adpcm = GuestCopy(AdpcmBlocks(500, 2));
        packet = GuestCopy(RandomBytes(kStreamPacketBytes, 3));
    }
    uint32_t pcm, adpcm, packet;
};

Guest& G() {
    static Guest g;
    return g;
}

void AddPacket(audiohle::Voice& v) {
    audiohle::Packet p;
    p.data = G().packet;
    p.size = kStreamPacketBytes;
    v.packets.push_back(p);
}

// The store holds `count` voices, a third of each kind, spread over the speaker bins.
void FillStore(uint32_t count) {
    std::lock_guard lock(audiohle::g_lock);
    audiohle::g_voices.clear();
    for (uint32_t i = 0; i < count; ++i) {
        audiohle::Voice& v = audiohle::g_voices[0x1000 + 16 * i];
        v.object = 0x1000 + 16 * i;
        v.volume = 0.05f;
        switch (i % 3) {
        case 0:
            v.rate = 44100;
            v.data = G().pcm;
            v.play_length = v.loop_length = 2 * 44100;
            v.playing = v.looping = 1;
            v.pos = i * 37;
            break;
        case 1:
            v.tag = audiohle::kTagXboxAdpcm;
            v.channels = 2;
            v.rate = 32000;
            v.data = G().adpcm;
            v.play_length = v.loop_length = 72 * 500;
            v.playing = v.looping = 1;
            v.pos = i * 53;
            break;
        default:
            v.stream = 1;
            v.channels = 2;
            v.align = 4;
            v.rate = 24000;
            for (int p = 0; p < 8; ++p) AddPacket(v);
            break;
        }
        if ((i / 3) % 3 == 0) {  // a third of every kind is placed in 3D around the listener
            v.is3d = 1;
            v.at[0] = float(int(i % 7) - 3);
            v.at[1] = 0.5f;
            v.at[2] = float(int(i % 5) - 2);
            v.max_distance = 100.0f;
        }
    }
}

// The effects a game loads: the reverb on the speaker bins and the crosstalk canceller.
void LoadEffects() {
    using namespace sfxdsp_kit;
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    std::lock_guard lock(audiohle::g_lock);
    sfxdsp::SetI3dl2({-1000, -100, 0, 2.5f, 0.8f, -300, 0.01f, 200, 0.02f, 100, 100, 5000});
    sfxdsp::Load(MakeImage({
                     {kReverb, 2, {Bin(0), Bin(1), Bin(2), Bin(3), Bin(4), Bin(5)}},
                     {kCrosstalk, 3, {Bin(2), Bin(3), Bin(4), Bin(5), Bin(6), Bin(7), Bin(8), Bin(9)}},
                 }),
                 x.data());
}

void UnloadEffects() {
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    std::lock_guard lock(audiohle::g_lock);
    sfxdsp::Load({}, x.data());
}

// Streams are kept fed, as the game does between blocks.
void FeedStreams() {
    std::lock_guard lock(audiohle::g_lock);
    for (auto& [key, v] : audiohle::g_voices)
        if (v.stream && v.packets.size() < 4) AddPacket(v);
}

// CPU time of the calling thread: what a block costs, apart from the time other work on a
// busy machine takes the core away.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

const char* Met(bool met) { return met ? "met" : "not met"; }

// 256 voices with the effects loaded: blocks back to back, each timed on its own.
void BlockFigures() {
    FillStore(256);
    LoadEffects();
    audio::g_channels = 2;
    std::vector<float> out(2 * 480);
    std::vector<double> seconds, cpu;
    for (int i = 0; i < 1500; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = ThreadSeconds();
        audiohle::Render(out.data(), 480, 2);
        cpu.push_back(ThreadSeconds() - cpu_start);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out.data());
        FeedStreams();
    }
    seconds.erase(seconds.begin(), seconds.begin() + 100);  // warming up
    cpu.erase(cpu.begin(), cpu.begin() + 100);
    const double median = Percentile(seconds, 0.5) / kBlockSeconds;
    std::printf("256 voices, a third 3D, reverb and crosstalk loaded: a block takes %.4f of its "
                "10 ms by median (99th percentile %.4f; the thread's own CPU time %.4f by median); "
                "at most 0.10: %s\n",
                median, Percentile(seconds, 0.99) / kBlockSeconds, Percentile(cpu, 0.5) / kBlockSeconds,
                Met(median <= 0.10));
}

// A guest sound call as the game makes it: SetVolume on a voice, through the replacement, on
// a guest stack of its own.
struct GuestCaller {
    GuestCaller() : stack(mem::AllocSystem(0x4000, 16)) {
        if (!stack) std::abort();
    }
    void SetVolume(uint32_t voice, int32_t millibels) {
        X86Context c{};
        c.esp = stack + 0x3000;
        const uint32_t args[2] = {voice, uint32_t(millibels)};
        for (int i = 1; i >= 0; --i) {
            c.esp -= 4;
            kernel::Put32(kernel::g_base, c.esp, args[i]);
        }
        c.esp -= 4;
        kernel::Put32(kernel::g_base, c.esp, 0xCAFE0000);
        sub_004C5020(c, kernel::g_base);
    }
    uint32_t stack;
};

// Calls SetVolume at random moments for 4 s: each call's time, start to return.
std::vector<double> SetVolumeWaits() {
    GuestCaller guest;
    std::mt19937 rng(7);
    std::vector<double> waits;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        const uint32_t voice = 0x1000 + 16 * (rng() % 256);
        const auto start = std::chrono::steady_clock::now();
        guest.SetVolume(voice, -int32_t(rng() % 600));
        waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return waits;
}

// The mixer renders the 256 voices with the effects every 10 ms, as the host's audio thread
// does, while a guest thread calls SetVolume at random moments; the same calls without the
// mixer are the reference (a busy machine delays any call, mixer or not).
void WaitFigures() {
    FillStore(256);
    LoadEffects();
    audio::g_channels = 2;
    const std::vector<double> alone = SetVolumeWaits();
    std::atomic<bool> stop{false};
    std::thread mixer([&] {
        std::vector<float> out(2 * 480);
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            audiohle::RenderFlushingDenormals(out.data(), 480, 2);
            FeedStreams();
            next += std::chrono::microseconds(10000);
            std::this_thread::sleep_until(next);
        }
    });
    const std::vector<double> waits = SetVolumeWaits();
    stop = true;
    mixer.join();
    const double p99 = Percentile(waits, 0.99) * 1e3;
    std::printf("a guest SetVolume while the mixer runs 256 voices: 99th percentile wait %.3f ms "
                "(median %.4f ms, most %.3f ms, %zu calls; without the mixer: 99th percentile "
                "%.3f ms, most %.3f ms); at most 2 ms: %s\n",
                p99, Percentile(waits, 0.5) * 1e3, Percentile(waits, 1.0) * 1e3, waits.size(),
                Percentile(alone, 0.99) * 1e3, Percentile(alone, 1.0) * 1e3, Met(p99 <= 2.0));
}

void PrintLoad() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    std::printf("machine load (1, 5, 15 min): %s %s %s on %ld cores\n", one.c_str(), five.c_str(),
                fifteen.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
}

void BM_Block(benchmark::State& state) {
    FillStore(uint32_t(state.range(0)));
    audio::g_channels = 2;
    std::vector<float> out(2 * 480);
    for (auto _ : state) {
        audiohle::Render(out.data(), 480, 2);
        benchmark::DoNotOptimize(out.data());
        FeedStreams();
    }
}
BENCHMARK(BM_Block)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// 8,192 stereo blocks, 1.5 s of sound.
const std::vector<uint8_t>& DecodeBlocks() {
    static const std::vector<uint8_t> blocks = AdpcmBlocks(8192, 4);
    return blocks;
}

void BM_AdpcmDecode(benchmark::State& state) {
    const std::vector<uint8_t>& blocks = DecodeBlocks();
    std::vector<int16_t> out(65 * 2);
    for (auto _ : state) {
        for (size_t at = 0; at < blocks.size(); at += 72) {
            audiohle::DecodeAdpcmBlock(blocks.data() + at, 2, 2, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_AdpcmDecode)->Unit(benchmark::kMillisecond);

void BM_SoxDecode(benchmark::State& state) {
    const std::string base = "/tmp/varrow_mixer_bench_" + std::to_string(::getpid());
    {
        std::ofstream f(base + ".wav", std::ios::binary);
        f << adpcm_wav_kit::ImaAdpcmWav(DecodeBlocks(), 2);
    }
    const std::string command =
        "sox -V1 " + base + ".wav -t raw -e signed-integer -b 16 -L " + base + ".raw";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("sox failed");
    std::remove((base + ".wav").c_str());
    std::remove((base + ".raw").c_str());
}
BENCHMARK(BM_SoxDecode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    class Reporter : public bench_ratios::Reporter {
    public:
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs)
                if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                    run.benchmark_name().rfind("BM_Block/", 0) == 0)
                    blocks.emplace_back(run.benchmark_name(),
                                        run.GetAdjustedRealTime() /
                                            benchmark::GetTimeUnitMultiplier(run.time_unit));
            bench_ratios::Reporter::ReportRuns(runs);
        }
        std::vector<std::pair<std::string, double>> blocks;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, seconds] : reporter.blocks)
        std::printf("%s voices: a block takes %.1f us, %.4f of its 10 ms\n", name.c_str() + 9,
                    seconds * 1e6, seconds / kBlockSeconds);
    reporter.Print({{"BM_AdpcmDecode", "BM_SoxDecode", 1.0}});
    PrintLoad();
    BlockFigures();
    WaitFigures();
    UnloadEffects();
    PrintLoad();
    benchmark::Shutdown();
    return 0;
}
