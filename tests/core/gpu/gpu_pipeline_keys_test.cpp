// The fixed-function fields of a pipeline key from the method registers, read back from the
// key's bytes at their stored offsets (the key is a record format of shaders.rec).

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/gpu/programs/pipeline_keys.h"

namespace {

// memcpy reads the word at any offset without alignment or aliasing trouble.
uint32_t Word(const gpu::PsoKey& key, size_t offset) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&key) + offset, 4);
    return value;
}

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

using Methods = std::initializer_list<std::pair<uint32_t, uint32_t>>;
using Words = std::initializer_list<std::pair<size_t, uint32_t>>;

// Each pair is a method's byte offset and its value, stored at index offset / 4.
std::unique_ptr<gpu::State> StateWith(Methods methods) {
    auto state = std::make_unique<gpu::State>();
    for (const auto& [m, v] : methods) state->methods[m / 4] = v;
    return state;
}

struct Case {
    const char* name;
    Methods methods;
    uint8_t primitive_class;
    Words expected;  // offset -> word; every other byte of the key stays 0
};

// The key is cleared before fill runs, so any non-zero word must come from fill. If an offset is
// listed twice, the later word is expected.
void Check(const Case& c, void (*fill)(const gpu::State&, const gpu::Assembled&, gpu::PsoKey&)) {
    SCOPED_TRACE(c.name);
    const auto state = StateWith(c.methods);
    gpu::Assembled assembled;
    assembled.primitive_class = c.primitive_class;
    gpu::PsoKey key;
    gpu::ZeroKey(key);
    fill(*state, assembled, key);
    // The walk goes in 4-byte steps, so it needs sizeof(PsoKey) to be a multiple of 4 to stay
    // inside the key.
    for (size_t offset = 0; offset < sizeof key; offset += 4) {
        uint32_t expected = 0;
        for (const auto& [at, word] : c.expected)
            if (at == offset) expected = word;
        EXPECT_EQ(Word(key, offset), expected) << "offset " << offset;
    }
}

// KeyBlend takes no Assembled, so this wrapper gives it the signature Check expects.
void Blend(const gpu::State& s, const gpu::Assembled&, gpu::PsoKey& k) { gpu::KeyBlend(s, k); }

TEST(PipelineKeys, Blend) {
    // Each byte of the write mask at 0x358 sets its own bit if it is non-zero: byte 3 sets 8, byte
    // 2 sets 1, byte 1 sets 2 and byte 0 sets 4, so 0x01010101 gives 15. An enable of 7 is stored
    // as 1.
    const Case cases[] = {
        {"all zero", {}, 2, {}},
        {"alpha blending, all channels",
         {{0x304, 1}, {0x344, 0x302}, {0x348, 0x303}, {0x350, 0x8006}, {0x358, 0x01010101}},
         2, {{96, 1}, {100, 0x302}, {104, 0x303}, {108, 0x8006}, {112, 15}}},
        {"factors kept while blending is off", {{0x344, 1}, {0x348, 0x8004}},
         2, {{100, 1}, {104, 0x8004}}},
        {"red and alpha only", {{0x358, 0x01010000}}, 2, {{112, 1 | 8}}},
        {"green", {{0x358, 0x00000100}}, 2, {{112, 2}}},
        {"blue", {{0x358, 0x000000FF}}, 2, {{112, 4}}},
        {"any non-zero byte counts", {{0x304, 7}, {0x358, 0x80000000}}, 2, {{96, 1}, {112, 8}}},
    };
    for (const Case& c : cases) Check(c, &Blend);
}

TEST(PipelineKeys, DepthStencil) {
    // The depth write lands at offset 120 only when the test at 0x30C is on. The stencil value
    // from 0x36C keeps its low eight bits, so 0x1FF becomes 0xFF.
    const Case cases[] = {
        {"all zero", {}, 2, {}},
        {"depth test and write",
         {{0x30C, 1}, {0x35C, 1}, {0x354, 0x203}}, 2, {{116, 1}, {120, 1}, {124, 0x203}}},
        {"no write without the test", {{0x35C, 1}, {0x354, 0x201}}, 2, {{124, 0x201}}},
        {"stencil",
         {{0x32C, 1}, {0x364, 0x207}, {0x36C, 0x1FF}, {0x360, 0xF0}, {0x370, 0x1E00},
          {0x374, 0x1E01}, {0x378, 0x8507}},
         2, {{128, 1}, {132, 0x207}, {136, 0xFF}, {140, 0xF0}, {144, 0x1E00}, {148, 0x1E01},
             {152, 0x8507}}},
    };
    for (const Case& c : cases) Check(c, &gpu::KeyDepthStencil);
}

TEST(PipelineKeys, Rasterizer) {
    // Culling front faces (0x404) reverses the front-face value: with 0x900 it stores 1, as 0x901
    // does when back faces are culled. The depth bias at 0x388 is stored as an integer truncated
    // toward zero (-4.75 gives -4), and the slope at 0x384 keeps its float bits. Each offset
    // enable applies only to its own primitive class. A huge bias is clamped to 0x7FFFFFFF, and a
    // NaN slope is stored as 0.
    const Case cases[] = {
        {"all zero", {}, 2, {}},
        {"back faces culled, clockwise front", {{0x308, 1}, {0x39C, 0x405}, {0x3A0, 0x900}},
         2, {{156, 1}}},
        {"counter-clockwise front", {{0x308, 1}, {0x39C, 0x405}, {0x3A0, 0x901}},
         2, {{156, 1}, {160, 1}}},
        {"front faces culled swap the front face", {{0x308, 1}, {0x39C, 0x404}, {0x3A0, 0x900}},
         2, {{156, 1}, {160, 1}}},
        {"wire frame", {{0x38C, 0x1B01}}, 2, {{164, 0x1B01}}},
        {"fill offset on triangles",
         {{0x338, 1}, {0x388, Bits(-4.75f)}, {0x384, Bits(1.5f)}},
         2, {{168, uint32_t(-4)}, {172, Bits(1.5f)}}},
        {"fill offset does not apply to lines", {{0x338, 1}, {0x388, Bits(3.0f)}}, 1, {}},
        {"line offset on lines", {{0x334, 1}, {0x388, Bits(3.0f)}}, 1, {{168, 3}}},
        {"point offset on points", {{0x330, 1}, {0x384, Bits(2.0f)}}, 0, {{172, Bits(2.0f)}}},
        {"huge or no-number bias is clamped",
         {{0x338, 1}, {0x388, Bits(1e20f)}, {0x384, 0x7FC00000}}, 2, {{168, 0x7FFFFFFF}}},
    };
    for (const Case& c : cases) Check(c, &gpu::KeyRasterizer);
}

}  // namespace
