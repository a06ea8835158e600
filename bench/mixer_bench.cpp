// One 480-frame block of 64 and of 256 voices (a third each: mono 16-bit PCM resampled from
// 44.1 kHz, stereo Xbox ADPCM at 32 kHz, stereo 16-bit streams at 24 kHz), printed as a
// fraction of the 10 ms the block lasts; and Xbox ADPCM decoding against sox decoding the same
// blocks (rewrapped as an IMA ADPCM WAV) in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/ratios.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/sound/mixer/audiohle_sample.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/sound/voices/audiohle.h"
#include "tests/runtime/sound/adpcm_wav_kit.h"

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
    }
}

void BM_Block(benchmark::State& state) {
    FillStore(uint32_t(state.range(0)));
    audio::g_channels = 2;
    std::vector<float> out(2 * 480);
    for (auto _ : state) {
        audiohle::Render(out.data(), 480, 2);
        benchmark::DoNotOptimize(out.data());
        // Streams are kept fed, as the game does between blocks.
        std::lock_guard lock(audiohle::g_lock);
        for (auto& [key, v] : audiohle::g_voices)
            if (v.stream && v.packets.size() < 4) AddPacket(v);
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
    benchmark::Shutdown();
    return 0;
}
