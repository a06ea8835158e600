// Assembly of draws from hand-made states over guest memory: fixed-function formats (XYZ and
// XYZRHW with a diffuse colour and one texture coordinate), the chip's own vertex arrays,
// quads into indexed triangles, and streams that cover every index read.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "core/gpu/draws/assemble.h"
#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/records/hash.h"
#include "core/mem/mem.h"
#include "tests/core/kit/guest_kit.h"

namespace {

class AssembleTest : public ::testing::Test {
protected:
    // A vertex buffer: its header names the data by physical address.
    uint32_t Buffer(const std::vector<uint8_t>& bytes, uint32_t& data) {
        data = guest_.Alloc(uint32_t(bytes.size()));
        guest_.WriteBytes(data, bytes.data(), uint32_t(bytes.size()));
        const uint32_t header = guest_.Alloc(16);
        guest_.Write32(header + 4, mem::PhysicalFromVirtual(data));
        return header;
    }
    static std::vector<uint8_t> Bytes(uint32_t vertices, uint32_t stride) {
        std::vector<uint8_t> bytes(size_t(vertices) * stride);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
        return bytes;
    }
    static std::vector<uint32_t> Indices(const gpu::Assembled& a) {
        std::vector<uint32_t> out(a.index_count);
        std::memcpy(out.data(), a.indices, a.index_count * 4u);
        return out;
    }
    guest_kit::Guest guest_;
};

TEST_F(AssembleTest, FixedFunctionFormats) {
    struct Case {
        const char* name;
        uint32_t fvf, stride;
        uint32_t attributes[16];  // expected attribute words
    };
    const Case cases[] = {
        {"XYZ DIFFUSE TEX1", gpu::kFvfXyz | gpu::kFvfDiffuse | 1u << gpu::kFvfTexCountShift, 24,
         {6, 0, 0, 28 | 12 << 16, 0, 0, 0, 0, 0, 16 | 16 << 16}},
        {"XYZRHW DIFFUSE TEX1",
         gpu::kFvfXyzrhw | gpu::kFvfDiffuse | 1u << gpu::kFvfTexCountShift, 28,
         {2, 0, 0, 28 | 16 << 16, 0, 0, 0, 0, 0, 16 | 20 << 16}},
        {"XYZRHW DIFFUSE", gpu::kFvfXyzrhw | gpu::kFvfDiffuse, 20, {2, 0, 0, 28 | 16 << 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::VertexShader layout;
        ASSERT_EQ(gpu::FvfInputs(c.fvf, layout), c.stride);
        const std::vector<uint8_t> bytes = Bytes(6, c.stride);
        uint32_t data = 0;
        auto state = std::make_unique<gpu::State>();
        state->vertex_shader_handle = c.fvf;
        state->streams[0] = {Buffer(bytes, data), c.stride, 0};
        gpu::Assembled a;
        // Three vertices from the second: one stream of exactly those bytes.
        ASSERT_TRUE(gpu::Assemble(*state, gpu::kTriangles, 1, 3, nullptr, a, false));
        EXPECT_EQ(a.primitive_class, 2);
        EXPECT_EQ(a.variant, 0);
        EXPECT_EQ(a.stream_count, 1u);
        EXPECT_EQ(a.stream_mask, 1);
        EXPECT_EQ(a.index_count, 0u);
        EXPECT_EQ(a.vertex_count, 3u);
        EXPECT_EQ(a.streams[0].stride, c.stride);
        ASSERT_EQ(a.streams[0].length, 3 * c.stride);
        EXPECT_EQ(std::vector<uint8_t>(a.streams[0].data, a.streams[0].data + a.streams[0].length),
                  std::vector<uint8_t>(bytes.begin() + c.stride, bytes.begin() + 4 * c.stride));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(a.attributes[i], c.attributes[i]) << i;
    }
}

TEST_F(AssembleTest, QuadsBecomeIndexedTriangles) {
    const uint32_t fvf = gpu::kFvfXyzrhw | gpu::kFvfDiffuse | 1u << gpu::kFvfTexCountShift;
    const std::vector<uint8_t> bytes = Bytes(8, 28);
    uint32_t data = 0;
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = fvf;
    state->streams[0] = {Buffer(bytes, data), 28, 0};
    gpu::Assembled a;
    ASSERT_TRUE(gpu::Assemble(*state, gpu::kQuads, 0, 8, nullptr, a, false));
    EXPECT_EQ(a.primitive_class, 2);
    EXPECT_EQ(a.variant, 0);
    EXPECT_EQ(a.indices_16bit, 0);
    EXPECT_EQ(Indices(a), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(a.streams[0].length, 8u * 28u);

    // Indexed quads: only the vertices the indices name, rebased to the lowest.
    const uint16_t quad[4] = {7, 5, 6, 4};
    ASSERT_TRUE(gpu::Assemble(*state, gpu::kQuads, 0, 4, reinterpret_cast<const uint8_t*>(quad),
                              a, false));
    EXPECT_EQ(Indices(a), (std::vector<uint32_t>{3, 1, 2, 3, 2, 0}));
    ASSERT_EQ(a.streams[0].length, 4u * 28u);
    EXPECT_EQ(a.streams[0].data[0], bytes[4 * 28]);

    // An incomplete quad draws nothing.
    EXPECT_FALSE(gpu::Assemble(*state, gpu::kQuads, 0, 3, nullptr, a, false));
}

TEST_F(AssembleTest, IndexedStreamsCoverEveryIndex) {
    const uint32_t fvf = gpu::kFvfXyz | gpu::kFvfDiffuse;
    const std::vector<uint8_t> bytes = Bytes(10, 16);
    uint32_t data = 0;
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = fvf;
    state->streams[0] = {Buffer(bytes, data), 16, 0};
    const uint16_t list[6] = {9, 2, 5, 2, 9, 3};
    gpu::Assembled a;
    ASSERT_TRUE(gpu::Assemble(*state, gpu::kTriangleStrip, 0, 6,
                              reinterpret_cast<const uint8_t*>(list), a, false));
    EXPECT_EQ(a.variant, 1);
    EXPECT_EQ(Indices(a), (std::vector<uint32_t>{7, 0, 3, 0, 7, 1}));
    ASSERT_EQ(a.streams[0].length, 8u * 16u);  // vertices 2 to 9
    EXPECT_EQ(std::vector<uint8_t>(a.streams[0].data, a.streams[0].data + 128),
              std::vector<uint8_t>(bytes.begin() + 32, bytes.end()));

    // An index past the buffer's memory: not drawn.
    const uint16_t far[3] = {0, 1, 60000};
    EXPECT_FALSE(gpu::Assemble(*state, gpu::kTriangles, 0, 3,
                               reinterpret_cast<const uint8_t*>(far), a, false));
}

TEST_F(AssembleTest, ChipVertexArrays) {
    // Positions (float3, stride 12) and colours (bytes, stride 4) in two buffers.
    const std::vector<uint8_t> positions = Bytes(3, 12), colours = Bytes(3, 4);
    uint32_t pdata = 0, cdata = 0;
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = 1;
    state->streams[0] = {Buffer(positions, pdata), 12, 0x32};
    state->streams[3] = {Buffer(colours, cdata), 4, 0x40};
    state->streams[5] = {0, 0, 0x02};  // a disabled array
    gpu::Assembled a;
    ASSERT_TRUE(gpu::Assemble(*state, gpu::kPoints, 0, 3, nullptr, a, false));
    EXPECT_EQ(a.primitive_class, 0);
    EXPECT_EQ(a.stream_count, 2u);
    EXPECT_EQ(a.attribute_mask, (1 << 0) | (1 << 3));
    EXPECT_EQ(a.attributes[0], 6u);
    EXPECT_EQ(a.attributes[3], 28u | 1u << 8);
    EXPECT_EQ(a.streams[1].length, 12u);

    // Unknown primitive, no vertices, an attribute type the renderer cannot take.
    EXPECT_FALSE(gpu::Assemble(*state, 11, 0, 3, nullptr, a, false));
    EXPECT_FALSE(gpu::Assemble(*state, gpu::kPoints, 0, 0, nullptr, a, false));
    state->streams[3].format = 0x45;
    EXPECT_FALSE(gpu::Assemble(*state, gpu::kPoints, 0, 3, nullptr, a, false));
}

TEST_F(AssembleTest, TessellatedTriangleListsArePatches) {
    const std::vector<uint8_t> bytes = Bytes(3, 12);
    uint32_t data = 0;
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = gpu::kFvfXyz;
    state->streams[0] = {Buffer(bytes, data), 12, 0};
    gpu::Assembled a;
    ASSERT_TRUE(gpu::Assemble(*state, gpu::kTriangles, 0, 3, nullptr, a, true));
    EXPECT_EQ(a.primitive_class, 3);
    ASSERT_TRUE(gpu::Assemble(*state, gpu::kTriangleStrip, 0, 3, nullptr, a, true));
    EXPECT_EQ(a.primitive_class, 2);
}

// The streams a draw reads are those its assembly takes vertices from: a draw with an FVF code
// and no program reads stream 0, so the render thread must get a copy of that header.
TEST_F(AssembleTest, StreamsReadFollowAssembly) {
    struct Case {
        const char* name;
        uint32_t handle;
        int program_stream;  // the program's one attribute's stream, -1 for no program
        uint32_t array_formats[16];
        uint32_t expected;
    };
    const Case cases[] = {
        {"FVF XYZ DIFFUSE", gpu::kFvfXyz | gpu::kFvfDiffuse, -1, {}, 1u},
        {"no vertices described", 0, -1, {}, 0u},
        {"program on stream 2", 1, 2, {}, 1u << 2},
        {"program handle without a declaration", 1, -1, {}, 0u},
        {"chip arrays 0 and 3, 5 disabled", 1, -1, {0x32, 0, 0, 0x40, 0, 0x02}, 1u | 1u << 3},
        {"FVF XYZ beside chip array 3", gpu::kFvfXyz, -1, {0, 0, 0, 0x32}, 1u | 1u << 3},
        {"FVF XYZ with stream 0 a disabled chip array", gpu::kFvfXyz, -1, {0x02}, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<gpu::State>();
        state->vertex_shader_handle = c.handle;
        if (c.program_stream >= 0) {
            auto program = std::make_shared<gpu::VertexShader>();
            program->attributes[0] = {c.program_stream, 0, 0x32};
            state->vertex_shader = program;
        }
        for (int s = 0; s < 16; ++s) state->streams[s].format = c.array_formats[s];
        EXPECT_EQ(gpu::StreamsRead(*state), c.expected);
    }
}

// A chip array on any one stream counts beside an FVF code's layout, which reads stream 0: the
// layout's own answer alone would leave the array's stream out.
TEST(FvfLayouts, ChipArraysOnAnyStreamAreRead) {
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = gpu::kFvfXyz | gpu::kFvfDiffuse;
    EXPECT_EQ(gpu::StreamsRead(*state), 1u) << "no chip arrays";
    for (int s = 0; s < 16; ++s) {
        SCOPED_TRACE(testing::Message() << "chip array on stream " << s);
        for (gpu::Stream& stream : state->streams) stream.format = 0;
        state->streams[s].format = 0x32;
        EXPECT_EQ(gpu::StreamsRead(*state), 1u | 1u << s);
    }
}

// The layouts kept for recent FVF codes answer as a fresh layout would, whether draws repeat one
// code, take turns between two, or move on to a third code while one of the last two is kept:
// a kept layout answered for a code other than its own would describe the wrong vertices.
TEST(FvfLayouts, KeptLayoutsMatchFreshOnes) {
    constexpr uint32_t kPlain = gpu::kFvfXyz | gpu::kFvfDiffuse;
    constexpr uint32_t kTextured =
        gpu::kFvfXyzrhw | gpu::kFvfDiffuse | 1u << gpu::kFvfTexCountShift;
    constexpr uint32_t kLit = gpu::kFvfXyz | gpu::kFvfNormal | gpu::kFvfSpecular;
    constexpr uint32_t kNoVertex = 0;
    // Turns between two codes, then between a kept one and a new one, then a code that
    // describes no vertex, then back.
    const uint32_t sequence[] = {kPlain,    kTextured, kPlain, kTextured, kLit,   kTextured,
                                 kLit,      kTextured, kPlain, kLit,      kPlain, kNoVertex,
                                 kPlain,    kNoVertex, kLit,   kLit,      kTextured};
    auto state = std::make_unique<gpu::State>();
    for (size_t i = 0; i < std::size(sequence); ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i << ", code " << std::hex << sequence[i]);
        state->vertex_shader_handle = sequence[i];
        gpu::VertexShader fresh;
        const uint32_t size = gpu::FvfInputs(sequence[i], fresh);
        uint32_t fresh_streams = 0;
        for (const gpu::VertexAttribute& attribute : fresh.attributes)
            if (attribute.stream >= 0) fresh_streams |= 1u << attribute.stream;

        const gpu::VertexShader* kept = gpu::InputLayout(*state);
        if (size == 0) {
            EXPECT_EQ(kept, nullptr);
        } else {
            ASSERT_NE(kept, nullptr);
            for (int a = 0; a < 16; ++a) {
                SCOPED_TRACE(testing::Message() << "attribute " << a);
                EXPECT_EQ(kept->attributes[a].stream, fresh.attributes[a].stream);
                EXPECT_EQ(kept->attributes[a].offset, fresh.attributes[a].offset);
                EXPECT_EQ(kept->attributes[a].format, fresh.attributes[a].format);
                EXPECT_EQ(kept->strides[a], fresh.strides[a]);
            }
        }
        EXPECT_EQ(gpu::StreamsRead(*state), size == 0 ? 0u : fresh_streams);
    }
}

}  // namespace

TEST_F(AssembleTest, RunsPastTheLastVertexNumberAreNotDrawn) {
    const std::vector<uint8_t> bytes = Bytes(8, 16);
    uint32_t data = 0;
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = gpu::kFvfXyz | gpu::kFvfDiffuse;
    state->streams[0] = {Buffer(bytes, data), 16, 0};
    gpu::Assembled a;
    // Vertex numbers 0xFFFFFFFE, 0xFFFFFFFF, then 0 again: the run would span every number.
    EXPECT_FALSE(gpu::Assemble(*state, gpu::kTriangles, 0xFFFFFFFEu, 3, nullptr, a, false));
    EXPECT_FALSE(gpu::Assemble(*state, gpu::kTriangleStrip, 0xFFFFFFFFu, 2, nullptr, a, false));
    // The same buffer read from its start is drawn: the refusal above is the run's, not the data's.
    ASSERT_TRUE(gpu::Assemble(*state, gpu::kTriangles, 2, 3, nullptr, a, false));
    EXPECT_EQ(a.vertex_count, 3u);
    EXPECT_EQ(a.index_count, 0u);
    ASSERT_EQ(a.streams[0].length, 3u * 16u);
    EXPECT_EQ(a.streams[0].data[0], bytes[2 * 16]);
}

// One Assembled reused for a run of different draws, as the renderer reuses its own: each
// result must be what that draw alone gives, whatever came before it (nothing of a previous
// draw's layout, streams or indices left behind), including the layout word.
TEST_F(AssembleTest, ReusedResultHoldsOnlyTheLatestDraw) {
    const uint32_t xyz_tex = gpu::kFvfXyz | gpu::kFvfDiffuse | 1u << gpu::kFvfTexCountShift;
    const uint32_t rhw = gpu::kFvfXyzrhw | gpu::kFvfDiffuse;
    uint32_t data24 = 0, data20 = 0, pdata = 0, cdata = 0;
    const uint32_t buffer24 = Buffer(Bytes(8, 24), data24);
    const uint32_t buffer20 = Buffer(Bytes(8, 20), data20);
    const uint32_t positions = Buffer(Bytes(8, 12), pdata);
    const uint32_t colours = Buffer(Bytes(8, 4), cdata);
    const uint16_t quad_indices[4] = {3, 1, 2, 5};

    struct Case {
        const char* name;
        bool arrays;  // the chip's vertex arrays (positions, colours) instead of an FVF code
        uint32_t fvf;
        uint32_t primitive, first, count;
        const uint16_t* indices;
        uint32_t streams, vertex_count;
        std::vector<uint32_t> index_list;
        uint16_t attribute_mask;
        uint32_t attributes[16];
    };
    const Case cases[] = {
        {"arrays, two streams", true, 0, gpu::kPoints, 0, 3, nullptr, 2, 3, {}, 0x9,
         {6, 0, 0, 28 | 1 << 8}},
        {"XYZ DIFFUSE TEX1", false, xyz_tex, gpu::kTriangles, 1, 3, nullptr, 1, 3, {}, 0x209,
         {6, 0, 0, 28 | 12 << 16, 0, 0, 0, 0, 0, 16 | 16 << 16}},
        {"XYZRHW DIFFUSE indexed quad", false, rhw, gpu::kQuads, 0, 4, quad_indices, 1, 0,
         {2, 0, 1, 2, 1, 4}, 0x9, {2, 0, 0, 28 | 16 << 16}},
        {"XYZ DIFFUSE TEX1 again", false, xyz_tex, gpu::kTriangleStrip, 0, 4, nullptr, 1, 4, {},
         0x209, {6, 0, 0, 28 | 12 << 16, 0, 0, 0, 0, 0, 16 | 16 << 16}},
        {"XYZRHW DIFFUSE", false, rhw, gpu::kTriangles, 2, 3, nullptr, 1, 3, {}, 0x9,
         {2, 0, 0, 28 | 16 << 16}},
        {"arrays again", true, 0, gpu::kLines, 2, 2, nullptr, 2, 2, {}, 0x9,
         {6, 0, 0, 28 | 1 << 8}},
    };
    gpu::Assembled a;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto state = std::make_unique<gpu::State>();
            if (c.arrays) {
                state->vertex_shader_handle = 1;
                state->streams[0] = {positions, 12, 0x32};
                state->streams[3] = {colours, 4, 0x40};
            } else {
                state->vertex_shader_handle = c.fvf;
                state->streams[0] = {c.fvf == rhw ? buffer20 : buffer24, c.fvf == rhw ? 20u : 24u,
                                     0};
            }
            ASSERT_TRUE(gpu::Assemble(*state, c.primitive, c.first, c.count,
                                      reinterpret_cast<const uint8_t*>(c.indices), a, false));
            EXPECT_EQ(a.stream_count, c.streams);
            EXPECT_EQ(a.stream_mask, (1u << c.streams) - 1);
            for (uint32_t s = c.streams; s < 16; ++s) {
                EXPECT_EQ(a.streams[s].data, nullptr) << s;
                EXPECT_EQ(a.streams[s].length, 0u) << s;
                EXPECT_EQ(a.inputs[s].stride, 0u) << s;
            }
            EXPECT_EQ(a.vertex_count, c.vertex_count);
            ASSERT_EQ(a.index_count, c.index_list.size());
            if (a.index_count != 0) {
                EXPECT_EQ(Indices(a), c.index_list);
            }
            EXPECT_EQ(a.attribute_mask, c.attribute_mask);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(a.attributes[i], c.attributes[i]) << i;
            // The layout word is the hash of the attribute words with the mask folded in.
            EXPECT_EQ(a.layout,
                      gpu::Hash(c.attributes, sizeof c.attributes, gpu::kHashSeed) ^ c.attribute_mask);
        }
    }
}
