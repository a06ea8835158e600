// The shading row and vertex key a slow draw takes again from the draws before it: found only
// for inputs equal to ones they were kept for. Each case keeps keys for one set of inputs,
// changes exactly one input (the program, a description byte, a byte past the row, the row
// byte itself, the rows' switches, the number of rows) and asks again: the changed inputs must
// find nothing, the unchanged ones still their own keys. Two entries taking turns keep theirs;
// a third lets the older go.
#include <gtest/gtest.h>

#include "runtime/vulkan/pipelines/vulkan_vertex_key_memo.h"

#include <functional>

namespace gpu {
namespace {

VertexKeyMemo::Inputs BaseInputs() {
    VertexKeyMemo::Inputs inputs;
    inputs.entry.program = 0x1234;
    for (uint8_t i = 0; i < sizeof inputs.entry.description; ++i)
        inputs.entry.description[i] = uint8_t(i * 7 + 1);
    inputs.entry.description_end[2] = 9;
    inputs.switches = 0b101;
    inputs.rows = 3;
    return inputs;
}

struct Case {
    const char* name;
    std::function<void(VertexKeyMemo::Inputs&)> change;
};

TEST(VertexKeyMemo, FindsKeptKeysOnlyForTheSameInputs) {
    const Case cases[] = {
        {"program", [](VertexKeyMemo::Inputs& i) { i.entry.program = 0x1235; }},
        {"first description byte", [](VertexKeyMemo::Inputs& i) { i.entry.description[0] ^= 1; }},
        {"last description byte", [](VertexKeyMemo::Inputs& i) { i.entry.description[35] ^= 0x80; }},
        {"row byte", [](VertexKeyMemo::Inputs& i) { i.entry.shading_row = 2; }},
        {"byte past the row", [](VertexKeyMemo::Inputs& i) { i.entry.description_end[0] = 1; }},
        {"a row switched off", [](VertexKeyMemo::Inputs& i) { i.switches = 0b001; }},
        {"a row switched on", [](VertexKeyMemo::Inputs& i) { i.switches = 0b111; }},
        {"a row added", [](VertexKeyMemo::Inputs& i) { i.rows = 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VertexKeyMemo memo;
        const VertexKeyMemo::Inputs base = BaseInputs();
        VertexKeyMemo::Keys keys;
        EXPECT_FALSE(memo.Find(base, keys)) << "nothing kept yet";
        memo.Keep(base, {3, 0xABCDEF});
        ASSERT_TRUE(memo.Find(base, keys)) << "the same inputs must find their keys";
        EXPECT_EQ(keys.row, 3u);
        EXPECT_EQ(keys.vertex_key, 0xABCDEFu);
        VertexKeyMemo::Inputs changed = base;
        c.change(changed);
        keys = {};
        EXPECT_FALSE(memo.Find(changed, keys));
        EXPECT_EQ(keys.row, 0u);
        EXPECT_EQ(keys.vertex_key, 0u);
    }
}

TEST(VertexKeyMemo, TwoEntriesTakingTurnsKeepTheirsAndAThirdLetsTheOlderGo) {
    VertexKeyMemo memo;
    VertexKeyMemo::Inputs a = BaseInputs(), b = BaseInputs(), c = BaseInputs();
    b.entry.program = 0x2000;
    c.entry.program = 0x3000;
    memo.Keep(a, {1, 0xA});
    memo.Keep(b, {2, 0xB});
    VertexKeyMemo::Keys keys;
    for (int turn = 0; turn < 4; ++turn) {
        ASSERT_TRUE(memo.Find(a, keys));
        EXPECT_EQ(keys.vertex_key, 0xAu);
        ASSERT_TRUE(memo.Find(b, keys));
        EXPECT_EQ(keys.vertex_key, 0xBu);
    }
    memo.Keep(c, {3, 0xC});
    EXPECT_FALSE(memo.Find(a, keys)) << "the older entry goes";
    ASSERT_TRUE(memo.Find(b, keys));
    EXPECT_EQ(keys.row, 2u);
    ASSERT_TRUE(memo.Find(c, keys));
    EXPECT_EQ(keys.row, 3u);
}

}  // namespace
}  // namespace gpu
