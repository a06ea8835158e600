// Begin/end pairs into backend draws: index ranges, inline indices, inline vertex arrays and
// immediate vertices; vertices copied through the up ring; the hidden switch and the draw tag.
// The up ring's reuse of its halves has a program of its own (gfxhle_up_ring_test.cpp).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/gpu/interp/interp.h"
#include "runtime/d3d/gfxhle/walker/walker_layouts.h"
#include "tests/runtime/d3d/gfxhle_walk_kit.h"

namespace push_test {
namespace {

using gpu::testing::Format;

class PairDraws : public WalkTest {
protected:
    // A vertex shader whose attribute 0 is a float4 in stream 0 and attribute 3 a colour.
    static std::shared_ptr<gpu::VertexShader> Shader(uint32_t program_word) {
        auto shader = std::make_shared<gpu::VertexShader>();
        shader->handle = 0x8C000101;
        shader->attributes[0] = {0, 0, 0x42};
        shader->attributes[3] = {1, 0, 0x40};
        shader->strides[0] = 16;
        shader->strides[1] = 4;
        shader->program = {program_word, 2, 3, 4};
        shader->type = 0x2078;
        return shader;
    }
    static void Use(const std::shared_ptr<gpu::VertexShader>& shader) {
        d3d::State().vertex_shader = shader;
        d3d::State().vertex_shader_handle = shader->handle;
    }
    // The bytes of the vertex buffer that a recorded draw's stream 0 points at.
    static std::vector<uint8_t> Stream0(const gpu::State& s, size_t bytes) {
        const uint32_t data = kernel::Get32(mem::Base(), s.streams[0].header + 4);
        const uint8_t* at = mem::Base() + mem::VirtualFromPhysical(data);
        return std::vector<uint8_t>(at, at + bytes);
    }
    template <class T>
    static std::vector<uint8_t> Bytes(const std::vector<T>& values) {
        std::vector<uint8_t> bytes(values.size() * sizeof(T));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }
};

// Draw-array words: a run that continues the last one extends it.
// Records the tag each draw is given.
class TagRecorder : public gpu::testing::RecordingBackend {
public:
    void Draw(const gpu::State& state, uint32_t prim, uint32_t first, uint32_t count,
              const uint8_t* indices) override {
        tags.push_back(gpu::interp::g_draw_tag.value);
        RecordingBackend::Draw(state, prim, first, count, indices);
    }
    std::vector<uint64_t> tags;
};

// Draws of one game tag: in the layer's own scratch push buffer their tags follow only the order
// of the draws, wherever the buffer's writing stands that frame; in a push buffer of the game's
// (a sub-buffer) the draw's address tells draws apart, so the same draw at the same address
// keeps its tag from frame to frame and one elsewhere gets another.
TEST_F(PairDraws, DrawTagsOfScratchAndSubBufferDraws) {
    auto recorder = std::make_unique<TagRecorder>();
    TagRecorder& tags = *recorder;
    backend_ = std::move(recorder);
    d3d::g_backend = backend_.get();
    d3d::g_tag = {0x1234, 0x5678, 0};
    const auto pairs = [](Encoder& e) {
        for (int i = 0; i < 2; ++i)
            e.Increasing(0x17FC, {5}).Increasing(0x1810, {2u << 24}).Increasing(0x17FC, {0});
    };
    Encoder main(main_);
    // A frame of two draws at where: in the scratch buffer by a jump there, in a sub-buffer by
    // a call.
    const auto frame = [&](uint32_t where, bool scratch) {
        tags.tags.clear();
        if (scratch) {
            main.Jump(where);
            main.MoveTo(where);
            pairs(main);
        } else {
            Encoder side(where);
            pairs(side);
            side.Return();
            main.Call(where);
        }
        WalkTo(main);
        d3d::EndFrameDraws();
        return tags.tags;
    };
    const std::vector<uint64_t> scratch_a = frame(main_ + 0x100, true);
    const std::vector<uint64_t> scratch_b = frame(main_ + 0x400, true);
    ASSERT_EQ(scratch_a.size(), 2u);
    EXPECT_NE(scratch_a[0], scratch_a[1]) << "the second draw of the key is told apart";
    EXPECT_EQ(scratch_a, scratch_b) << "the scratch buffer's position does not count";

    const std::vector<uint64_t> side_a = frame(side_ + 0x100, false);
    const std::vector<uint64_t> side_again = frame(side_ + 0x100, false);
    const std::vector<uint64_t> side_elsewhere = frame(side_ + 0x800, false);
    ASSERT_EQ(side_a.size(), 2u);
    ASSERT_EQ(side_elsewhere.size(), 2u);
    EXPECT_NE(side_a[0], side_a[1]);
    EXPECT_EQ(side_a, side_again) << "the same draws at the same addresses";
    EXPECT_NE(side_a[0], side_elsewhere[0]) << "the address tells draws of one key apart";
    EXPECT_NE(side_a[1], side_elsewhere[1]);
    EXPECT_NE(side_a[0], scratch_a[0]);
    d3d::g_tag = {};
}

// The layouts and chip-program shaders made from a vertex shader do not keep it alive: once
// the game deleted it and no state or batch holds it, it is freed.
TEST_F(PairDraws, MadeShadersDoNotKeepTheirBaseAlive) {
    using Shader = std::shared_ptr<gpu::VertexShader>;
    struct Case {
        const char* name;
        std::function<Shader(const Shader&)> make;
    };
    const Case cases[] = {
        {"packed layout", [](const Shader& s) { return d3d::PackedLayout(s); }},
        {"immediate layout", [](const Shader& s) { return d3d::ImmediateLayout(s, 3); }},
        {"raw layout", [](const Shader& s) { return d3d::RawLayout(s); }},
        {"chip program shader",
         [](const Shader& s) {
             d3d::State().vertex_shader = s;
             d3d::State().vertex_shader_handle = 0x11;
             static const uint32_t kLast[4] = {0x11, 0x22, 0x33, 0x45};
             std::memcpy(d3d::g_prog[0], kLast, sizeof kLast);
             d3d::g_prog_start = 0;
             d3d::g_chip_program = true;
             d3d::g_chip_dirty = false;
             d3d::BackendDraw(5, 0, 3, nullptr);
             d3d::g_chip_program = false;
             d3d::State().vertex_shader.reset();
             auto* recorder = static_cast<gpu::testing::RecordingBackend*>(d3d::g_backend);
             return recorder->DrawStates().back().vertex_shader;
         }},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            auto shader = std::make_shared<gpu::VertexShader>();
            shader->attributes[0].stream = 0;
            shader->attributes[0].format = 0x42;
            const std::weak_ptr<gpu::VertexShader> watch = shader;
            EXPECT_TRUE(c.make(shader)) << c.name;
            shader.reset();
            EXPECT_TRUE(watch.expired()) << c.name << " round " << round;
        }
    }
    backend_.reset();  // its draw states hold the shaders it was handed
    d3d::g_backend = nullptr;
}

TEST_F(PairDraws, IndexRanges) {
    Encoder e(main_);
    d3d::State().base_vertex = 7;
    e.Increasing(0x17FC, {5}).Same(0x1810, {0x02000000, 0x01000003, 0x00000010}).Increasing(0x17FC, {0});
    WalkTo(e);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 5 0 5", "Draw 5 16 1"}));
    const auto states = backend_->DrawStates();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].base_vertex, 0u) << "ranges count from vertex 0";
    EXPECT_EQ(d3d::State().base_vertex, 7u) << "and the base vertex comes back";
}

TEST_F(PairDraws, InlineIndices) {
    Encoder e(main_);
    e.Increasing(0x17FC, {4});
    e.Same(0x1800, {0x00010000, 0x00030002});    // two per word, low half first
    e.Increasing(0x1808, {0x00000004});          // one 32-bit index
    e.Increasing(0x1808, {0x00010000});          // above 0xFFFF: none
    e.Increasing(0x17FC, {0});
    WalkTo(e);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 4 0 5 indices 0 1 2 3 4"}));
    // Index words outside a pair are ignored.
    e.Same(0x1800, {0x00050006}).Increasing(0x17FC, {6});
    e.Increasing(0x1800, {0x00090008, 0x0000000A});  // the second word is a 0x1804 of the 0x1800 header
    e.Increasing(0x17FC, {0});
    WalkTo(e);
    EXPECT_EQ(Draws().back(), "Draw 6 0 4 indices 8 9 10 0");
}

// The first non-empty collection of a pair draws: ranges before inline words before indices.
TEST_F(PairDraws, RangesWinOverIndices) {
    Encoder e(main_);
    e.Increasing(0x17FC, {5}).Same(0x1800, {0x00010000}).Increasing(0x1810, {0x02000000});
    e.Increasing(0x17FC, {0});
    WalkTo(e);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 5 0 3"}));
}

// An inline vertex array with a vertex shader: its attributes packed into stream 0 and drawn
// through the up ring.
TEST_F(PairDraws, InlineArrayWithAVertexShader) {
    auto shader = Shader(0x11);
    Use(shader);
    d3d::State().streams[2] = {0x8C000200, 12, 0x42};
    Encoder e(main_);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 3 * 5; ++i) words.push_back(i * 0x01010101);
    e.Increasing(0x17FC, {5}).Same(0x1818, words).Increasing(0x17FC, {0});
    WalkTo(e);
    ASSERT_EQ(Draws(), (std::vector<std::string>{"Draw 5 0 3"}));
    const gpu::State drawn = backend_->DrawStates()[0];
    ASSERT_TRUE(drawn.vertex_shader);
    EXPECT_EQ(drawn.vertex_shader->strides[0], 20u);
    EXPECT_EQ(drawn.vertex_shader->attributes[3].stream, 0);
    EXPECT_EQ(drawn.vertex_shader->attributes[3].offset, 16u);
    EXPECT_EQ(drawn.vertex_shader->program, shader->program);
    EXPECT_EQ(drawn.streams[0].stride, 20u);
    EXPECT_EQ(drawn.streams[0].format, 0u);
    EXPECT_EQ(drawn.streams[2].format, 0u) << "every stream's format is cleared for the draw";
    EXPECT_EQ(Stream0(drawn, 60), Bytes(words));
    EXPECT_EQ(d3d::State().vertex_shader, shader);
    EXPECT_EQ(d3d::State().streams[2].format, 0x42u) << "streams come back after the draw";
}

// Words that the shader's vertex size does not divide but 28 does: raw vertices (float4
// position, colour, float2 texture coordinate) with the shader's program.
TEST_F(PairDraws, RawVertices) {
    auto first = Shader(0x11), second = Shader(0x22);
    Encoder e(main_);
    const std::vector<uint32_t> words(14, 0x3F800000);  // two 28-byte vertices
    Use(first);
    e.Increasing(0x17FC, {2}).Same(0x1818, words).Increasing(0x17FC, {0});
    WalkTo(e);
    Use(second);
    e.Increasing(0x17FC, {2}).Same(0x1818, words).Increasing(0x17FC, {0});
    WalkTo(e);
    ASSERT_EQ(Draws(), (std::vector<std::string>{"Draw 2 0 2", "Draw 2 0 2"}));
    const auto states = backend_->DrawStates();
    const auto& a = states[0].vertex_shader;
    const auto& b = states[1].vertex_shader;
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b) << "one layout per base shader";
    EXPECT_EQ(a->program, first->program) << "a queued draw's layout never changes";
    EXPECT_EQ(b->program, second->program);
    EXPECT_EQ(a->strides[0], 28u);
    EXPECT_EQ(a->attributes[1].offset, 16u);
    EXPECT_EQ(a->attributes[1].format, 0x40u);
    EXPECT_EQ(a->attributes[2].offset, 20u);
    EXPECT_EQ(a->attributes[2].format, 0x22u);
    EXPECT_EQ(states[0].vertex_shader_handle & 1, 1u);
    Use(first);
    e.Increasing(0x17FC, {2}).Same(0x1818, words).Increasing(0x17FC, {0});
    WalkTo(e);
    EXPECT_EQ(backend_->DrawStates()[2].vertex_shader, a) << "made once and reused";
}

TEST_F(PairDraws, InlineArrayThatFitsNoLayoutIsDropped) {
    Use(Shader(0x11));
    Encoder e(main_);
    e.Increasing(0x17FC, {5}).Same(0x1818, {1, 2, 3}).Increasing(0x17FC, {0});
    testing::internal::CaptureStderr();
    WalkTo(e);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Draws().empty());
    EXPECT_NE(log.find("d3d: inline array primitive 5 dropped, 12 bytes of vertices of 16"), std::string::npos) << log;
}

// Immediate vertices: each completed position appends the attribute set; the draw packs the
// written attributes as float4 in attribute order.
TEST_F(PairDraws, ImmediateVertices) {
    Encoder e(main_);
    e.Increasing(0x17FC, {5});
    std::vector<float> expected;
    for (uint32_t v = 0; v < 3; ++v) {
        const float x = float(v), y = float(v) + 0.5f;
        e.Increasing(0x1940 + 4 * 3, {0x00FF8000 + v});                      // attribute 3: bytes
        e.Increasing(0x1A20, {FloatBits(y), FloatBits(x), FloatBits(1.0f), FloatBits(2.0f)});  // attribute 2
        e.Increasing(0x1880, {FloatBits(x), FloatBits(y)});                  // attribute 0: completes
        expected.insert(expected.end(), {x, y, 0.0f, 1.0f, y, x, 1.0f, 2.0f,
                                         float(v) / 255.0f, 128.0f / 255.0f, 1.0f, 0.0f});
    }
    e.Increasing(0x17FC, {0});
    WalkTo(e);
    ASSERT_EQ(Draws(), (std::vector<std::string>{"Draw 5 0 3"}));
    const gpu::State drawn = backend_->DrawStates()[0];
    ASSERT_TRUE(drawn.vertex_shader);
    EXPECT_EQ(drawn.vertex_shader->strides[0], 48u);
    EXPECT_EQ(drawn.vertex_shader->attributes[2].offset, 16u);
    EXPECT_EQ(drawn.vertex_shader->attributes[3].offset, 32u);
    EXPECT_EQ(drawn.vertex_shader->attributes[1].stream, -1);
    EXPECT_EQ(drawn.vertex_shader_handle & 1, 1u);
    EXPECT_EQ(Stream0(drawn, expected.size() * 4), Bytes(expected));
    EXPECT_FALSE(d3d::State().vertex_shader);
    EXPECT_EQ(d3d::State().vertex_shader_handle, 0u);
}

TEST_F(PairDraws, ImmediateAttributeForms) {
    Encoder e(main_);
    e.Increasing(0x17FC, {1});
    e.Increasing(0x1900 + 4 * 1, {0xFFFE0003});              // attribute 1: two shorts
    e.Increasing(0x1980 + 8 * 2, {0x00020001, 0xFFFF0004}); // attribute 2: four shorts
    e.Increasing(0x1500, {FloatBits(1), FloatBits(2), FloatBits(3)});  // position, w = 1
    e.Increasing(0x1518, {FloatBits(4), FloatBits(5), FloatBits(6), FloatBits(7)});
    e.Increasing(0x17FC, {0});
    WalkTo(e);
    ASSERT_EQ(Draws(), (std::vector<std::string>{"Draw 1 0 2"}));
    const std::vector<float> expected = {1, 2, 3, 1, 3, -2, 0, 1, 1, 2, 4, -1,
                                         4, 5, 6, 7, 3, -2, 0, 1, 1, 2, 4, -1};
    EXPECT_EQ(Stream0(backend_->DrawStates()[0], expected.size() * 4), Bytes(expected));
}

// Immediate vertices outside a pair only set the current attributes; an end without vertices
// draws nothing.
TEST_F(PairDraws, NothingToDraw) {
    Encoder e(main_);
    e.Increasing(0x1880, {FloatBits(1), FloatBits(2)});
    e.Increasing(0x17FC, {5}).Increasing(0x17FC, {0});
    e.Increasing(0x17FC, {0});
    e.Increasing(0x1818, {1}).Increasing(0x1810, {0});
    WalkTo(e);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(d3d::g_im_attr[0][1], 2.0f);
}

// A pair that collected in two ways draws at its end; a second end draws nothing more, and no
// draw ever goes out with primitive 0.
TEST_F(PairDraws, ASecondEndDrawsNothing) {
    struct Row {
        const char* name;
        std::function<void(Encoder&)> collect;
    };
    const std::vector<uint32_t> words(15, FloatBits(1));  // three packed 20-byte vertices
    const Row rows[] = {
        {"ranges and inline words",
         [&](Encoder& e) { e.Increasing(0x1810, {0x02000000}).Same(0x1818, words); }},
        {"inline words and inline indices",
         [&](Encoder& e) { e.Same(0x1818, words).Same(0x1808, {0, 1, 2}); }},
        {"ranges and inline indices",
         [&](Encoder& e) { e.Same(0x1800, {0x00010000}).Increasing(0x1810, {0x02000000}); }},
    };
    Use(Shader(0x11));
    Encoder e(main_);
    size_t drawn = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        e.Increasing(0x17FC, {5});
        row.collect(e);
        e.Increasing(0x17FC, {0});
        WalkTo(e);
        const std::vector<std::string> first = Draws();
        EXPECT_GT(first.size(), drawn);
        drawn = first.size();
        e.Increasing(0x17FC, {0});
        WalkTo(e);
        EXPECT_EQ(Draws(), first);
    }
    for (const std::string& draw : Draws()) EXPECT_NE(draw.rfind("Draw 0 ", 0), 0u) << draw;
}

// Each collection of a pair holds at most one up-ring block (2 MiB); a pair that passes it
// draws nothing, and the next pair draws again. Inline words of 16-byte vertices, and immediate
// positions (each write of 0x1884 completes one 16-byte vertex).
TEST_F(PairDraws, CollectionsAreCappedAtOneBlock) {
    auto shader = Shader(0x11);
    shader->attributes[3] = {};  // position alone: 16-byte vertices
    struct Case {
        uint32_t method, words;
        bool drawn;
    } cases[] = {
        {0x1818, 0x80000, true}, {0x1818, 0x80001, false},
        {0x1884, 0x20000, true}, {0x1884, 0x20001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.method << " " << c.words);
        SetUp();
        if (c.method == 0x1818) Use(shader);
        Encoder big(big_);
        big.Increasing(0x17FC, {6});
        for (uint32_t left = c.words; left > 0;) {
            const uint32_t n = left < 2047 ? left : 2047;
            big.Same(c.method, std::vector<uint32_t>(n, 0x3F800000));
            left -= n;
        }
        big.Increasing(0x17FC, {0}).Return();
        ASSERT_LE(big.Here(), big_ + kBigSize);
        Encoder main(main_);
        main.Call(big_);
        main.Increasing(0x17FC, {5}).Increasing(0x1810, {0x02000000}).Increasing(0x17FC, {0});
        testing::internal::CaptureStderr();
        WalkTo(main);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.drawn) {
            EXPECT_EQ(Draws(), (std::vector<std::string>{
                                   Format("Draw 6 0 %u", c.method == 0x1818 ? c.words / 4 : c.words),
                                   "Draw 5 0 3"}));
        } else {
            EXPECT_EQ(Draws(), std::vector<std::string>{"Draw 5 0 3"});
            EXPECT_NE(log.find("d3d: draw of primitive 6 dropped: its vertex data passes 2097152 bytes"),
                      std::string::npos) << log;
        }
    }
}

// Vertex data of more than 2 MiB: the first 2 MiB are copied (the size is computed in 64 bits)
// and only the whole primitives in them are drawn.
TEST_F(PairDraws, DrawUpLargerThanABlock) {
    std::vector<uint8_t> data(0x200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    struct Case {
        uint32_t prim, count, stride;
        const char* draw;
    } cases[] = {
        {5, 0x10000000, 0x100, "Draw 5 0 8190"},  // count x stride = 2^36
        {8, 100000, 28, "Draw 8 0 74896"},
        {6, 100000, 28, "Draw 6 0 74898"},
        {5, 70000, 32, "Draw 5 0 65535"},      // 65536 vertices copied: the last triangle is cut
        {5, 4, 12, "Draw 5 0 4"},              // all copied: drawn as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draw);
        SetUp();
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::DrawUp(c.prim, c.count, data.data(), c.stride);
        ASSERT_EQ(Draws(), std::vector<std::string>{c.draw});
        const size_t copied = std::min<uint64_t>(uint64_t(c.count) * c.stride, 0x200000);
        EXPECT_EQ(Stream0(backend_->DrawStates()[0], copied),
                  std::vector<uint8_t>(data.begin(), data.begin() + copied));
    }
}

TEST_F(PairDraws, HiddenDrawsAreDropped) {
    Encoder e(main_);
    e.Increasing(0x17FC, {5}).Increasing(0x1810, {0x02000000}).Increasing(0x17FC, {0});
    SetPut(e.Here());
    EXPECT_FALSE(d3d::SetDrawHidden(true)) << "the draw written before is walked first";
    EXPECT_EQ(Draws().size(), 1u);
    EXPECT_EQ(d3d::g_walk.load(), e.Here());
    EXPECT_TRUE(d3d::SetDrawHidden(true));
    e.Increasing(0x17FC, {5}).Increasing(0x1810, {0x02000000}).Increasing(0x17FC, {0});
    WalkTo(e);
    EXPECT_EQ(Draws().size(), 1u);
    e.Increasing(0x17FC, {5}).Increasing(0x1810, {0x02000000}).Increasing(0x17FC, {0});
    SetPut(e.Here());
    EXPECT_TRUE(d3d::SetDrawHidden(false));
    EXPECT_EQ(Draws().size(), 1u) << "written while hidden";
    e.Increasing(0x17FC, {5}).Increasing(0x1810, {0x02000000}).Increasing(0x17FC, {0});
    WalkTo(e);
    EXPECT_EQ(Draws().size(), 2u);
}

TEST_F(PairDraws, SetDrawTagWalksFirst) {
    Encoder e(main_);
    Marker(e, 0);
    SetPut(e.Here());
    const d3d::DrawTag previous = d3d::SetDrawTag({1, 2, 3});
    EXPECT_EQ(previous.word0 | previous.word1 | previous.byte, 0u);
    EXPECT_EQ(Reg(0x400), 1u);
    EXPECT_EQ(d3d::g_walk.load(), e.Here());
    const d3d::DrawTag back = d3d::SetDrawTag({});
    EXPECT_EQ(back.word0, 1u);
    EXPECT_EQ(back.word1, 2u);
    EXPECT_EQ(back.byte, 3u);
}

}  // namespace
}  // namespace push_test
