// The shader, constant and draw replacements through the guest-call kit: declarations and
// program read-back, constants, pixel shader definitions in the combiner registers, chip
// programs with their hashes, draw tags across frames, and the bytes each draw path delivers.
// Expected hashes and tag values were computed apart from this code (Python, from the
// published mixing formulas).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gpu/draws/tag_table.h"
#include "core/gpu/programs/combiners.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/runtime/d3d/gfxhle_device_kit.h"
#include "tests/runtime/d3d/push_encoder.h"

namespace device_test {
namespace {

using push_test::FloatBits;

constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kTooSmall = 0x88760867;

// Fixture over the device kit that creates a device with default parameters and then resets the
// globals an earlier test could leave set: chip program and its dirty flag, program start, hidden
// draws, the draw tag and the guest dirty-flag word. It then calls Mark and records how many draws
// the backend already holds. Draws, DrawBytes, TagOf and DrawState then count only from this
// test's first draw, which assumes the backend's tag, vertex and state lists each grow by one
// entry per draw.
class ShaderTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(Create(Params{}), 0u);
        d3d::g_chip_program = false;
        d3d::g_chip_dirty = false;
        d3d::g_prog_start = 0;
        d3d::g_hidden = false;
        d3d::SetDrawTag({});
        // Zeroing the guest dirty-flag word means any bit a test reads afterwards was set by its
        // own calls.
        guest_.Write32(d3d::kDirtyFlags, 0);
        Mark();
        // The offset is taken from the tag list but is also used to index the vertex and state
        // lists, so all three must stay in step.
        draws_ = g_backend->tags.size();
    }

    // Copies the words to a fresh guest block and returns its address. The block is four bytes
    // larger than the data, so an empty list still asks for a block of four bytes.
    uint32_t Words(const std::vector<uint32_t>& words) {
        const uint32_t at = guest_.Alloc(uint32_t(words.size() * 4) + 4);
        guest_.WriteBytes(at, words.data(), uint32_t(words.size() * 4));
        return at;
    }
    uint32_t Floats(const std::vector<float>& floats) {
        const uint32_t at = guest_.Alloc(uint32_t(floats.size() * 4) + 4);
        guest_.WriteBytes(at, floats.data(), uint32_t(floats.size() * 4));
        return at;
    }
    // The call's fourth argument is always 0 here, and its result must be 0. The handle comes back
    // through the out word; handles made this way have bit 0 set, which the declaration test
    // checks.
    uint32_t CreateVertexShader(uint32_t declaration, uint32_t program) {
        const uint32_t out = guest_.Alloc(4);
        EXPECT_EQ(guest_.CallPopping(sub_005366A0, {declaration, program, out, 0}, 4, "create vs"), 0u);
        return guest_.Read32(out);
    }
    void SetVertexShader(uint32_t handle) { guest_.CallPopping(sub_00536930, {handle}, 1, "set vs"); }
    // The game's push buffer: commands appended at the put pointer.
    void Push(const std::function<void(push_test::Encoder&)>& write) {
        // The encoder starts at the put pointer kept in the device word. Writing Here back
        // afterwards makes the device see the commands as appended.
        push_test::Encoder e(guest_.Read32(d3d::kDevice));
        write(e);
        guest_.Write32(d3d::kDevice, e.Here());
    }
    // rfind with position 0 matches only at the start of the text, so only log entries that begin
    // with "Draw " are kept, in call order.
    std::vector<std::string> Draws() const {
        std::vector<std::string> out;
        for (const std::string& text : Calls())
            if (text.rfind("Draw ", 0) == 0) out.push_back(text);
        return out;
    }
    // Stream 0's vertex bytes of the n-th draw since SetUp.
    const std::vector<uint8_t>& DrawBytes(size_t n) const { return g_backend->vertices.at(draws_ + n); }
    uint64_t TagOf(size_t n) const { return g_backend->tags.at(draws_ + n).value; }
    // Takes a fresh copy of every backend state into the mutable member so a const method can
    // return a reference. That reference is invalidated by the next DrawState call, which replaces
    // the vector.
    const gpu::State& DrawState(size_t n) const {
        states_ = g_backend->DrawStates();
        return states_.at(draws_ + n);
    }
    static std::vector<uint8_t> Bytes(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(p, p + size);
    }
    // The vertex count goes in eax and the first vertex in ecx, with the primitive as the only
    // stack argument. The call log shows this as "Draw prim first count", so DrawVertices(5, 2, 3)
    // logs "Draw 5 2 3".
    void DrawVertices(uint32_t prim, uint32_t first, uint32_t count) {
        guest_.context().eax = count;
        guest_.context().ecx = first;
        guest_.CallPopping(sub_0053A930, {prim}, 1, "draw vertices");
    }
    void Swap() { guest_.CallPopping(sub_0053D700, {}, 0, "swap"); }

    size_t draws_ = 0;
    mutable std::vector<gpu::State> states_;
};

// ---- Vertex shaders ----

TEST_F(ShaderTest, DeclarationsAreCopiedUpToTheirEndAndStopAt1024Words) {
    // Each case creates a shader from a token list and checks how many words its declaration kept.
    // A list with no end token is cut at the 1024-word cap, and the end token itself is counted.
    struct Case {
        const char* name;
        std::vector<uint32_t> tokens;  // as in guest memory (0: no declaration)
        size_t expected;
    };
    // 1100 words run past the 1024-word cap, so the copy stops at 1024 and nothing finds an end.
    std::vector<uint32_t> endless(1100, 0);  // NOP tokens without an end
    std::vector<uint32_t> ended(5, 0);
    ended.push_back(kEnd);
    ended.push_back(0x20000001);  // after the end: not copied
    const Case cases[] = {
        {"no end token", endless, 1024},
        {"end token after five", ended, 6},
        {"only the end token", {kEnd}, 1},
    };
    for (const Case& c : cases) {
        const uint32_t handle = CreateVertexShader(Words(c.tokens), 0);
        // A vertex shader handle from the create call has bit 0 set, and the set call relies on
        // it.
        ASSERT_EQ(handle & 1, 1u) << c.name;
        SetVertexShader(handle);
        ASSERT_TRUE(d3d::State().vertex_shader) << c.name;
        EXPECT_EQ(d3d::State().vertex_shader->declaration.size(), c.expected) << c.name;
    }
    // A declaration address of 0 still yields a handle, but the shader's declaration is empty.
    const uint32_t none = CreateVertexShader(0, 0);
    SetVertexShader(none);
    EXPECT_TRUE(d3d::State().vertex_shader->declaration.empty());
}

TEST_F(ShaderTest, DeclarationGivesLayoutAndConstantsThatSetVertexShaderLoads) {
    const float c10[4] = {1.5f, -2.0f, 3.25f, 4.0f};
    // Offsets are worked out from the tokens. Register 0 is float3 (12 bytes) at offset 0, the
    // colour at 12 takes 4 bytes, and the skip adds 8, so stream 0's stride is 12 + 4 + 8 = 24.
    // Stream 1 holds only a float2, so its stride is 8.
    std::vector<uint32_t> tokens = {
        0x20000000,  // stream 0
        0x40320000,  // register 0: float3
        0x40400003,  // register 3: colour
        0x50020000,  // skip two dwords
        0x20000001,  // stream 1
        0x40220009,  // register 9: float2
        0x8200000A,  // one constant at register 10
    };
    for (float f : c10) tokens.push_back(FloatBits(f));
    tokens.push_back(kEnd);
    const uint32_t handle = CreateVertexShader(Words(tokens), 0);
    // Clearing before the set means the only marks left are those the set itself made from the
    // declaration's constant.
    ClearDirty();
    SetVertexShader(handle);
    const gpu::State& s = d3d::State();
    ASSERT_TRUE(s.vertex_shader);
    const gpu::VertexShader& vs = *s.vertex_shader;
    EXPECT_EQ(vs.handle, handle);
    EXPECT_EQ(s.vertex_shader_handle, handle);
    struct Attr {
        uint32_t reg;
        int32_t stream;
        uint32_t offset, format;
    };
    for (const Attr& a : {Attr{0, 0, 0, 0x32}, Attr{3, 0, 12, 0x40}, Attr{9, 1, 0, 0x22}}) {
        EXPECT_EQ(vs.attributes[a.reg].stream, a.stream) << a.reg;
        EXPECT_EQ(vs.attributes[a.reg].offset, a.offset) << a.reg;
        EXPECT_EQ(vs.attributes[a.reg].format, a.format) << a.reg;
    }
    // Register 1 is named by no token, so its stream stays negative, which means absent.
    EXPECT_LT(vs.attributes[1].stream, 0);
    EXPECT_EQ(vs.strides[0], 24u);
    EXPECT_EQ(vs.strides[1], 8u);
    EXPECT_EQ(std::memcmp(s.vertex_constants[10], c10, 16), 0);
    // Constant register 10 falls in chunk 10 / 4 = 2, so only bit 2 of the vertex-constant mask is
    // set.
    EXPECT_EQ(s.vertex_dirty, uint64_t(1) << 2);
    // All three bits in 0x70 of the guest dirty-flag word must be set by the set call.
    EXPECT_EQ(guest_.Read32(d3d::kDirtyFlags) & 0x70, 0x70u);
}

TEST_F(ShaderTest, ProgramReadBackSizesAndTheTooSmallError) {
    // Two instructions, type 0x2078.
    const std::vector<uint32_t> program = {2u << 16 | 0x2078, 1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t handle = CreateVertexShader(0, Words(program));
    const uint32_t empty = CreateVertexShader(Words({kEnd}), 0);
    // Eight instruction words plus the header word come to 36 bytes. The read-back writes all nine
    // words, header included.
    constexpr uint32_t kNeeded = 8 * 4 + 4;
    struct Case {
        const char* name;
        uint32_t handle, size;
        bool buffer;
        uint32_t result, size_after;
        bool written;
    };
    const Case cases[] = {
        {"exact size", handle, kNeeded, true, 0, kNeeded, true},
        {"larger buffer", handle, 100, true, 0, kNeeded, true},
        {"one byte short", handle, kNeeded - 1, true, kTooSmall, kNeeded, false},
        {"size query without buffer", handle, 0, false, 0, kNeeded, false},
        {"no program", empty, 64, true, 0, 0, false},
        {"unknown handle", 0x12345679, 64, true, 0, 0, false},
    };
    // The call takes the buffer in eax, the size word's address in ecx and the handle in edx. It
    // always rewrites the size word: with the bytes needed, or with 0 when there is no program or
    // the handle is unknown.
    for (const Case& c : cases) {
        const uint32_t buffer = c.buffer ? guest_.Alloc(128) : 0;
        const uint32_t size = guest_.Alloc(4);
        guest_.Write32(size, c.size);
        guest_.context().eax = buffer;
        guest_.context().ecx = size;
        guest_.context().edx = c.handle;
        EXPECT_EQ(guest_.CallPopping(sub_00536CE0, {}, 0, c.name), c.result) << c.name;
        EXPECT_EQ(guest_.Read32(size), c.size_after) << c.name;
        // Only the exact and larger sizes copy anything. One byte short returns kTooSmall yet
        // still reports the 36 bytes needed, so the caller can retry with the right size.
        if (c.written) {
            for (uint32_t i = 0; i < program.size(); ++i)
                EXPECT_EQ(guest_.Read32(buffer + 4 * i), program[i]) << c.name << " word " << i;
        } else if (buffer) {
            EXPECT_EQ(guest_.Read32(buffer), 0u) << c.name;
        }
    }
}

TEST_F(ShaderTest, ConstantSettersCopyMarkAndStopAtTheLastRegister) {
    std::vector<float> values;
    for (int i = 0; i < 32; ++i) values.push_back(float(i) + 0.5f);
    const uint32_t data = Floats(values);
    struct Case {
        const char* name;
        GuestFunction fn;
        std::vector<uint32_t> args;  // stack arguments
        uint32_t reg;
        uint32_t copied;             // registers written from reg on
        uint32_t next;               // the chip's constant pointer after
    };
    // The register goes in ecx and the data in edx. Each register holds four floats, and each
    // dirty bit covers a chunk of four registers. "general, 32 words" copies 8 registers from 100,
    // so it sets bits 25 and 26. Starting at 188, only registers 188 to 191 exist, so 4 are
    // copied, yet the pointer still moves on by 8 to 196.
    const Case cases[] = {
        {"one (42)", sub_FFFF0042, {}, 20, 1, 21},
        {"one (41)", sub_FFFF0041, {}, 30, 1, 31},
        {"four", sub_FFFF0043, {}, 40, 4, 44},
        {"general, 32 words", sub_00536C00, {32}, 100, 8, 108},
        {"past the last register", sub_00536C00, {32}, 188, 4, 196},
    };
    for (const Case& c : cases) {
        // Resetting the whole state in each case keeps the previous case's constants and marks out
        // of the comparison.
        d3d::State() = gpu::State{};
        ClearDirty();
        guest_.context().ecx = c.reg;
        guest_.context().edx = data;
        guest_.CallPopping(c.fn, c.args, uint32_t(c.args.size()), c.name);
        const gpu::State& s = d3d::State();
        uint64_t dirty = 0;
        for (uint32_t i = 0; i < c.copied; ++i) {
            EXPECT_EQ(std::memcmp(s.vertex_constants[c.reg + i], &values[4 * i], 16), 0) << c.name << i;
            // A register's dirty bit is its index divided by four, so consecutive registers often
            // share one bit.
            dirty |= uint64_t(1) << ((c.reg + i) / 4);
        }
        EXPECT_EQ(s.vertex_dirty, dirty) << c.name;
        EXPECT_EQ(d3d::g_vs_const_reg, c.next) << c.name;
    }
    // A register past the last one changes nothing.
    d3d::g_vs_const_reg = 7;
    // The registers run from 0 to 191, so 192 is past the end. The call copies nothing and leaves
    // the pointer at the 7 set above.
    guest_.context().ecx = 192;
    guest_.context().edx = data;
    guest_.CallPopping(sub_FFFF0042, {}, 0, "register 192");
    EXPECT_EQ(d3d::g_vs_const_reg, 7u);
}

// ---- Pixel shaders ----

TEST_F(ShaderTest, PixelShaderDefinitionGoesToTheCombinerRegisters) {
    uint32_t definition[60];
    // Every word gets a distinct value, so the register each one lands in can be identified.
    for (uint32_t k = 0; k < 60; ++k) definition[k] = 0x1000 + k;
    const uint32_t source = Words(std::vector<uint32_t>(definition, definition + 60));
    const uint32_t out = guest_.Alloc(4);
    ASSERT_EQ(guest_.CallPopping(sub_FFFF000E, {source, out}, 2, "create ps"), 0u);
    const uint32_t handle = guest_.Read32(out);
    ASSERT_NE(handle, 0u);
    // Pixel shader handles have bit 0 clear, unlike vertex shader handles.
    EXPECT_EQ(handle & 1, 0u);
    // The handle points at a guest copy of the definition, not at the game's own bytes.
    const uint32_t copy = guest_.Read32(handle + 8);
    ASSERT_NE(copy, 0u);
    EXPECT_NE(copy, source);
    guest_.Write32(source, 0);
    EXPECT_EQ(guest_.Read32(copy), definition[0]);
    // 240 bytes are all 60 definition words.
    EXPECT_EQ(guest_.ReadBytes(copy, 240), Bytes(definition, 240));

    ClearDirty();
    guest_.context().eax = handle;
    guest_.CallPopping(sub_00538690, {}, 0, "set ps");
    const gpu::State& s = d3d::State();
    ASSERT_TRUE(s.pixel_shader);
    EXPECT_EQ(s.pixel_shader->handle, handle);
    // The register of each definition word.
    struct Row {
        uint32_t word, method, count;
    };
    // Each row maps a run of definition words to consecutive registers starting at a method
    // offset, and methods are indexed by offset / 4. Words 0 to 7, for example, fill 0x260 through
    // 0x27C. Word 54 is not in any row, because it goes to render state 136 instead.
    const Row rows[] = {{0, 0x260, 8},   {8, 0x288, 1},   {9, 0x28C, 1},   {10, 0xA60, 8},
                        {18, 0xA80, 8},  {26, 0xAA0, 8},  {34, 0xAC0, 8},  {42, 0x17F8, 1},
                        {43, 0x1E20, 1}, {44, 0x1E24, 1}, {45, 0x1E40, 8}, {53, 0x1E60, 1},
                        {55, 0x1E74, 1}, {56, 0x1E78, 1}};
    for (const Row& r : rows)
        for (uint32_t i = 0; i < r.count; ++i)
            EXPECT_EQ(s.methods[(r.method + 4 * i) / 4], definition[r.word + i])
                << std::hex << "method " << r.method + 4 * i;
    EXPECT_EQ(s.render_states[136], definition[54]);
    // Word 54 is written both to the state's render states and to the game's render-state block,
    // so the two agree.
    EXPECT_EQ(guest_.Read32(d3d::kRenderStates + 4 * 136), definition[54]);
    // The combiners the GPU core translates take the definition's texture modes.
    gpu::rc::Registers combiners;
    // Reading the combiner registers back from the state shows that the definition's texture modes
    // reach the translation.
    gpu::rc::Read(s, combiners);
    EXPECT_EQ(combiners.stages, definition[54]);
    EXPECT_NE(s.method_dirty, 0u);
    // Word 8 of this definition is nonzero. The next test shows that such a shader counts as
    // having a final combiner.
    EXPECT_TRUE(d3d::g_ps_final);

    // Deleting frees the handle: the next shader may get the same block.
    guest_.CallPopping(sub_FFFF000F, {handle}, 1, "delete ps");
}

TEST_F(ShaderTest, LeavingAFinalCombinerAsksForTheFogFlush) {
    uint32_t with[60] = {}, without[60] = {};
    // Only the nonzero word 8 tells the two shaders apart: with[8] marks a final combiner, and
    // without has none.
    with[8] = 0x55;
    const uint32_t out = guest_.Alloc(4);
    guest_.CallPopping(sub_FFFF000E, {Words(std::vector<uint32_t>(with, with + 60)), out}, 2, "a");
    const uint32_t final = guest_.Read32(out);
    guest_.CallPopping(sub_FFFF000E, {Words(std::vector<uint32_t>(without, without + 60)), out}, 2, "b");
    const uint32_t plain = guest_.Read32(out);
    struct Step {
        uint32_t handle;
        uint32_t flush;  // the 0x2000 flag after the step
    };
    // Starting from no shader and no final combiner makes the first step's expected flag
    // deterministic.
    d3d::g_ps_handle = 0;
    d3d::g_ps_final = false;
    // The 0x2000 flag is set only when a shader with a final combiner is replaced by one without.
    // Going from final to plain sets it, and so does going from final to handle 0. Going from no
    // shader to plain does not, because nothing final was left.
    const Step steps[] = {{final, 0}, {plain, 0x2000}, {final, 0}, {0, 0x2000}, {plain, 0}};
    for (const Step& step : steps) {
        // The flag word is cleared before each step, so each expectation covers that single set.
        guest_.Write32(d3d::kDirtyFlags, 0);
        guest_.context().eax = step.handle;
        guest_.CallPopping(sub_00538690, {}, 0, "set ps");
        EXPECT_EQ(guest_.Read32(d3d::kDirtyFlags), step.flush) << std::hex << step.handle;
    }
}

TEST_F(ShaderTest, AGameMadeHandleIsReadFromItsDefinitionPointer) {
    // This handle comes from game memory, not from the create call. Its only content is the
    // definition pointer at offset 8.
    const uint32_t handle = guest_.Alloc(16);
    uint32_t definition[60] = {};
    definition[0] = 0xAAAA;
    const uint32_t at = Words(std::vector<uint32_t>(definition, definition + 60));
    guest_.Write32(handle + 8, at);
    guest_.context().eax = handle;
    guest_.CallPopping(sub_00538690, {}, 0, "set own ps");
    ASSERT_TRUE(d3d::State().pixel_shader);
    EXPECT_EQ(d3d::State().methods[0x260 / 4], 0xAAAAu);
    // The game changes its definition: the next set sees it.
    guest_.Write32(at, 0xBBBB);
    guest_.context().eax = handle;
    guest_.CallPopping(sub_00538690, {}, 0, "set own ps again");
    EXPECT_EQ(d3d::State().pixel_shader->definition[0], 0xBBBBu);
    EXPECT_EQ(d3d::State().methods[0x260 / 4], 0xBBBBu);
    // A pointer of 0 means no definition.
    guest_.Write32(handle + 8, 0);
    guest_.context().eax = handle;
    guest_.CallPopping(sub_00538690, {}, 0, "set own ps without definition");
    EXPECT_FALSE(d3d::State().pixel_shader);
}

TEST_F(ShaderTest, PixelConstantsAreCopiedUpToTheLastRegister) {
    std::vector<float> values;
    for (int i = 0; i < 64; ++i) values.push_back(float(i) / 64.0f);
    const uint32_t data = Floats(values);
    struct Case {
        uint32_t first, count, copied;
    };
    // The count goes in eax, the first register in ecx and the data on the stack. There are 16
    // registers, so starting at 14 copies only 14 and 15, both in chunk 3, and starting at 16
    // copies nothing and marks nothing.
    for (const Case& c : {Case{0, 1, 1}, Case{5, 3, 3}, Case{14, 8, 2}, Case{16, 4, 0}}) {
        d3d::State() = gpu::State{};
        ClearDirty();
        guest_.context().eax = c.count;
        guest_.context().ecx = c.first;
        guest_.CallPopping(sub_005388A0, {data}, 1, "pixel constants");
        uint64_t dirty = 0;
        for (uint32_t i = 0; i < c.copied; ++i) {
            EXPECT_EQ(std::memcmp(d3d::State().pixel_constants[c.first + i], &values[4 * i], 16), 0);
            dirty |= uint64_t(1) << ((c.first + i) / 4);
        }
        EXPECT_EQ(d3d::State().pixel_dirty, dirty) << c.first;
    }
}

// ---- Chip programs ----

TEST_F(ShaderTest, ChipProgramsOfOneAndTwoSlotsWithTheirHashes) {
    struct Case {
        const char* name;
        std::vector<uint32_t> program;  // instruction words, from the start slot
        uint32_t start;
        size_t slots;                   // instructions that make the program
        uint64_t hash;
    };
    // Words are listed from the start slot, four to an instruction. In both cases the last
    // instruction taken is the first one whose fourth word is odd (0x45, 0x801). The words after
    // it are not part of the program or its hash.
    const Case cases[] = {
        {"first slot ends", {0x11, 0x22, 0x33, 0x45, 9, 9, 9, 9}, 3, 1, 0x9521921e272f5609ull},
        {"second slot ends",
         {0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x801, 1, 2, 3, 5},
         10,
         2,
         0xc6f1ba303bb1ac31ull},
    };
    for (const Case& c : cases) {
        // The header counts every listed instruction (two in the first case), even though the
        // program kept may be shorter.
        std::vector<uint32_t> words = {uint32_t(c.program.size() / 4) << 16 | 0x2078};
        words.insert(words.end(), c.program.begin(), c.program.end());
        const uint32_t handle = CreateVertexShader(Words({0x20000000, 0x40420000, kEnd}), Words(words));
        SetVertexShader(handle);
        // Loading puts the program into the store at the start slot. Selecting, with the handle in
        // eax and the slot in ebx, turns the chip program on for later draws.
        guest_.CallPopping(sub_FFFF001B, {handle, c.start}, 2, "load");
        guest_.context().eax = handle;
        guest_.context().ebx = c.start;
        guest_.CallPopping(sub_00536210, {}, 0, "select");
        EXPECT_TRUE(d3d::g_chip_program);
        Mark();
        const size_t n = g_backend->DrawStates().size();
        // The primitive 5 draw with 3 vertices exists only to capture the state the backend
        // receives.
        DrawVertices(5, 0, 3);
        const std::vector<gpu::State> states = g_backend->DrawStates();
        const gpu::State& s = states.at(n);
        ASSERT_TRUE(s.vertex_shader) << c.name;
        EXPECT_EQ(s.vertex_shader->program_hash, c.hash) << c.name;
        EXPECT_EQ(s.vertex_shader->program,
                  std::vector<uint32_t>(c.program.begin(), c.program.begin() + 4 * c.slots))
            << c.name;
        EXPECT_EQ(s.vertex_shader->type, 0x2078u);
        // The program comes from the store, but the layout comes from the game shader's
        // declaration token, which gives format 0x42 for register 0.
        EXPECT_EQ(s.vertex_shader->attributes[0].format, 0x42u) << "the game shader's layout";
        EXPECT_EQ(s.vertex_shader_handle & 1, 1u);
        // The live state keeps the game's shader.
        EXPECT_NE(d3d::State().vertex_shader, s.vertex_shader);
        EXPECT_EQ(d3d::State().vertex_shader->handle, handle);
    }
}

// A chip program selected while a fixed-function format is set draws with that format's layout
// (D3D's registers: position v0, diffuse v3, texture coordinate 0 v9): one shader per format.
TEST_F(ShaderTest, ChipProgramWithAnFvfDrawsWithTheFormatsLayout) {
    const std::vector<uint32_t> program = {0x11, 0x22, 0x33, 0x45};
    std::vector<uint32_t> words = {1u << 16 | 0x2078};
    words.insert(words.end(), program.begin(), program.end());
    // This shader only loads the program into slot 3. The draws below then use the FVF codes as
    // the vertex shader.
    const uint32_t loader = CreateVertexShader(Words({0x20000000, 0x40420000, kEnd}), Words(words));
    guest_.CallPopping(sub_FFFF001B, {loader, 3}, 2, "load");
    struct Attribute {
        uint32_t reg, offset, format;
    };
    struct Case {
        const char* name;
        uint32_t fvf;
        std::vector<Attribute> attributes;
        uint32_t stride;
    };
    // Offsets and strides follow the formats. Position (12 bytes), diffuse (4) and texture
    // coordinate (8) give 0, 12, 16 and a stride of 24. Without diffuse, the coordinate sits at 12
    // and the stride is 20.
    const Case cases[] = {
        {"position, diffuse, one texture coordinate", 0x142,
         {{0, 0, 0x32}, {3, 12, 0x40}, {9, 16, 0x22}}, 24},
        {"position, one texture coordinate", 0x102, {{0, 0, 0x32}, {9, 12, 0x22}}, 20},
    };
    for (const Case& c : cases) {
        SetVertexShader(c.fvf);
        guest_.context().eax = c.fvf;
        guest_.context().ebx = 3;
        guest_.CallPopping(sub_00536210, {}, 0, "select with a format");
        ASSERT_TRUE(d3d::g_chip_program) << c.name;
        const size_t n = g_backend->DrawStates().size();
        DrawVertices(5, 0, 3);
        const std::vector<gpu::State> states = g_backend->DrawStates();
        ASSERT_EQ(states.size(), n + 1) << c.name;
        const gpu::State& s = states.back();
        ASSERT_TRUE(s.vertex_shader) << c.name;
        EXPECT_EQ(s.vertex_shader->program, program) << c.name;
        EXPECT_EQ(s.vertex_shader->type, 0x2078u) << c.name;
        // The draw's handle is the FVF code with bit 0 set, while the live state keeps the bare
        // code.
        EXPECT_EQ(s.vertex_shader_handle, c.fvf | 1) << c.name;
        EXPECT_EQ(s.vertex_shader->strides[0], c.stride) << c.name;
        std::vector<uint32_t> present;
        // All 16 registers are scanned so that any extra attribute the format did not name would
        // fail the comparison.
        for (uint32_t reg = 0; reg < 16; ++reg)
            if (s.vertex_shader->attributes[reg].stream >= 0) present.push_back(reg);
        std::vector<uint32_t> expected;
        for (const Attribute& a : c.attributes) {
            expected.push_back(a.reg);
            EXPECT_EQ(s.vertex_shader->attributes[a.reg].stream, 0) << c.name << " v" << a.reg;
            EXPECT_EQ(s.vertex_shader->attributes[a.reg].offset, a.offset) << c.name << " v" << a.reg;
            EXPECT_EQ(s.vertex_shader->attributes[a.reg].format, a.format) << c.name << " v" << a.reg;
        }
        EXPECT_EQ(present, expected) << c.name;
        EXPECT_EQ(d3d::State().vertex_shader_handle, c.fvf) << "the live state keeps the format";
    }
}

TEST_F(ShaderTest, SelectWithAnUnknownFvfStillSetsTheProgramStart) {
    d3d::g_prog_start = 0;
    guest_.context().eax = 0x142;  // an FVF code nobody made
    guest_.context().ebx = 77;
    guest_.CallPopping(sub_00536210, {}, 0, "select fvf");
    // The start slot is recorded and the chip program is turned on even though no shader was made
    // for this code.
    EXPECT_EQ(d3d::g_prog_start, 77u);
    EXPECT_TRUE(d3d::g_chip_program);
    guest_.context().ebx = 136;  // past the store: kept
    guest_.CallPopping(sub_00536210, {}, 0, "select past the store");
    EXPECT_EQ(d3d::g_prog_start, 77u);
    // Setting a vertex shader directly turns the chip program off again.
    SetVertexShader(0x142);
    EXPECT_FALSE(d3d::g_chip_program);
}

// ---- Draw tags ----

TEST_F(ShaderTest, TagsDifferWithinAFrameAndRepeatInTheNext) {
    std::vector<uint64_t> frames[2];
    // Each frame makes the same four draws under the same tags and then swaps. The second frame
    // must reproduce the first frame's values, which shows the swap resets whatever makes repeated
    // tags differ.
    for (std::vector<uint64_t>& frame : frames) {
        const size_t first = g_backend->tags.size();
        d3d::SetDrawTag({0x1234, 0x5678, 0});
        // Two draws under one unchanged tag must still get different values within a frame, as the
        // first two expected entries show.
        DrawVertices(5, 0, 3);
        DrawVertices(5, 0, 3);
        d3d::SetDrawTag({0x1234, 0x5678, 1});
        DrawVertices(5, 0, 3);
        d3d::SetDrawTag({0x1234, 0, 0});  // word 1 of 0: untagged
        DrawVertices(5, 0, 3);
        d3d::SetDrawTag({});
        for (size_t i = first; i < g_backend->tags.size(); ++i) frame.push_back(g_backend->tags[i].value);
        Swap();
    }
    const std::vector<uint64_t> expected = {0x24ad1b75c71f38ebull, 0xd33bd76daf94ad0eull,
                                            0xf34b002d98156831ull, 0};
    EXPECT_EQ(frames[0], expected);
    EXPECT_EQ(frames[1], expected);
    // The last draw was made with word 1 set to 0, so its tag's word 0 is 0 as well.
    const gpu::interp::Tag& last = g_backend->tags.back();
    EXPECT_EQ(last.word0, 0u);
    EXPECT_EQ(gpu::interp::g_draw_tag.value, 0u) << "zero outside a draw";
}

TEST(TagTable, GrowsTo1024AtFirstLookupAnd2048With512KeysStored) {
    // The table has no slots until the first lookup, which makes 1024. Lookup returns a reference
    // to the key's count and inserts the key at 0 if it is missing.
    gpu::interp::TagTable table;
    EXPECT_EQ(table.Slots(), 0u);
    ++table.Lookup(1);
    EXPECT_EQ(table.Slots(), 1024u);
    for (uint64_t key = 2; key <= 512; ++key) table.Lookup(key * 0x10000) += uint32_t(key);
    EXPECT_EQ(table.Used(), 512u);
    EXPECT_EQ(table.Slots(), 1024u);
    // With 512 keys stored, the next lookup grows the table to 2048 even for a key already
    // present, and the counts survive the growth.
    EXPECT_EQ(table.Lookup(1), 1u);  // the first lookup with 512 stored, of a stored key
    EXPECT_EQ(table.Slots(), 2048u);
    EXPECT_EQ(table.Lookup(0xABCDEF), 0u);
    EXPECT_EQ(table.Used(), 513u);
    for (uint64_t key = 2; key <= 512; ++key) ASSERT_EQ(table.Lookup(key * 0x10000), key);
    table.Reset();
    EXPECT_EQ(table.Used(), 0u);
    // After Reset, a lookup of a key that was stored before returns a fresh count of 0.
    EXPECT_EQ(table.Lookup(1), 0u);
}

// ---- Draw paths ----

TEST_F(ShaderTest, DrawsFromStreamsAndIndices) {
    // Contiguous memory lets the vertex-buffer header name a physical address for the bytes.
    const uint32_t data = mem::AllocContiguous(4096, 0, 0xFFFFFFFF, 4096);
    std::vector<float> vertices;
    for (int i = 0; i < 24; ++i) vertices.push_back(float(i));
    guest_.WriteBytes(data, vertices.data(), 96);
    // 24 floats at a stride of 16 bytes make six vertices. Drawing 3 from vertex 2 takes floats 8
    // to 19, which is 48 bytes.
    const uint32_t vb = Header(1, mem::PhysicalFromVirtual(data));
    // The game's stream table names stream 0; the next draw takes it.
    guest_.Write32(d3d::kGameStreams + 0, 16);
    // In the stream table, word 0 is stream 0's stride and the word at 8 is its buffer header.
    guest_.Write32(d3d::kGameStreams + 8, vb);
    guest_.Write32(d3d::kDirtyFlags, 0x10);
    SetVertexShader(0x042);  // position and colour: 16 bytes
    // The 0x10 bit is written again after the set, so the draw sees it whatever the set did to the
    // word.
    guest_.Write32(d3d::kDirtyFlags, 0x10);
    DrawVertices(5, 2, 3);
    // The draw clears both bits in 0x50 once it has consumed them.
    EXPECT_EQ(guest_.Read32(d3d::kDirtyFlags) & 0x50, 0u);
    // The indices are 16-bit, two to a word, so the words read 0 1 2 3 5 0. A count of 5 takes the
    // first five.
    const uint32_t indices = Words({0x00010000, 0x00030002, 0x00000005});
    guest_.CallPopping(sub_0053AA00, {4, 5, indices}, 3, "draw indexed");
    EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 5 2 3", "Draw 4 0 5 indices 0 1 2 3 5"}));
    EXPECT_EQ(DrawBytes(0), Bytes(&vertices[8], 48));
    EXPECT_EQ(DrawState(0).streams[0].header, vb);
    EXPECT_EQ(DrawState(0).streams[0].stride, 16u);
    mem::FreeContiguous(data);
}

TEST_F(ShaderTest, DrawsFromGameMemoryGoThroughTheUpRing) {
    SetVertexShader(0x002);  // position only: 12 bytes
    std::vector<float> v;
    for (int i = 0; i < 12; ++i) v.push_back(float(i) * 1.5f);
    const uint32_t vertices = Floats(v);
    // The arguments are primitive, count, vertex pointer and stride: three vertices of 12 bytes
    // make 36 bytes copied.
    guest_.CallPopping(sub_0053A600, {5, 3, vertices, 12}, 4, "draw up");
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(DrawBytes(0), Bytes(v.data(), 36));
    const uint32_t indices = Words({0x00000002, 0x00020001, 0x00000003});  // 2 0 1 2 3 0
    // The indexed draw gathers the vertices in index order, so the backend sees a plain draw of 6
    // vertices starting at 0 instead of indices.
    guest_.CallPopping(sub_0053A7B0, {5, 6, indices, vertices, 12}, 5, "draw indexed up");
    ASSERT_EQ(Draws().size(), 2u);
    std::vector<uint8_t> gathered;
    for (int i : {2, 0, 1, 2, 3, 0}) {
        const std::vector<uint8_t> one = Bytes(&v[3 * i], 12);
        gathered.insert(gathered.end(), one.begin(), one.end());
    }
    EXPECT_EQ(Draws()[1], "Draw 5 0 6");
    EXPECT_EQ(DrawBytes(1), gathered);
}

TEST_F(ShaderTest, MemoryDrawsOutsideGuestMemoryAreDropped) {
    SetVertexShader(0x002);
    const uint32_t indices = Words({0xFFFF0000});
    const uint32_t small = Floats({1, 2, 3});
    struct Case {
        const char* name;
        GuestFunction fn;
        std::vector<uint32_t> args;
    };
    const Case cases[] = {
        {"indexed up: index x stride past 4 GiB", sub_0053A7B0, {1, 2, indices, 0xF0000000, 0x10000}},
        {"indexed up: indices past guest memory", sub_0053A7B0, {1, 0x7FFFFFFF, 0xFFFFFF00, small, 12}},
        {"indexed: indices past guest memory", sub_0053AA00, {1, 0x100000, 0xFFFFFF00}},
        {"indexed: a count past 32 bits of bytes", sub_0053AA00, {1, 0xFFFFFFFF, 0xFFFFFF00}},
        {"up: vertices past guest memory", sub_0053A600, {1, 1000, 0xFFFFFF00, 12}},
    };
    for (const Case& c : cases) guest_.CallPopping(c.fn, c.args, uint32_t(c.args.size()), c.name);
    // None of the cases may reach the backend; the draw is dropped, not clipped.
    EXPECT_TRUE(Draws().empty());
}

TEST_F(ShaderTest, IndexedDrawsReadAtMostOneUpRingBlockOfIndices) {
    // The 3 MiB block holds 1.5 Mi 16-bit indices, more than any case reads.
    const uint32_t indices = mem::AllocContiguous(0x300000, 0, 0xFFFFFFFF, 4096);
    ASSERT_NE(indices, 0u);
    struct Case {
        uint32_t prim, count;
        const char* drawn;
    };
    // Reads are capped at 1 Mi indices. Primitive 5 also drops a partial triangle, so 0x100002
    // becomes 1048576 and then 1048575. Primitive 4 keeps the full 1048576. 0xFFFFF is already
    // 1048575, a multiple of three, so it is unchanged.
    const Case cases[] = {{5, 0x100002, "Draw 5 0 1048575"},  // whole triangles among 1 Mi
                          {4, 0x180000, "Draw 4 0 1048576"},
                          {5, 0x0FFFFF, "Draw 5 0 1048575"}};
    for (const Case& c : cases) {
        Mark();
        guest_.CallPopping(sub_0053AA00, {c.prim, c.count, indices}, 3, c.drawn);
        const std::vector<std::string> draws = Draws();
        ASSERT_EQ(draws.size(), 1u);
        // Only the part before the index list is compared, since the lists are a million entries
        // long.
        EXPECT_EQ(draws[0].substr(0, draws[0].find(" indices")), c.drawn);
    }
    mem::FreeContiguous(indices);
}

TEST_F(ShaderTest, PushBlocksDecodeTheirDraws) {
    SetVertexShader(0x002);  // 12-byte vertices for the inline array
    // Beginning a block of 256 hands out the scratch region, and the commands are written there.
    const uint32_t start = guest_.CallPopping(sub_FFFF000B, {256}, 1, "begin push");
    EXPECT_EQ(start, d3d::g_scratch_push);
    std::vector<uint32_t> array;
    for (int i = 0; i < 9; ++i) array.push_back(FloatBits(float(i) + 0.25f));
    push_test::Encoder e(start);
    // 0x17FC with 5 opens a draw and with 0 closes it. Between them, the nine floats sent to
    // 0x1818 make three 12-byte vertices, logged as "Draw 5 0 3".
    e.Increasing(0x17FC, {5}).Same(0x1818, array).Increasing(0x17FC, {0});
    e.Increasing(0x17FC, {4}).Same(0x1800, {0x00010000, 0x00030002}).Same(0x1808, {5, 0x10000, 6});
    e.Increasing(0x17FC, {0});
    e.Increasing(0x304, {0x77});  // a plain register
    const uint32_t end = e.Here();
    // Ending the block decodes every command up to end and returns end.
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0013, {end}, 1, "end push"), end);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 5 0 3", "Draw 4 0 6 indices 0 1 2 3 5 6"}));
    EXPECT_EQ(DrawBytes(0), Bytes(array.data(), 36));
    // Writes to registers that are not draw commands still land in the state's method array.
    EXPECT_EQ(d3d::State().methods[0x304 / 4], 0x77u);
    // The push buffer starts again at its region.
    EXPECT_EQ(guest_.Read32(d3d::kDevice), d3d::g_scratch_push);
    EXPECT_EQ(d3d::g_walk.load(), d3d::g_scratch_push);
}

TEST_F(ShaderTest, ALargePushBlockGetsARegionOfItsSize) {
    const uint32_t start = guest_.CallPopping(sub_FFFF000B, {0x8000}, 1, "begin large push");
    // A request of 0x8000 gets a region of 0x21000 bytes. The put limit sits 4096 bytes below the
    // region's end.
    EXPECT_EQ(d3d::g_scratch_size, 0x21000u);
    EXPECT_EQ(guest_.Read32(d3d::kPutLimit), start + 0x21000 - 4096);
    push_test::Encoder e(start + 0x1F000);  // near the end of the block
    guest_.CallPopping(sub_FFFF0013, {start}, 1, "end empty push");
    // Ending an empty block leaves the enlarged region size in place.
    EXPECT_EQ(d3d::g_scratch_size, 0x21000u);
}

// A block larger than guest memory can hold gets no region: the call answers 0 and the push
// buffer stays where it was, instead of handing out the smaller region for the game to overrun.
TEST_F(ShaderTest, APushBlockWithoutMemoryFailsAndLeavesThePushBufferAlone) {
    guest_.CallPopping(sub_FFFF000B, {256}, 1, "begin push");
    // The region, size, put pointer and limit are recorded after an empty block, so the failed
    // request can be compared against them.
    const uint32_t region = d3d::g_scratch_push, size = d3d::g_scratch_size;
    guest_.CallPopping(sub_FFFF0013, {region}, 1, "end empty push");
    const uint32_t put = guest_.Read32(d3d::kDevice), limit = guest_.Read32(d3d::kPutLimit);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF000B, {0x20000000}, 1, "begin a 2 GiB push"), 0u);
    EXPECT_EQ(d3d::g_scratch_push, region);
    EXPECT_EQ(d3d::g_scratch_size, size);
    EXPECT_EQ(guest_.Read32(d3d::kDevice), put);
    EXPECT_EQ(guest_.Read32(d3d::kPutLimit), limit);
    // The next block that fits is handed out as before.
    EXPECT_EQ(guest_.CallPopping(sub_FFFF000B, {256}, 1, "begin push again"), region);
    guest_.CallPopping(sub_FFFF0013, {region}, 1, "end empty push");
}

TEST_F(ShaderTest, ImmediateVerticesDrawWhatThePushBufferWrote) {
    SetVertexShader(0x002);
    // Beginning primitive 6 adds 0x800 to the 0x1000 already there. Ending clears the word
    // entirely, including the bit it did not set.
    guest_.Write32(d3d::kDeviceFlags, 0x1000);
    guest_.CallPopping(sub_FFFF000A, {6}, 1, "begin");
    EXPECT_EQ(guest_.Read32(d3d::kDeviceFlags), 0x1800u);
    std::vector<float> expected;
    Push([&](push_test::Encoder& e) {
        for (int v = 0; v < 3; ++v) {
            const float xyzw[4] = {float(v), float(v) * 2, 0.5f, 1.0f};
            // Each vertex is written as four floats to 0x1A00, so three vertices give 48 bytes
            // even though the shader set above uses 12-byte vertices.
            e.Increasing(0x1A00, {FloatBits(xyzw[0]), FloatBits(xyzw[1]), FloatBits(xyzw[2]),
                                  FloatBits(xyzw[3])});
            expected.insert(expected.end(), xyzw, xyzw + 4);
        }
    });
    guest_.CallPopping(sub_FFFF0012, {}, 0, "end");
    EXPECT_EQ(guest_.Read32(d3d::kDeviceFlags), 0u);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 6 0 3"}));
    EXPECT_EQ(DrawBytes(0), Bytes(expected.data(), 48));
}

// Texture-stage values set through their own setters reach the next draw: the draw first copies
// the game's stage words into the state, so the setters must keep those words too.
TEST_F(ShaderTest, StageSettersReachTheNextDraw) {
    struct Row {
        const char* name;
        GuestFunction fn;
        std::vector<uint32_t> args;
        uint32_t popped, stage, state, value;
    };
    // The bump-environment setter takes its state index as an argument, while the border-colour
    // and colour-key setters always write states 29 and 30. The popped count is each setter's
    // number of stack arguments.
    const Row rows[] = {
        {"bump environment", sub_FFFF003E, {2, 24, FloatBits(0.5f)}, 3, 2, 24, FloatBits(0.5f)},
        {"border colour", sub_FFFF003D, {3, 0xFF00FF00}, 2, 3, 29, 0xFF00FF00},
        {"colour key", sub_FFFF003F, {1, 0x00FF00FF}, 2, 1, 30, 0x00FF00FF},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        guest_.CallPopping(row.fn, row.args, row.popped, row.name);
        DrawVertices(5, 0, 3);
        // Each row makes exactly one draw, so row i's state is draw i since SetUp.
        EXPECT_EQ(DrawState(i).texture_states[row.stage][row.state], row.value) << row.name;
    }
}

TEST_F(ShaderTest, HiddenDrawsAreDropped) {
    // A draw made while hidden is dropped before the backend sees it, so only the second draw is
    // logged.
    d3d::SetDrawHidden(true);
    DrawVertices(5, 0, 3);
    d3d::SetDrawHidden(false);
    DrawVertices(5, 0, 3);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"Draw 5 0 3"}));
}

// ---- Level-of-detail trace (run with XBE_LOD_TRACE=1 in a process of its own) ----

TEST_F(ShaderTest, LodTraceLogsWhatChangedBetweenFrames) {
    // The trace is switched on only from the environment, so without XBE_LOD_TRACE=1 the test
    // skips instead of failing.
    if (!d3d::LodTrace()) GTEST_SKIP() << "run with XBE_LOD_TRACE=1";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("varrow_lod_" + std::to_string(::getpid()));
    ASSERT_TRUE(logx::Init(folder, "lod", false));
    const uint32_t near = Header(1, 0x11100), far = Header(1, 0x22200);
    SetVertexShader(0x042);
    auto draw = [&](uint32_t prim, uint32_t vb, uint32_t count) {
        guest_.Write32(d3d::kGameStreams, 16);
        guest_.Write32(d3d::kGameStreams + 8, vb);
        guest_.Write32(d3d::kDirtyFlags, 0x10);
        DrawVertices(prim, 0, count);
    };
    // The two frames draw the same primitives on the near buffer with different counts. The
    // primitive 4 draw alone switches from the near buffer to the far one, and the log must report
    // each kind of change once.
    Swap();  // the frames start empty
    draw(5, near, 3);
    draw(5, near, 6);
    draw(4, near, 3);
    Swap();
    draw(5, near, 9);
    draw(5, near, 3);
    draw(4, far, 3);
    d3d::LodTraceRun(guest_.context(), 0x80001000, 0x1234);
    Swap();
    const std::string log = gpu::testing::LogText();
    using gpu::testing::Count;
    // The second frame drew 9 and then 3, yet the log shows "3,9", so the counts are listed in
    // ascending order.
    EXPECT_EQ(Count(log, "mesh vs 00000042 tex 00000000 prim 5 vb 00011100 counts 3,6 -> 3,9, push "
                         "buffer 00000000 caller CAFE0000"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "swap vs 00000042 tex 00000000 prim 4 push buffer 00000000 -> 00000000 vb "
                         "00011100 -> 00022200 count 3 -> 3 caller CAFE0000 -> CAFE0000"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "push buffer 80001000 first run from  (owner 00001234)"), 1u) << log;
    EXPECT_EQ(Count(log, "push buffer 80001000 started (owner 00001234, from )"), 1u) << log;
    // Exactly four trace lines are expected: the mesh change, the buffer swap and the two
    // push-buffer lines from the run call.
    EXPECT_EQ(Count(log, "lod: "), 4u) << log;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace device_test
