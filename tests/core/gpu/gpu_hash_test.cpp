// Hashing: XXH64 known answers (values of the reference implementation), the source hash's
// parts, and keys cleared whole before they are filled.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/gpu/programs/keys.h"
#include "core/gpu/records/hash.h"

namespace {

// Byte i holds i truncated to eight bits, so the pattern runs 0, 1, 2, ... and wraps after 255.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i);
    return bytes;
}

// Expected values cover seed 0, gpu::kHashSeed and one other seed, so a change to the seed
// handling fails here as well as a change to the mixing.
TEST(Hash, KnownAnswers) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t seed;
        uint64_t want;
    };
    std::vector<uint8_t> thousand(1000);
    // Each byte is i * 7 truncated to eight bits, so the run is not a simple ramp; for example,
    // byte 40 is 280 - 256 = 24.
    for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = uint8_t(i * 7);
    const Case cases[] = {
        {{}, 0, 0xEF46DB3751D8E999},
        {{'a'}, 0, 0xD24EC4F1A98C6E5B},
        {{'a', 'b', 'c'}, 0, 0x44BC2CF5AD770999},
        {{}, gpu::kHashSeed, 0x09E903F2906049D3},
        {{'a'}, gpu::kHashSeed, 0x2805A96BC363412A},
        // Around the 4-byte, 8-byte and 32-byte steps of the algorithm.
        {Counting(3), gpu::kHashSeed, 0xDFD7C0BDCE7C8768},
        {Counting(4), gpu::kHashSeed, 0x6CE91F9812C5AC05},
        {Counting(7), gpu::kHashSeed, 0x609409E168E40263},
        {Counting(8), gpu::kHashSeed, 0xA661EFAD9015C02E},
        {Counting(31), gpu::kHashSeed, 0x0BB692145B59FF9E},
        {Counting(32), gpu::kHashSeed, 0x29BBCA64133AB459},
        {Counting(33), gpu::kHashSeed, 0xEE38E3D074B1ABF4},
        {Counting(100), gpu::kHashSeed, 0x5AB9CDE79D8AA2F7},
        {thousand, 0x5EC00002, 0xD457BBFFD47FE17D},
    };
    // The length goes into the failure message because it is the only thing that tells the cases
    // apart.
    for (const Case& c : cases)
        EXPECT_EQ(gpu::Hash(c.bytes.data(), c.bytes.size(), c.seed), c.want)
            << c.bytes.size() << " bytes";
}

TEST(Hash, UnalignedInputGivesTheSameValue) {
    const std::vector<uint8_t> bytes = Counting(100);
    std::vector<uint8_t> shifted(101);
    // The copy starts one byte into the buffer, so the hashed data begins at an odd address; the
    // hash must read it byte-exactly, whatever the alignment.
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    EXPECT_EQ(gpu::Hash(shifted.data() + 1, 100, 7), gpu::Hash(bytes.data(), 100, 7));
}

// SourceHash takes the source text, the entry name and the profile, and the C-string and
// std::string calls must give one value.
TEST(SourceHash, EachPartCounts) {
    const uint64_t base = gpu::SourceHash("float4 main() : SV_Target { return 0; }", "main",
                                          "ps_5_0");
    EXPECT_EQ(base, gpu::SourceHash(std::string("float4 main() : SV_Target { return 0; }"),
                                    std::string("main"), std::string("ps_5_0")));
    EXPECT_NE(base, gpu::SourceHash("float4 main() : SV_Target { return 0; }", "main", "vs_5_0"));
    EXPECT_NE(base, gpu::SourceHash("float4 main() : SV_Target { return 0; }", "Main", "ps_5_0"));
    // Text moved from one part to the next is another shader.
    EXPECT_NE(gpu::SourceHash("ab", "c", "p"), gpu::SourceHash("a", "bc", "p"));
    EXPECT_NE(gpu::SourceHash("a", "", "p"), gpu::SourceHash("", "a", "p"));
}

TEST(Keys, ZeroKeyClearsEveryByte) {
    gpu::PsoKey pso;
    gpu::PixelKey pixel;
    gpu::shaderlog::PipelineEntry pipeline;
    // The 0xA5 fill makes any byte ZeroKey skips, padding included, show up as non-zero.
    std::memset(static_cast<void*>(&pso), 0xA5, sizeof pso);
    std::memset(static_cast<void*>(&pixel), 0xA5, sizeof pixel);
    std::memset(static_cast<void*>(&pipeline), 0xA5, sizeof pipeline);
    gpu::ZeroKey(pso);
    gpu::ZeroKey(pixel);
    gpu::ZeroKey(pipeline);
    // One zero buffer serves all three comparisons only while no key is larger than PixelKey;
    // otherwise memcmp would read past it.
    const std::vector<uint8_t> zeros(sizeof pixel, 0);  // the largest
    EXPECT_EQ(std::memcmp(&pso, zeros.data(), sizeof pso), 0);
    EXPECT_EQ(std::memcmp(&pixel, zeros.data(), sizeof pixel), 0);
    EXPECT_EQ(std::memcmp(&pipeline, zeros.data(), sizeof pipeline), 0);
}

}  // namespace
