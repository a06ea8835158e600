/*
 * Counts draws the renderer drops, per reason, and logs the first four of each reason; it also
 * hashes a vertex shader's program once and picks the program a draw runs.
 */
#include "core/gpu/draws/draw_facts.h"

#include <atomic>
#include <cstring>

#include "core/gpu/records/hash.h"
#include "core/logx/logx.h"

namespace gpu {

namespace {

// The reasons the renderer drops a draw for, in the order of its steps.
constexpr const char* kReasons[] = {"depth copy", "assemble", "targets", "textures", "shaders",
                                    "pipeline"};
constexpr size_t kReasonCount = sizeof kReasons / sizeof kReasons[0];
// One counter per known reason, plus a last one that every unknown reason shares.
std::atomic<uint64_t> g_skipped[kReasonCount + 1];

size_t ReasonIndex(const char* reason) {
    for (size_t i = 0; i < kReasonCount; ++i) {
        if (std::strcmp(kReasons[i], reason) == 0) return i;
    }
    return kReasonCount;
}

}  // namespace

void EnsureProgramHash(const State& state) {
    VertexShader* shader = state.vertex_shader.get();
    if (shader == nullptr || shader->program_hash != 0 || shader->program.empty()) return;
    const uint64_t h = Hash(shader->program.data(), shader->program.size() * 4, kHashSeed);
    // A hash of 0 is stored as 1, because 0 marks a program not yet hashed.
    shader->program_hash = h != 0 ? h : 1;
}

const std::vector<uint32_t>& DrawProgram(const State& state, const ShaderChoice& choice) {
    static const std::vector<uint32_t> kNone;
    // The static empty vector keeps the returned reference valid when no program applies.
    if (choice.program != 1 || !state.vertex_shader) return kNone;
    return state.vertex_shader->program;
}

void CountedSkip(const State&, const char* reason) {
    const uint64_t before = g_skipped[ReasonIndex(reason)].fetch_add(1);
    // fetch_add returns the earlier count, so only the first four drops of a reason are logged,
    // even across threads.
    if (before < 4) logx::Write(3, "gpu: draw dropped (%s)", reason);
}

uint64_t SkippedDraws(const char* reason) { return g_skipped[ReasonIndex(reason)].load(); }

}  // namespace gpu
