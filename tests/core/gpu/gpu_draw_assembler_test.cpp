// The draw path's kept assembly: a draw that reads exactly what the previous draw read keeps
// the previous assembly, and every input the assembly reads defeats that when it changes. Each
// case makes a first draw, changes exactly one input (a draw argument, the state's stream words
// or layout, guest memory under the headers, the streams or the indices) and draws again, some
// with a draw of another layout between; what the second draw must give is written here from
// what the case set up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/gpu/draws/assemble.h"
#include "core/gpu/draws/draw_assembler.h"
#include "core/gpu/draws/vertex_input.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "core/mem/pages.h"
#include "tests/core/kit/guest_kit.h"

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kStride = 20;  // position with rhw, diffuse colour
constexpr uint32_t kFvf = gpu::kFvfXyzrhw | gpu::kFvfDiffuse;
constexpr uint32_t kPositionWord = 2;                 // four floats, stream 0, offset 0
constexpr uint32_t kDiffuseWord = 28 | 16u << 16;     // four bytes, stream 0, offset 16

// A page of guest memory of its own, so that it can be decommitted without touching others.
uint32_t OwnPage() {
    const uint32_t at = mem::AllocContiguous(kPage, 0, 0x0BFFFFFF, kPage);
    EXPECT_NE(at, 0u);
    return at;
}

// The draw the first call makes, as each case may start it differently.
struct Draw {
    gpu::State state;
    uint32_t primitive = gpu::kTriangles, first = 0, count = 3;
    bool tessellated = false;
    std::vector<uint16_t> indices;  // empty: a run of vertices
    const uint8_t* Indices() const {
        return indices.empty() ? nullptr : reinterpret_cast<const uint8_t*>(indices.data());
    }
};

// Two vertex buffers, each header and its eight vertices on pages of their own.
struct Guest {
    uint32_t header = 0, data = 0, other_header = 0, other_data = 0;
};

// What the second draw must give.
struct Want {
    bool ok = true;
    bool reused = false;
    uint32_t data_offset = 0;  // from the start of the buffer's vertices
    bool other_buffer = false;
    uint32_t length = 3 * kStride;
    uint32_t vertex_count = 3;
    std::vector<uint32_t> indices;
    uint8_t primitive_class = 2, variant = 0;
    uint16_t attribute_mask = 0x9;
    uint32_t diffuse_word = kDiffuseWord;
};

struct Case {
    const char* name;
    std::function<void(Draw&)> start;  // null: the plain first draw
    std::function<void(Draw&, Guest&)> change;
    Want want;
    // A draw of another layout comes between the two (draws taking turns): the second draw is
    // compared with the assembly made before it.
    bool turn = false;
};

// The program layout the program cases read their stream through: the same attributes as the
// FVF code, declared.
std::shared_ptr<gpu::VertexShader> Program() {
    auto program = std::make_shared<gpu::VertexShader>();
    program->handle = 1;
    program->attributes[0] = {0, 0, 0x42};
    program->attributes[3] = {0, 16, 0x40};
    program->strides[0] = kStride;
    return program;
}

void UseProgram(Draw& d) {
    d.state.vertex_shader_handle = 1;
    d.state.vertex_shader = Program();
    d.state.streams[0].stride = 0;  // the declared stride is read
}

class DrawAssemblerTest : public ::testing::Test {
protected:
    Guest NewBuffers() {
        Guest g;
        g.header = OwnPage();
        g.data = OwnPage();
        g.other_header = OwnPage();
        g.other_data = OwnPage();
        for (uint32_t i = 0; i < 8 * kStride; ++i) {
            guest_.base()[g.data + i] = uint8_t(i + 1);
            guest_.base()[g.other_data + i] = uint8_t(i * 3 + 2);
        }
        guest_.Write32(g.header + 4, mem::PhysicalFromVirtual(g.data));
        guest_.Write32(g.other_header + 4, mem::PhysicalFromVirtual(g.other_data));
        return g;
    }
    guest_kit::Guest guest_;
};

TEST_F(DrawAssemblerTest, KeepsTheAssemblyOnlyWhileEveryInputHolds) {
    const auto decommit = [](uint32_t address) { mem::pages::Decommit(address / kPage, 1); };
    const Case cases[] = {
        {"nothing changed", nullptr, [](Draw&, Guest&) {}, {.reused = true}},
        {"the vertex bytes rewritten (the assembly points at them)", nullptr,
         [this](Draw&, Guest& g) { guest_.Write32(g.data, 0x12345678); }, {.reused = true}},
        {"primitive", nullptr, [](Draw& d, Guest&) { d.primitive = gpu::kTriangleStrip; },
         {.variant = 1}},
        {"first vertex", nullptr, [](Draw& d, Guest&) { d.first = 2; },
         {.data_offset = 2 * kStride}},
        {"count", nullptr, [](Draw& d, Guest&) { d.count = 6; },
         {.length = 6 * kStride, .vertex_count = 6}},
        {"tessellation", nullptr, [](Draw& d, Guest&) { d.tessellated = true; },
         {.primitive_class = 3}},
        {"indices given instead of a run", nullptr,
         [](Draw& d, Guest&) { d.indices = {2, 1, 0}; },
         {.vertex_count = 0, .indices = {2, 1, 0}}},
        {"index values rewritten in place", [](Draw& d) { d.indices = {0, 1, 2}; },
         [](Draw& d, Guest&) { d.indices[1] = 2, d.indices[2] = 1; },
         {.vertex_count = 0, .indices = {0, 2, 1}}},
        {"index values rewritten to other vertices", [](Draw& d) { d.indices = {0, 1, 2}; },
         [](Draw& d, Guest&) { d.indices = {3, 4, 5}; },
         {.data_offset = 3 * kStride, .vertex_count = 0, .indices = {0, 1, 2}}},
        {"stream header moved to another address", nullptr,
         [](Draw& d, Guest& g) { d.state.streams[0].header = g.other_header; },
         {.other_buffer = true}},
        {"the header's data word rewritten", nullptr,
         [this](Draw&, Guest& g) {
             guest_.Write32(g.header + 4, mem::PhysicalFromVirtual(g.other_data));
         },
         {.other_buffer = true}},
        {"the header's page decommitted", nullptr,
         [&](Draw&, Guest& g) { decommit(g.header); }, {.ok = false}},
        {"the vertices' page decommitted", nullptr,
         [&](Draw&, Guest& g) { decommit(g.data); }, {.ok = false}},
        {"stream stride", nullptr, [](Draw& d, Guest&) { d.state.streams[0].stride = 24; },
         {.length = 2 * 24 + 24}},
        {"FVF code", nullptr,
         [](Draw& d, Guest&) { d.state.vertex_shader_handle = gpu::kFvfXyzrhw; },
         {.attribute_mask = 0x1, .diffuse_word = 0}},
        {"program layout's offset changed in place", UseProgram,
         [](Draw& d, Guest&) { d.state.vertex_shader->attributes[3].offset = 12; },
         {.diffuse_word = 28 | 12u << 16}},
        {"program layout's stride changed in place", UseProgram,
         [](Draw& d, Guest&) { d.state.vertex_shader->strides[0] = 24; },
         {.length = 2 * 24 + 24}},
        {"another program with another layout", UseProgram,
         [](Draw& d, Guest&) {
             d.state.vertex_shader = Program();
             d.state.vertex_shader->attributes[3].stream = -1;
         },
         {.attribute_mask = 0x1, .diffuse_word = 0}},
        {"nothing changed, taking turns", nullptr, [](Draw&, Guest&) {}, {.reused = true}, true},
        {"the header's data word rewritten, taking turns", nullptr,
         [this](Draw&, Guest& g) {
             guest_.Write32(g.header + 4, mem::PhysicalFromVirtual(g.other_data));
         },
         {.other_buffer = true}, true},
        {"the vertices' page decommitted, taking turns", nullptr,
         [&](Draw&, Guest& g) { decommit(g.data); }, {.ok = false}, true},
        {"index values rewritten in place, taking turns", [](Draw& d) { d.indices = {0, 1, 2}; },
         [](Draw& d, Guest&) { d.indices[1] = 2, d.indices[2] = 1; },
         {.vertex_count = 0, .indices = {0, 2, 1}}, true},
        {"stream header moved, taking turns", nullptr,
         [](Draw& d, Guest& g) { d.state.streams[0].header = g.other_header; },
         {.other_buffer = true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guest g = NewBuffers();
        Draw d;
        d.state.vertex_shader_handle = kFvf;
        d.state.streams[0] = {g.header, kStride, 0};
        if (c.start) c.start(d);
        gpu::DrawAssembler assembler;
        ASSERT_TRUE(assembler.Assemble(d.state, d.primitive, d.first, d.count, d.Indices(),
                                       d.tessellated));
        EXPECT_FALSE(assembler.Reused());
        if (c.turn) {
            gpu::State other = d.state;
            other.vertex_shader_handle = gpu::kFvfXyzrhw;
            other.vertex_shader = nullptr;
            ASSERT_TRUE(assembler.Assemble(other, d.primitive, d.first, d.count, nullptr, false));
            EXPECT_FALSE(assembler.Reused());
            EXPECT_EQ(assembler.Result().attribute_mask, 0x1);
        }
        c.change(d, g);
        const bool ok = assembler.Assemble(d.state, d.primitive, d.first, d.count, d.Indices(),
                                           d.tessellated);
        const Want& w = c.want;
        EXPECT_EQ(assembler.Reused(), w.reused);
        ASSERT_EQ(ok, w.ok);
        if (!ok) continue;
        const gpu::Assembled& a = assembler.Result();
        const uint32_t vertices = (w.other_buffer ? g.other_data : g.data) + w.data_offset;
        ASSERT_EQ(a.stream_count, 1u);
        EXPECT_EQ(a.streams[0].data, kernel::g_base + vertices);
        EXPECT_EQ(a.streams[0].length, w.length);
        EXPECT_EQ(a.vertex_count, w.vertex_count);
        ASSERT_EQ(a.index_count, w.indices.size());
        for (uint32_t i = 0; i < a.index_count; ++i) EXPECT_EQ(gpu::IndexAt(a, i), w.indices[i]);
        EXPECT_EQ(a.primitive_class, w.primitive_class);
        EXPECT_EQ(a.variant, w.variant);
        EXPECT_EQ(a.attribute_mask, w.attribute_mask);
        EXPECT_EQ(a.attributes[0], kPositionWord);
        EXPECT_EQ(a.attributes[3], w.diffuse_word);
    }
}

// The indices are compared as the draw gave them, not by where they lie: the same values at
// another address keep the assembly, and the caller's buffer may be reused at once.
TEST_F(DrawAssemblerTest, IndicesAreComparedByValue) {
    Guest g = NewBuffers();
    gpu::State state;
    state.vertex_shader_handle = kFvf;
    state.streams[0] = {g.header, kStride, 0};
    std::vector<uint16_t> first = {4, 6, 5}, again = first;
    gpu::DrawAssembler assembler;
    ASSERT_TRUE(assembler.Assemble(state, gpu::kTriangles, 0, 3,
                                   reinterpret_cast<const uint8_t*>(first.data()), false));
    first.assign({7, 7, 7});  // the caller's buffer overwritten after the draw
    ASSERT_TRUE(assembler.Assemble(state, gpu::kTriangles, 0, 3,
                                   reinterpret_cast<const uint8_t*>(again.data()), false));
    EXPECT_TRUE(assembler.Reused());
    const gpu::Assembled& a = assembler.Result();
    EXPECT_EQ(a.streams[0].data, kernel::g_base + g.data + 4 * kStride);
    ASSERT_EQ(a.index_count, 3u);
    EXPECT_EQ(gpu::IndexAt(a, 0), 0u);
    EXPECT_EQ(gpu::IndexAt(a, 1), 2u);
    EXPECT_EQ(gpu::IndexAt(a, 2), 1u);
}

}  // namespace

// Every stream's three words are inputs, the last stream's as much as the first: a chip vertex
// array set on stream s reads attribute s, so a changed word there must give the assembly a
// fresh gpu::Assemble of the changed state gives, never the kept one.
TEST_F(DrawAssemblerTest, EveryStreamWordDefeatsTheKeptAssembly) {
    struct StreamCase {
        const char* name;
        uint32_t stream;
        std::function<void(gpu::Stream&, const Guest&)> change;
    };
    const StreamCase cases[] = {
        {"stream 1 header", 1, [](gpu::Stream& s, const Guest& g) { s.header = g.other_header; }},
        {"stream 7 stride", 7, [](gpu::Stream& s, const Guest&) { s.stride = 24; }},
        {"stream 15 header", 15, [](gpu::Stream& s, const Guest& g) { s.header = g.other_header; }},
        {"stream 15 stride", 15, [](gpu::Stream& s, const Guest&) { s.stride = 24; }},
        {"stream 15 format", 15, [](gpu::Stream& s, const Guest&) { s.format = 0x22; }},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        Guest g = NewBuffers();
        gpu::State state;
        state.vertex_shader_handle = kFvf;
        state.streams[0] = {g.header, kStride, 0};
        state.streams[c.stream] = {g.header, kStride, 0x12};  // one float from the chip's array
        gpu::DrawAssembler assembler;
        ASSERT_TRUE(assembler.Assemble(state, gpu::kTriangles, 0, 3, nullptr, false));
        ASSERT_TRUE(assembler.Assemble(state, gpu::kTriangles, 0, 3, nullptr, false));
        EXPECT_TRUE(assembler.Reused());  // the unchanged draw keeps it
        c.change(state.streams[c.stream], g);
        EXPECT_TRUE(assembler.Assemble(state, gpu::kTriangles, 0, 3, nullptr, false));
        EXPECT_FALSE(assembler.Reused());
        gpu::Assembled fresh;
        EXPECT_TRUE(gpu::Assemble(state, gpu::kTriangles, 0, 3, nullptr, fresh, false, nullptr));
        const gpu::Assembled& a = assembler.Result();
        // Expectations only: a wrong case goes on to the next one.
        EXPECT_EQ(a.stream_count, fresh.stream_count);
        for (uint32_t s = 0; s < std::min(a.stream_count, fresh.stream_count); ++s) {
            EXPECT_EQ(a.streams[s].data, fresh.streams[s].data);
            EXPECT_EQ(a.streams[s].length, fresh.streams[s].length);
            EXPECT_EQ(a.streams[s].stride, fresh.streams[s].stride);
        }
        EXPECT_EQ(a.attribute_mask, 0x9u | 1u << c.stream);
        EXPECT_EQ(a.attribute_mask, fresh.attribute_mask);
        EXPECT_EQ(std::memcmp(a.attributes, fresh.attributes, sizeof a.attributes), 0);
    }
}
