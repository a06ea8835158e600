// The colour, alpha-reference, fog-colour and transform groups of the draw constants hold the
// same bits as a plain computation written here: each channel byte / 255 in float, and
// world x view x projection summed term by term in k order from 0, over varied states.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "core/gpu/programs/constants.h"
#include "core/gpu/records/methods.h"

namespace {

// Tests compare bit patterns, so -0 and +0 or a last-place rounding difference fail where == might
// pass.
uint32_t BitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Shifts the wanted byte to the bottom, masks it and divides in float, e.g. 0x80 gives 128 / 255.
float Channel(uint32_t argb, int shift) { return float(argb >> shift & 0xFF) / 255.0f; }

// r, g, b, a of a 0xAARRGGBB word.
std::array<float, 4> PlainColour(uint32_t argb) {
    // Red is at bit 16, green at 8, blue at 0 and alpha at the top byte 24, returned in r, g, b, a
    // order.
    return {Channel(argb, 16), Channel(argb, 8), Channel(argb, 0), Channel(argb, 24)};
}

// Row-major product with a float sum that starts at +0 and adds k = 0..3 in order; bit equality
// holds only if the fill rounds in the same order.
void PlainProduct(const float (&a)[16], const float (&b)[16], float (&out)[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = sum;
        }
}

// Matrix entries mixing signed zeros, small exact numbers and arbitrary floats, so that
// rounding order and the sign of a zero sum both show.
float Entry(std::mt19937& random) {
    // Six of ten picks are exact values, including both zeros, and the other four are uniform
    // floats in [-1000, 1000).
    static const float kPicks[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f};
    const uint32_t pick = random() % 10;
    if (pick < 6) return kPicks[pick];
    return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random);
}

void Write(gpu::State& state, uint32_t method, uint32_t value) { state.methods[method / 4] = value; }

TEST(DrawConstantBytes, EveryChannelByteScalesAsByteOver255) {
    auto state = std::make_unique<gpu::State>();
    for (uint32_t byte = 0; byte < 256; ++byte) {
        // Repeats the byte in all four channels, e.g. 0x7F gives 0x7F7F7F7F, so every channel must
        // give 0x7F / 255.
        const uint32_t word = byte * 0x01010101u;
        Write(*state, gpu::method::kFogColour, word);
        Write(*state, gpu::method::kAlphaReference, byte);
        Write(*state, gpu::method::kFinalFactor1, word);
        gpu::DrawConstants c;
        gpu::FillFogConstants(*state, false, c);
        gpu::FillCombinerConstants(*state, c);
        const uint32_t expected = BitsOf(float(byte) / 255.0f);
        // Only the fog colour's r, g and b are checked.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(BitsOf(c.fog[k]), expected) << byte;
        // Index 17 holds final factor 1, the slot after the 16 stage factors and final factor 0.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(BitsOf(c.factors[17][k]), expected) << byte;
        EXPECT_EQ(BitsOf(c.misc[0]), expected) << byte;
        // gpu::Color must scale the same way as the fills.
        for (float v : gpu::Color(word)) EXPECT_EQ(BitsOf(v), expected) << byte;
    }
}

TEST(DrawConstantBytes, CombinerFactorsAndFogColourOfVariedStates) {
    // A fixed seed makes a failing round reproducible.
    std::mt19937 random(7);
    auto state = std::make_unique<gpu::State>();
    for (int round = 0; round < 200; ++round) {
        uint32_t factor[18];
        for (uint32_t i = 0; i < 8; ++i) {
            factor[2 * i] = uint32_t(random());
            factor[2 * i + 1] = uint32_t(random());
            Write(*state, gpu::method::kCombinerFactor0 + 4 * i, factor[2 * i]);
            Write(*state, gpu::method::kCombinerFactor1 + 4 * i, factor[2 * i + 1]);
        }
        // Factors 16 and 17 are final factors 0 and 1, in the order of the factors block.
        factor[16] = uint32_t(random()), factor[17] = uint32_t(random());
        Write(*state, gpu::method::kFinalFactor0, factor[16]);
        Write(*state, gpu::method::kFinalFactor1, factor[17]);
        const uint32_t fog = uint32_t(random()), reference = uint32_t(random());
        Write(*state, gpu::method::kFogColour, fog);
        Write(*state, gpu::method::kAlphaReference, reference);
        gpu::DrawConstants c;
        gpu::FillCombinerConstants(*state, c);
        // The program flag alternates, showing the fog colour does not depend on it.
        gpu::FillFogConstants(*state, round % 2 == 0, c);
        for (int f = 0; f < 18; ++f) {
            const std::array<float, 4> want = PlainColour(factor[f]);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(BitsOf(c.factors[f][k]), BitsOf(want[k]))
                    << "round " << round << " factor " << f << " channel " << k;
        }
        const std::array<float, 4> want = PlainColour(fog);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(BitsOf(c.fog[k]), BitsOf(want[k])) << "round " << round << " fog " << k;
        // Only the low byte of the random reference reaches misc[0]; its upper 24 bits must be
        // ignored.
        ASSERT_EQ(BitsOf(c.misc[0]), BitsOf(Channel(reference, 0))) << "round " << round;
    }
}

TEST(DrawConstantBytes, TransformColumnsOfVariedMatrices) {
    std::mt19937 random(11);
    auto state = std::make_unique<gpu::State>();
    for (int round = 0; round < 300; ++round) {
        // References, so the random entries are written straight into the state the fill reads.
        float(&world)[16] = state->transforms[gpu::kTransformWorld0];
        float(&view)[16] = state->transforms[gpu::kTransformView];
        float(&projection)[16] = state->transforms[gpu::kTransformProjection];
        for (int i = 0; i < 16; ++i) {
            world[i] = Entry(random);
            view[i] = Entry(random);
            projection[i] = Entry(random);
        }
        float world_view[16], all[16];
        // (world x view) is formed first and then multiplied by projection; grouping changes float
        // rounding, so this order is part of the expected bits.
        PlainProduct(world, view, world_view);
        PlainProduct(world_view, projection, all);
        gpu::DrawConstants c;
        gpu::FillTransformConstants(*state, 640, 480, c);
        // The block holds columns of the row-major product: transform[col][row] is all[row * 4 +
        // col].
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                ASSERT_EQ(BitsOf(c.transform[col][row]), BitsOf(all[row * 4 + col]))
                    << "round " << round << " column " << col << " row " << row;
    }
}

// A product whose terms are all zeros of either sign is +0 (the sum starts at +0).
TEST(DrawConstantBytes, ATransformOfNegativeZeroTermsIsPositiveZero) {
    auto state = std::make_unique<gpu::State>();
    float(&world)[16] = state->transforms[gpu::kTransformWorld0];
    float(&view)[16] = state->transforms[gpu::kTransformView];
    float(&projection)[16] = state->transforms[gpu::kTransformProjection];
    // Each term is -0 * 1 = -0, and +0 + -0 is +0, so every entry must be the all-zero bit
    // pattern.
    for (int i = 0; i < 16; ++i) world[i] = -0.0f, view[i] = 1.0f, projection[i] = 1.0f;
    gpu::DrawConstants c;
    gpu::FillTransformConstants(*state, 640, 480, c);
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) EXPECT_EQ(BitsOf(c.transform[col][row]), 0u);
}

}  // namespace
