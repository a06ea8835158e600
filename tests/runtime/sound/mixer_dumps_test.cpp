// The listening dumps of the mix, in a run of their own with XBE_AUDIO_RAW and XBE_AUDIO_STEMS
// set: the raw dump holds the blocks exactly, the stems records the energies numpy works out
// from the voices' samples.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "core/logx/logx.h"
#include "tests/runtime/sound/mixer_kit.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"
#include "tests/runtime/sound/sfxdsp_kit.h"

namespace {

using audiohle::Voice;
using mixer_kit::kBlock;

// No settling block: the dumps start with the first block of the run, at the initial gain 1.
class MixerDumps : public mixer_kit::MixerTest {
protected:
    void SetUp() override { Reset(); }
};

std::vector<char> FileBytes(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(MixerDumps, RawHoldsTheBlocksAndStemsTheEnergies) {
    const char* raw_path = std::getenv("XBE_AUDIO_RAW");
    const char* stems_path = std::getenv("XBE_AUDIO_STEMS");
    ASSERT_TRUE(raw_path && stems_path);
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    {
        using namespace sfxdsp_kit;
        std::lock_guard lock(audiohle::g_lock);
        ASSERT_TRUE(sfxdsp::Load(
            MakeImage({{kMixer, 2, {Bin(10), Bin(10), Bin(4), Q23(0.5), Q23(0)}}}), x.data()));
    }
    // A second of six voices: five on a speaker bin each, one on an effect send.
    const uint32_t frames = 48000, blocks = frames / kBlock;
    const uint8_t bins[6] = {0, 1, 2, 4, 5, 10};
    std::mt19937 rng(6);
    std::vector<int16_t> sources;
    for (uint8_t bin : bins) {
        std::vector<int16_t> s(frames);
        for (auto& v : s) v = int16_t(int(rng() % 13001) - 6500);  // within 0.2
        Voice& voice = Playing(0x100 + bin, s);
        voice.bin_count = 1;
        voice.bins[0] = bin;
        sources.insert(sources.end(), s.begin(), s.end());
    }
    std::vector<float> mixed;
    for (uint32_t b = 0; b < blocks; ++b) {
        const std::vector<float> out = Render();
        mixed.insert(mixed.end(), out.begin(), out.end());
    }
    // Both files are flushed once a second of output has been written.
    const std::vector<char> raw = FileBytes(raw_path);
    ASSERT_EQ(raw.size(), mixed.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(raw.data(), mixed.data(), raw.size()), 0);

    const std::string sources_path = ::testing::TempDir() + "mixer_sources_" + std::to_string(::getpid());
    {
        std::ofstream f(sources_path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(sources.data()), std::streamsize(2 * sources.size()));
    }
    EXPECT_EQ(sfxdsp_kit::RunPython(std::string(VARROW_SOURCE_DIR) +
                                    "/tests/runtime/sound/mixer_dumps_oracle.py " + sources_path +
                                    " " + stems_path + " " + raw_path),
              "ok\n");
    std::remove(sources_path.c_str());
}

// Paths that cannot be opened: each is reported once, nothing is written, the mix is the same.
TEST_F(MixerDumps, UnopenablePathsAreReportedOnce) {
    const char* raw_path = std::getenv("XBE_AUDIO_RAW");
    const char* stems_path = std::getenv("XBE_AUDIO_STEMS");
    ASSERT_TRUE(raw_path && stems_path);
    const std::string logs = ::testing::TempDir() + "mixer_log_" + std::to_string(::getpid());
    ASSERT_TRUE(logx::Init(logs, "dumps", false));
    Level(0x100, 0.5f);
    for (int b = 0; b < 3; ++b)
        for (float v : Render()) ASSERT_EQ(v, 0.5f);
    logx::Flush();
    const std::vector<char> bytes = FileBytes(logx::Path().c_str());
    const std::string log(bytes.begin(), bytes.end());
    const std::string raw_line =
        std::string("audiohle: the mix goes to ") + raw_path + " (can't open it), 2 channels";
    const std::string stems_line = std::string("audiohle: mix stems go to ") + stems_path + " (can't open it)";
    EXPECT_NE(log.find(raw_line), std::string::npos) << log;
    EXPECT_EQ(log.find(raw_line), log.rfind(raw_line));
    EXPECT_NE(log.find(stems_line), std::string::npos) << log;
    EXPECT_EQ(log.find(stems_line), log.rfind(stems_line));
    std::filesystem::remove_all(logs);
}

}  // namespace
