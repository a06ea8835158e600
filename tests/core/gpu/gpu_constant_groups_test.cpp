// The kept combiner and transform constant groups: each case fills a group twice from one
// state (the second from the kept copy), changes exactly one state word the group is made
// from and fills again. The result must be what the plain fill gives for the changed state,
// and differ from the group before the change (so the case shows a stale copy).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/gpu/programs/constant_groups.h"
#include "core/gpu/programs/constants.h"
#include "core/gpu/records/methods.h"

namespace {

using gpu::State;

// Method numbers are byte offsets into the register file, so dividing by 4 picks the 32-bit word
// the fill reads.
void Write(State& s, uint32_t method, uint32_t value) { s.methods[method / 4] = value; }
// Copies the float's bits into the word, so a fill that reinterprets the register gets the same
// float back rather than a converted integer.
void WriteFloat(State& s, uint32_t method, float value) {
    std::memcpy(&s.methods[method / 4], &value, 4);
}

// Every combiner word set to something distinct from the others.
void CombinerStart(State& s) {
    // Nonzero starting values, so that each case's change really alters a register.
    Write(s, gpu::method::kAlphaReference, 0x40);
    Write(s, gpu::method::kAlphaFunction, 3);
    Write(s, gpu::method::kAlphaTestEnable, 1);
    // Set to 1 so that the "specular" case, which writes 0, changes it.
    s.render_states[103] = 1;  // specular
    for (uint32_t i = 0; i < 8; ++i) {
        // Each stage gets its own pair of words, and the multiplication wraps modulo 2^32. For
        // example, factor 0 of stage 1 is 0x10203040 * 2 = 0x20406080, and factor 1 of stage 0 is
        // 0x01020304 * 3 = 0x03060912.
        Write(s, gpu::method::kCombinerFactor0 + 4 * i, 0x10203040u * (i + 1));
        Write(s, gpu::method::kCombinerFactor1 + 4 * i, 0x01020304u * (i + 3));
    }
    Write(s, gpu::method::kFinalFactor0, 0x80FF0010u);
    Write(s, gpu::method::kFinalFactor1, 0x7F00FF20u);
    // Entry k of stage st's bump matrix is 0.25 * (k + st + 1). For example, matrix 11 of stage 3
    // is 0.25 * 7 = 1.75, so the 9.0 written by a case always differs from the start value.
    for (uint32_t st = 0; st < 4; ++st) {
        const uint32_t base = gpu::method::kTextureStride * st;
        for (uint32_t k = 0; k < 4; ++k)
            WriteFloat(s, gpu::method::kBumpMatrix + base + 4 * k, 0.25f * float(k + st + 1));
        WriteFloat(s, gpu::method::kBumpScale + base, 1.5f + float(st));
        WriteFloat(s, gpu::method::kBumpOffset + base, -0.5f - float(st));
    }
}

// The entries repeat every 5, 3 and 7 places, so the three matrices differ from one another and
// from the values the cases write. For example, world entry 15 starts at 15 % 5 - 1.5 = -1.5 and
// the "world" case sets it to 4.0.
void TransformStart(State& s) {
    for (int i = 0; i < 16; ++i) {
        s.transforms[gpu::kTransformWorld0][i] = float(i % 5) - 1.5f;
        s.transforms[gpu::kTransformView][i] = float(i % 3) * 0.5f + 0.25f;
        s.transforms[gpu::kTransformProjection][i] = float(i % 7) - 2.0f;
    }
    s.viewport = {8, 16, 320, 200, 0.25f, 0.75f};
    s.depth_max = 65535.0f;
}

// One input of a group: its name for the trace, which group it feeds and the edit that changes it.
struct Case {
    const char* input;
    bool transform;  // the transform group, else the combiner group
    std::function<void(State&)> change;
};

// Byte offset of stage 3's texture block, added to a per-stage method.
const uint32_t kStage3 = gpu::method::kTextureStride * 3;

// Every edit writes a value different from what CombinerStart or TransformStart left; "stage 7
// factor 1" reaches stage 7 as 4 * 7 = 28 bytes past stage 0.
const Case kCases[] = {
    {"alpha reference", false, [](State& s) { Write(s, gpu::method::kAlphaReference, 0x41); }},
    {"alpha function", false, [](State& s) { Write(s, gpu::method::kAlphaFunction, 6); }},
    {"alpha test", false, [](State& s) { Write(s, gpu::method::kAlphaTestEnable, 0); }},
    {"specular", false, [](State& s) { s.render_states[103] = 0; }},
    {"stage 0 factor 0", false,
     [](State& s) { Write(s, gpu::method::kCombinerFactor0, 0x11111111); }},
    {"stage 7 factor 1", false,
     [](State& s) { Write(s, gpu::method::kCombinerFactor1 + 28, 0x22222222); }},
    {"final factor 0", false, [](State& s) { Write(s, gpu::method::kFinalFactor0, 0x33333333); }},
    {"final factor 1", false, [](State& s) { Write(s, gpu::method::kFinalFactor1, 0x44444444); }},
    {"stage 0 bump matrix", false,
     [](State& s) { WriteFloat(s, gpu::method::kBumpMatrix, 9.0f); }},
    {"stage 1 bump offset", false,
     [](State& s) { WriteFloat(s, gpu::method::kBumpOffset + gpu::method::kTextureStride, 9.0f); }},
    {"stage 2 bump matrix 01", false,
     [](State& s) {
         WriteFloat(s, gpu::method::kBumpMatrix + 2 * gpu::method::kTextureStride + 4, 9.0f);
     }},
    {"stage 3 bump matrix 11", false,
     [](State& s) { WriteFloat(s, gpu::method::kBumpMatrix + kStage3 + 12, 9.0f); }},
    {"stage 3 bump scale", false,
     [](State& s) { WriteFloat(s, gpu::method::kBumpScale + kStage3, 9.0f); }},
    {"stage 3 bump offset", false,
     [](State& s) { WriteFloat(s, gpu::method::kBumpOffset + kStage3, 9.0f); }},
    {"world", true, [](State& s) { s.transforms[gpu::kTransformWorld0][15] = 4.0f; }},
    {"view", true, [](State& s) { s.transforms[gpu::kTransformView][0] = 4.0f; }},
    {"projection", true, [](State& s) { s.transforms[gpu::kTransformProjection][7] = 4.0f; }},
    {"viewport x", true, [](State& s) { s.viewport.x = 9; }},
    {"viewport y", true, [](State& s) { s.viewport.y = 17; }},
    {"viewport width", true, [](State& s) { s.viewport.width = 321; }},
    {"viewport height", true, [](State& s) { s.viewport.height = 201; }},
    {"viewport min z", true, [](State& s) { s.viewport.min_z = 0.5f; }},
    {"viewport max z", true, [](State& s) { s.viewport.max_z = 1.0f; }},
    {"depth maximum", true, [](State& s) { s.depth_max = 16777215.0f; }},
};

// The memo's fill, or the plain one, into a fresh block.
gpu::DrawConstants Filled(const State& s, bool transform, gpu::ConstantGroupMemo* memo) {
    // Value-initialised, so any register the fill leaves alone is zero in every block, and byte
    // comparison sees only what the fill wrote.
    gpu::DrawConstants c{};
    // A null memo chooses the plain fill; the surface size is 320 x 200 in every call, so only the
    // state varies between fills.
    if (memo == nullptr && transform) gpu::FillTransformConstants(s, 320, 200, c);
    else if (memo == nullptr) gpu::FillCombinerConstants(s, c);
    else if (transform) memo->FillTransform(s, 320, 200, c);
    else memo->FillCombiner(s, c);
    return c;
}

// Compares the whole block byte for byte, so a +0 against a -0, which == calls equal, still counts
// as a difference.
bool SameBytes(const gpu::DrawConstants& a, const gpu::DrawConstants& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ConstantGroupMemo, EachInputChangesTheGroup) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input);
        auto state = std::make_unique<State>();
        CombinerStart(*state);
        TransformStart(*state);
        gpu::ConstantGroupMemo memo;
        // The plain fill of the unchanged state is the reference for both memo fills.
        const gpu::DrawConstants before = Filled(*state, c.transform, nullptr);
        EXPECT_TRUE(SameBytes(Filled(*state, c.transform, &memo), before));
        // Read after the first memo fill, so the second fill can be checked not to move it.
        const uint64_t generation = memo.CombinerGeneration();
        EXPECT_TRUE(SameBytes(Filled(*state, c.transform, &memo), before));  // from the copy
        EXPECT_EQ(memo.CombinerGeneration(), generation);  // the same registers, the same number
        // Exactly one word the group reads is edited between the kept copy and the next fill.
        c.change(*state);
        const gpu::DrawConstants after = Filled(*state, c.transform, nullptr);
        // Without this, a case whose edit never reaches the group would pass even if the memo
        // returned its stale copy.
        ASSERT_FALSE(SameBytes(after, before)) << "the change does not reach the group";
        EXPECT_TRUE(SameBytes(Filled(*state, c.transform, &memo), after));
        // Worked out anew: a combiner input gives the combiner registers a new number.
        if (!c.transform) {
            // For combiner inputs the generation must move, and never to 0.
            EXPECT_NE(memo.CombinerGeneration(), generation);
            EXPECT_NE(memo.CombinerGeneration(), 0u);
        }
    }
}

// The kept copy writes only its group's registers, as the plain fill does.
TEST(ConstantGroupMemo, AKeptGroupLeavesTheOtherRegisters) {
    auto state = std::make_unique<State>();
    CombinerStart(*state);
    TransformStart(*state);
    for (bool transform : {false, true}) {
        gpu::ConstantGroupMemo memo;
        gpu::DrawConstants first, second, plain;
        // Every block starts as 0x5A bytes, so a register the fill skips keeps that pattern, and
        // matching the plain fill shows that the memo writes exactly the same registers.
        for (gpu::DrawConstants* c : {&first, &second, &plain})
            std::memset(static_cast<void*>(c), 0x5A, sizeof *c);
        if (transform) {
            memo.FillTransform(*state, 320, 200, first);
            // The second call is answered from the kept copy, and it must still match the plain
            // fill.
            memo.FillTransform(*state, 320, 200, second);
            gpu::FillTransformConstants(*state, 320, 200, plain);
        } else {
            memo.FillCombiner(*state, first);
            memo.FillCombiner(*state, second);
            gpu::FillCombinerConstants(*state, plain);
        }
        EXPECT_TRUE(SameBytes(first, plain)) << transform;
        EXPECT_TRUE(SameBytes(second, plain)) << transform;
    }
}

}  // namespace
