// The before-every-draw compare of the game's deferred-state arrays with the state's copies:
// with either vector width, a change of any one word of either block is seen, in its own block
// only, and equal blocks are equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/d3d/gfxhle/layer/layer_deferred_compare.h"

namespace {

using d3d::deferred::Blocks;

struct Width {
    const char* name;
    uint32_t (*differing)(const Blocks&);
    bool needs_avx2;
};

const Width kWidths[] = {
    {"16-byte vectors", d3d::deferred::DifferingNarrow, false},
    {"the processor's choice", d3d::deferred::Differing, false},
    {"32-byte vectors", d3d::deferred::DifferingWide, true},  // last: a skip ends the test
};

// The render states 92-135 (44 words) and four stages of 32 words, each pair at an odd byte
// offset so that no load may assume alignment.
struct Arrays {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4 * (176 + 512) + 4);
    uint8_t* game_render = bytes.data() + 1;
    uint8_t* kept_render = game_render + 176;
    uint8_t* game_stages = kept_render + 176;
    uint8_t* kept_stages = game_stages + 512;
    Arrays() {
        for (size_t i = 0; i < 176; ++i) game_render[i] = kept_render[i] = uint8_t(i * 7 + 3);
        for (size_t i = 0; i < 512; ++i) game_stages[i] = kept_stages[i] = uint8_t(i * 5 + 1);
    }
    Blocks blocks() const { return {game_render, kept_render, game_stages, kept_stages}; }
};

TEST(DeferredCompare, EveryWordOfEitherBlockIsSeen) {
    for (const Width& width : kWidths) {
        SCOPED_TRACE(width.name);
        if (width.needs_avx2 && !__builtin_cpu_supports("avx2")) {
            GTEST_SKIP() << "skipped: this processor has no AVX2 for the " << width.name;
        }
        Arrays a;
        EXPECT_EQ(width.differing(a.blocks()), 0u) << "equal blocks";
        struct Block {
            const char* name;
            uint8_t* game;
            size_t bytes;
            uint32_t bit;
        };
        for (const Block block : {Block{"render states", a.game_render, 176, 1},
                                  Block{"stages", a.game_stages, 512, 2}}) {
            for (size_t word = 0; word < block.bytes / 4; ++word) {
                // The word's last byte changed alone, then its first: every byte lane of a
                // vector is read.
                for (const size_t byte : {size_t(3), size_t(0)}) {
                    SCOPED_TRACE(::testing::Message()
                                 << block.name << " word " << word << " byte " << byte);
                    uint8_t& changed = block.game[4 * word + byte];
                    changed ^= 0x80;
                    EXPECT_EQ(width.differing(a.blocks()), block.bit);
                    changed ^= 0x80;
                }
            }
        }
        EXPECT_EQ(width.differing(a.blocks()), 0u) << "equal again";
        a.kept_render[0] ^= 1;
        a.kept_stages[511] ^= 1;
        EXPECT_EQ(width.differing(a.blocks()), 3u) << "both blocks changed";
    }
}

}  // namespace
