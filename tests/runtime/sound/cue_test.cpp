// The interface cues: the recording's shape, the two cue vectors against numpy, the ring of four
// playing slots and the mix into the front pair of two- and six-channel blocks, unclipped.
#include "runtime/sound/output/cue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/make_xiso_fixture.h"

namespace {

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Mixes blocks until every slot is free (a cue lasts at most 18 blocks).
void Drain() {
    std::vector<float> scratch(480 * 2);
    for (int i = 0; i < 20; ++i) audio::MixCues(scratch.data(), 480, 2);
}

// Mixes `blocks` blocks of silence and returns channel 0.
std::vector<float> Left(unsigned blocks) {
    std::vector<float> out;
    std::vector<float> block(480 * 2);
    for (unsigned b = 0; b < blocks; ++b) {
        std::fill(block.begin(), block.end(), 0.0f);
        audio::MixCues(block.data(), 480, 2);
        for (unsigned j = 0; j < 480; ++j) {
            EXPECT_EQ(block[2 * j], block[2 * j + 1]) << "the pair differs at " << b * 480 + j;
            out.push_back(block[2 * j]);
        }
    }
    return out;
}

}  // namespace

TEST(Cue, LoadMatchesNumpy) {
    xiso_test::TempDir dir;
    const auto wav = dir / "cue.wav";
    {
        std::ofstream out(wav, std::ios::binary);
        out.write(reinterpret_cast<const char*>(audio::kWav), audio::kWavBytes);
    }
    std::istringstream oracle(RunCommand(std::string(VARROW_NUMPY_PYTHON) + " " + VARROW_SOURCE_DIR +
                                  "/tests/runtime/sound/cue_oracle.py " + wav.string()));
    const std::pair<double, size_t> speeds[] = {{1.0, 6687}, {0.8, 8358}};
    for (const auto& [speed, count] : speeds) {
        SCOPED_TRACE(testing::Message() << "speed " << speed);
        std::string word;
        double oracle_speed = 0;
        size_t oracle_count = 0;
        ASSERT_TRUE(oracle >> word >> oracle_speed >> oracle_count) << "no numpy answer";
        ASSERT_EQ(oracle_speed, speed);
        EXPECT_EQ(oracle_count, count);
        const std::vector<float> cue = audio::Load(speed);
        ASSERT_EQ(cue.size(), count);
        double peak = 0;
        for (size_t i = 0; i < count; ++i) {
            double want = 0;
            ASSERT_TRUE(oracle >> want);
            ASSERT_NEAR(cue[i], want, 1e-6) << "sample " << i;
            peak = std::max(peak, std::fabs(want));
        }
        EXPECT_GT(peak, 0.1) << "the recording is all but silent";
    }
}

// A fifth cue cuts off the oldest; the others play to their ends, on both front channels.
TEST(Cue, RingOfFour) {
    Drain();
    const std::vector<float> select = audio::Load(1.0), move = audio::Load(0.8);
    audio::Play(audio::kSelect);
    const std::vector<float> first = Left(1);
    for (unsigned j = 0; j < 480; ++j) ASSERT_EQ(first[j], select[j]) << j;

    for (int i = 0; i < 3; ++i) audio::Play(i == 2 ? audio::Cue(7) : audio::kMove);  // any other value: move
    audio::Play(audio::kSelect);  // the fifth: takes the first one's slot
    const std::vector<float> got = Left(19);
    for (size_t t = 0; t < got.size(); ++t) {
        float want = 0;
        if (t < select.size()) want += select[t];
        for (int i = 0; i < 3; ++i)
            if (t < move.size()) want += move[t];
        ASSERT_NEAR(got[t], want, 1e-6) << "frame " << t;
    }
    EXPECT_EQ(got.back(), 0.0f);  // all four ended
}

// Six-channel blocks carry the cues on front left and right only, added to what is there and
// never clipped.
TEST(Cue, FrontPairOfSixChannelsUnclipped) {
    Drain();
    const std::vector<float> move = audio::Load(0.8);
    audio::Play(audio::kMove);
    std::vector<float> block(480 * 6, 0.9f);
    audio::MixCues(block.data(), 480, 6);
    float loudest = 0;
    for (unsigned j = 0; j < 480; ++j) {
        for (unsigned c = 0; c < 6; ++c) {
            const float want = c < 2 ? 0.9f + move[j] : 0.9f;
            ASSERT_EQ(block[6 * j + c], want) << "frame " << j << " channel " << c;
        }
        loudest = std::max(loudest, block[6 * j]);
    }
    EXPECT_GT(loudest, 1.0f);
    Drain();
}
