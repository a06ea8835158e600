// The interface cues through the mixer's whole block: while the guest clock is held the voices
// stay where they are and the block carries the cues alone, on the front pair; afterwards the
// voices move on under the rest of the cue.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/sound/output/cue.h"
#include "runtime/system/services/clock.h"
#include "tests/runtime/sound/mixer_kit.h"

namespace {

class CueMix : public mixer_kit::MixerTest {};

TEST_F(CueMix, CuesSoundWhileTheClockHoldsTheVoices) {
    Level(0x1000, 0.25f);
    Render();  // the voice has moved
    const double at = Look(0x1000).pos;
    const std::vector<float> select = audio::Load(1.0);

    kernel::Hold(true);
    audio::Play(audio::kSelect);
    const std::vector<float> two = Render(2);
    const std::vector<float> six = Render(6);
    for (unsigned j = 0; j < mixer_kit::kBlock; ++j) {
        ASSERT_EQ(two[2 * j], select[j]) << j;
        ASSERT_EQ(two[2 * j + 1], select[j]) << j;
        for (unsigned c = 0; c < 6; ++c)
            ASSERT_EQ(six[6 * j + c], c < 2 ? select[mixer_kit::kBlock + j] : 0.0f) << j << ' ' << c;
    }
    EXPECT_EQ(Look(0x1000).pos, at) << "the voice moved while the clock was held";

    kernel::Hold(false);
    const std::vector<float> after = Render(2);
    EXPECT_NE(Look(0x1000).pos, at);
    EXPECT_NE(after[0], select[2 * mixer_kit::kBlock]) << "the voice does not sound under the cue";
}

}  // namespace
