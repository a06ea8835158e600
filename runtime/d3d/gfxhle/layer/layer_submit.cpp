// Draw submission: every draw of the Direct3D layer ends here. Draws are dropped without a
// backend and while hidden; otherwise each is stamped with its frame-generation tag and drawn
// with the live state, running a chip program loaded through the push buffer when one is active.
#include "runtime/d3d/gfxhle/diag/diag_lod_trace.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_shader_cache.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"
#include "runtime/d3d/gfxhle/walker/walker_pairs.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/interp/interp.h"

namespace d3d {

gpu::interp::TagTable g_tag_turns;

namespace {

constexpr uint64_t kSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kPrime = 0x100000001B3ull;

bool DumpProgram() {
    static const bool on = std::getenv("XBE_DUMP_PROGRAM") != nullptr;
    return on;
}

// The tag of a draw while a tag is set (word 1 not 0): the same draws of two frames get the same
// values, and draws that share a key within one frame are told apart by how often the key was
// drawn before.
[[gnu::noinline]] gpu::interp::Tag MakeTag(const DrawTag tag) {
    uint64_t k = (uint64_t(tag.word0) << 32 | tag.word1) * 0x9E3779B97F4A7C15ull;
    uint64_t v;
    if (tag.byte == 1) {
        v = k ^ 0x5851F42D4C957F2Dull;
    } else {
        k ^= g_draw_at;
        uint32_t& turns = g_tag_turns.Lookup(k);
        const uint64_t n = turns++;
        v = ((n + 1) * 0xC2B2AE3D27D4EB4Full) ^ k;
    }
    gpu::interp::Tag out;
    out.value = v == 0 ? 1 : v * 0xFF51AFD7ED558CCDull;
    out.word0 = tag.word0;
    out.word1 = tag.word1;
    out.byte = tag.byte;
    out.trace_caller = g_lod_caller;
    out.trace_source = g_lod_source;
    out.walk_caller = g_walked;
    return out;
}

using Shader = std::shared_ptr<gpu::VertexShader>;

// The vertex shader that runs the chip program with the current input layout.
const Shader& ChipShader(const ChipProgram& program) {
    // Never destroyed: a guest thread may still draw while the process exits.
    static auto& made = *new ShaderCache<std::pair<uint32_t, uint64_t>>;
    const gpu::State& s = State();
    const uint32_t handle = (s.vertex_shader_handle & 1) ? 1 : s.vertex_shader_handle;
    Shader& shader = made.Slot(s.vertex_shader, {handle, program.hash});
    if (shader) return shader;
    shader = std::make_shared<gpu::VertexShader>();
    if (!(s.vertex_shader_handle & 1)) {
        gpu::FvfInputs(s.vertex_shader_handle, *shader);
    } else if (s.vertex_shader) {
        shader->declaration = s.vertex_shader->declaration;
        std::copy(std::begin(s.vertex_shader->attributes), std::end(s.vertex_shader->attributes),
                  shader->attributes);
        std::copy(std::begin(s.vertex_shader->strides), std::end(s.vertex_shader->strides),
                  shader->strides);
        shader->handle = s.vertex_shader->handle;
    }
    shader->program = program.words;
    shader->type = 0x2078;
    shader->program_hash = program.hash;
    return shader;
}

}  // namespace

const ChipProgram& CollectChipProgram() {
    static ChipProgram program;
    if (g_chip_dirty) return program;
    g_chip_dirty = true;
    program.words.clear();
    uint64_t h = kSeed;
    for (uint32_t slot = g_prog_start; slot < kProgramSlots; ++slot) {
        const uint32_t* w = g_prog[slot];
        program.words.insert(program.words.end(), w, w + 4);
        for (int i = 0; i < 4; ++i) h = (h ^ w[i]) * kPrime;
        if (w[3] & 1) break;
    }
    program.hash = h | 1;
    if (DumpProgram() && !program.words.empty()) {
        static std::set<uint64_t> printed;
        if (printed.insert(program.hash).second) {
            std::fprintf(stderr, "CHIPPROG %016llX start %u n %zu\n",
                         (unsigned long long)program.hash, g_prog_start, program.words.size() / 4);
            for (size_t i = 0; i < program.words.size(); i += 4)
                std::fprintf(stderr, "  %08X %08X %08X %08X\n", program.words[i],
                             program.words[i + 1], program.words[i + 2], program.words[i + 3]);
        }
    }
    return program;
}

namespace {

// A draw while a chip program is active runs it as the vertex shader, and the game's own shader
// comes back after. Out of line, so that the common draw saves no registers for it.
[[gnu::noinline]] void DrawWithChipProgram(uint32_t prim, uint32_t first, uint32_t count,
                                           const uint8_t* index_bytes) {
    gpu::State& s = State();
    const ChipProgram& program = CollectChipProgram();
    if (program.words.empty()) {
        g_backend->Draw(s, prim, first, count, index_bytes);
        return;
    }
    Shader saved = std::exchange(s.vertex_shader, ChipShader(program));
    const uint32_t handle = s.vertex_shader_handle;
    s.vertex_shader_handle |= 1;
    g_backend->Draw(s, prim, first, count, index_bytes);
    s.vertex_shader = std::move(saved);
    s.vertex_shader_handle = handle;
}

}  // namespace

void BackendDraw(uint32_t prim, uint32_t first, uint32_t count, const uint16_t* indices) {
    if (!g_backend || g_hidden.load()) return;
    if (LodTrace()) LodDraw(prim, count);
    // Untagged draws (no tag set) carry the empty tag.
    const DrawTag tag = g_tag;
    gpu::interp::g_draw_tag = tag.word1 == 0 ? gpu::interp::Tag{} : MakeTag(tag);
    const uint8_t* index_bytes = reinterpret_cast<const uint8_t*>(indices);
    if (g_chip_program)
        DrawWithChipProgram(prim, first, count, index_bytes);
    else
        g_backend->Draw(State(), prim, first, count, index_bytes);
    gpu::interp::g_draw_tag = {};
}

void EndFrameDraws() {
    if (LodTrace()) LodEndFrame();
    g_tag_turns.Reset();
}

}  // namespace d3d
