// A captured draw's input values: read only from the assembled streams' bytes, in draw order,
// with a vertex past its stream shown as "-" rather than read.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/gpu/records/capture_lines.h"

namespace {

std::string Written(const gpu::Assembled& a, uint32_t shown) {
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    gpu::CaptureInputs(file, a, shown);
    std::string text(size_t(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
    return text;
}

TEST(CaptureLines, InputValuesStayInsideTheirStreams) {
    // Three vertices of 20 bytes: a float pair at 0, four bytes at 8, one float at 12.
    std::vector<uint8_t> bytes(60, 0);
    for (int v = 0; v < 3; ++v) {
        const float pair[2] = {float(v), -0.5f * float(v)}, one = 10.0f + float(v);
        const uint8_t colour[4] = {0, 51, 255, uint8_t(v * 102)};
        std::memcpy(&bytes[v * 20], pair, 8);
        std::memcpy(&bytes[v * 20 + 8], colour, 4);
        std::memcpy(&bytes[v * 20 + 12], &one, 4);
    }
    const uint32_t indices32[2] = {2, 0};
    const uint16_t indices16[2] = {1, 7};  // vertex 7 lies past the stream
    struct Case {
        const char* name;
        uint32_t index_count, vertex_count, length;
        const uint8_t* indices;
        uint8_t sixteen;
        uint32_t shown;
        const char* want;
    } cases[] = {
        {"in order", 0, 3, 60, nullptr, 0, 2,
         "\n     in0 stream 0 offset 0 format 16: (0 -0) (1 -0.5)"
         "\n     in3 stream 0 offset 8 format 28: (0 0.2 1 0) (0 0.2 1 0.4)"
         "\n     in9 stream 0 offset 12 format 41: (10) (11)"},
        {"one vertex drawn", 0, 1, 60, nullptr, 0, 2,
         "\n     in0 stream 0 offset 0 format 16: (0 -0)"
         "\n     in3 stream 0 offset 8 format 28: (0 0.2 1 0)"
         "\n     in9 stream 0 offset 12 format 41: (10)"},
        {"32-bit indices", 2, 0, 60, reinterpret_cast<const uint8_t*>(indices32), 0, 2,
         "\n     in0 stream 0 offset 0 format 16: (2 -1) (0 -0)"
         "\n     in3 stream 0 offset 8 format 28: (0 0.2 1 0.8) (0 0.2 1 0)"
         "\n     in9 stream 0 offset 12 format 41: (12) (10)"},
        {"an index past the stream", 2, 0, 60, reinterpret_cast<const uint8_t*>(indices16), 1, 2,
         "\n     in0 stream 0 offset 0 format 16: (1 -0.5) -"
         "\n     in3 stream 0 offset 8 format 28: (0 0.2 1 0.4) -"
         "\n     in9 stream 0 offset 12 format 41: (11) -"},
        {"a stream cut inside the last vertex", 0, 3, 52, nullptr, 0, 3,
         "\n     in0 stream 0 offset 0 format 16: (0 -0) (1 -0.5) (2 -1)"
         "\n     in3 stream 0 offset 8 format 28: (0 0.2 1 0) (0 0.2 1 0.4) (0 0.2 1 0.8)"
         "\n     in9 stream 0 offset 12 format 41: (10) (11) -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::Assembled a;
        a.streams[0] = {bytes.data(), c.length, 20};
        a.stream_count = 1;
        a.attribute_mask = 1u | 1u << 3 | 1u << 9;
        a.attributes[0] = 16u | 0u << 16;
        a.attributes[3] = 28u | 8u << 16;
        a.attributes[9] = 41u | 12u << 16;
        a.index_count = c.index_count;
        a.vertex_count = c.vertex_count;
        a.indices = c.indices;
        a.indices_16bit = c.sixteen;
        EXPECT_EQ(Written(a, c.shown), c.want);
    }
    // A format no attribute is given, or a stream number out of range: nothing is read.
    gpu::Assembled odd;
    odd.streams[0] = {bytes.data(), 60, 20};
    odd.attribute_mask = 1u | 2u;
    odd.attributes[0] = 99u;
    odd.attributes[1] = 2u | 20u << 8;
    odd.vertex_count = 1;
    EXPECT_EQ(Written(odd, 2), "\n     in0 stream 0 offset 0 format 99: -"
                               "\n     in1 stream 20 offset 0 format 2: -");
}

TEST(CaptureLines, DescribedInputsNameTheFirstVertices) {
    gpu::State state;
    const uint16_t indices[3] = {9, 4, 1};
    EXPECT_EQ(gpu::DescribeInputs(state, 5, nullptr, 2), " | streams 0 vertices 5 6");
    EXPECT_EQ(gpu::DescribeInputs(state, 5, reinterpret_cast<const uint8_t*>(indices), 2),
              " | streams 0 vertices 9 4 indexed");
    EXPECT_EQ(gpu::DescribeInputs(state, 0, reinterpret_cast<const uint8_t*>(indices), 1),
              " | streams 0 vertices 9 indexed");
}

}  // namespace
