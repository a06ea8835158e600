// Frame interpolation, the in-between pictures: each replayed draw that found its twin is
// placed at the fraction between the twin and itself, through its matrices (fixed-function
// draws), its vertex constants (program draws) or, when its kept vertex positions moved, a
// copy of its vertices with the positions blended (pre-transformed draws, and vertices the game
// writes anew each frame). Everything changed in the replay state is saved in the undo record
// first. New draws stay out of the pictures nearer the previous frame.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/gpu/interp/interp_frame.h"
#include "core/gpu/interp/interp_vertices.h"
#include "core/mem/mem.h"

namespace gpu::interp {

namespace {

constexpr uint32_t kHeaderBytes = 12;  // a vertex buffer's header words that are copied
constexpr uint32_t kHeaderPlace = 32;

float Lerp(float from, float to, float fraction) {
    if (!std::isfinite(from) || !std::isfinite(to)) return to;
    return from + (to - from) * fraction;
}

// Moves one row of floats (a matrix or a constant) from its twin's values towards its own,
// saving it first; false when the twin had the same values.
template <uint32_t kFloats, class Saved>
bool BlendRow(const float* from, float* to, uint32_t index, float fraction,
              std::vector<Saved>& saved) {
    if (std::memcmp(from, to, 4 * kFloats) == 0) return false;
    Saved row{index, {}};
    static_assert(sizeof row.value == 4 * kFloats);
    std::memcpy(row.value, to, sizeof row.value);
    saved.push_back(row);
    for (uint32_t e = 0; e < kFloats; ++e) to[e] = Lerp(from[e], to[e], fraction);
    return true;
}

bool BlendMatrices(const float* from, float fraction, State& state, Undo& undo) {
    bool changed = false;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t slot = kPlacingSlots[i];
        changed |= BlendRow<16>(from + 16 * i, state.transforms[slot], slot, fraction,
                                undo.matrices);
    }
    return changed;
}

bool BlendConstants(const float* from, float fraction, State& state, Undo& undo) {
    bool changed = false;
    for (uint32_t c = 0; c < 192; ++c)
        changed |= BlendRow<4>(from + 4 * c, state.vertex_constants[c], c, fraction,
                               undo.constants);
    return changed;
}

// A place of size bytes in a block, starting again at its beginning when the rest is too
// short. The renderer reads a draw's vertices while the draw is handed to it, so places are
// free again once the next draw comes.
uint32_t Take(uint32_t block, uint32_t block_size, uint32_t& at, uint32_t size) {
    if (size > block_size) return 0;
    if (at + size > block_size) at = 0;
    const uint32_t place = block + at;
    at += size;
    return place;
}

// A draw the previous frame did not draw appears only in the pictures nearer its own frame.
bool NewAndTooEarly(const DrawRecord& record, float fraction) {
    return record.pairing == Pairing::kNew && fraction < 0.5f;
}

}  // namespace

void BeginPass(float fraction) {
    Module& m = TheModule();
    m.fraction = fraction;
    m.pass = {};
}

void EndPass(uint32_t pass) {
    if (const Script* script = CurrentScript(); script && script->end_pass)
        return script->end_pass(pass);
    Module& m = TheModule();
    char text[160];
    const PassCounts& p = m.pass;
    if (m.no_previous) {
        std::snprintf(text, sizeof text, "repeated: no previous frame");
    } else if (m.cut) {
        std::snprintf(text, sizeof text, "repeated: camera cut, %u of %u tagged draws found",
                      m.found, m.tagged);
    } else {
        std::snprintf(text, sizeof text,
                      "%u matched: %u blended, %u moved, %u hidden, %u drawn as new", m.paired,
                      p.blended, p.moved, p.hidden, p.as_new);
    }
    std::string note = text;
    if (p.stale != 0) note += ", " + std::to_string(p.stale) + " with other vertices than recorded";
    if (m.notes.size() <= pass) m.notes.resize(size_t(pass) + 1);
    m.notes[pass] = std::move(note);
}

std::string Note(uint32_t pass) {
    const Module& m = TheModule();
    return pass < m.notes.size() ? m.notes[pass] : std::string();
}

Blended Blend(uint32_t draw, float fraction, State& state, Undo& undo) {
    if (const Script* script = CurrentScript(); script && script->blend)
        return script->blend(draw, fraction, state, undo);
    Module& m = TheModule();
    const Frame& now = m.Now();
    if (!m.matched || m.cut || draw >= now.draws.size()) {
        ++m.pass.as_new;
        return {};
    }
    const DrawRecord& record = now.draws[draw];
    if (NewAndTooEarly(record, fraction)) {
        ++m.pass.hidden;
        return {-1, true};
    }
    if (record.pairing != Pairing::kMatched) {
        ++m.pass.as_new;
        return {};
    }
    const Frame& before = m.Previous();
    const DrawRecord& twin = before.draws[size_t(record.twin)];
    bool blended = false;
    if (record.kind == Kind::kFixed && twin.matrices >= 0)
        blended = BlendMatrices(before.matrices.data() + size_t(twin.matrices) * kMatrixFloats,
                                fraction, state, undo);
    else if (record.kind == Kind::kProgram && twin.constants >= 0)
        blended = BlendConstants(before.constants.data() + size_t(twin.constants) * kConstantFloats,
                                 fraction, state, undo);
    if (blended) ++m.pass.blended;
    return {record.twin, false};
}

bool MoveVertices(uint32_t draw, float fraction, const Blended& blended, State& state,
                  uint32_t& first, Undo& undo) {
    if (const Script* script = CurrentScript(); script && script->move_vertices)
        return script->move_vertices(draw, fraction, blended, state, first, undo);
    Module& m = TheModule();
    const Frame& now = m.Now();
    MoveSpace& space = m.space;
    if (blended.twin < 0 || draw >= now.draws.size() || space.vertices == 0) return false;
    const DrawRecord& record = now.draws[draw];
    if (!record.moves || record.twin != blended.twin) return false;

    PositionSource source;
    if (!FindPositions(state, source)) return false;
    const uint64_t lowest =
        record.indexed ? uint64_t(record.lowest_index) + state.base_vertex : first;
    if (lowest > 0xFFFFFFFFu) return false;
    VertexRange range;
    range.span = record.span;
    range.lowest_index = record.lowest_index;
    range.lowest = uint32_t(lowest);
    uint32_t from, length;
    const uint32_t header = state.streams[source.stream].header;
    if (!StreamBytes(source, range, from, length) || !mem::IsCommitted(header, kHeaderBytes))
        return false;

    // One more stride past the copy: the renderer reads each attribute of the last vertex as
    // far as a whole stride from that attribute.
    const uint32_t size = (length + source.stride + 63) & ~63u;
    const uint32_t place = Take(space.vertices, space.vertices_size, space.vertex_at, size);
    if (place == 0) return false;
    // The copy holds vertex `lowest` first; an indexed draw reads it through index
    // lowest_index with the base vertex 0.
    const uint64_t shift = uint64_t(record.indexed ? record.lowest_index : 0) * source.stride;
    const uint32_t physical = mem::PhysicalFromVirtual(place);
    if (physical < shift) return false;
    const uint32_t copy_header =
        Take(space.headers, space.headers_size, space.header_at, kHeaderPlace);

    uint8_t* base = mem::Base();
    std::memcpy(base + place, base + from, length);
    std::memset(base + place + length, 0, size - length);
    const float* before = m.Previous().positions.data() +
                          4 * size_t(m.Previous().draws[size_t(record.twin)].positions);
    const float* after = now.positions.data() + 4 * size_t(record.positions);
    for (uint32_t v = 0; v < range.span; ++v) {
        float position[4];
        for (uint32_t e = 0; e < 4; ++e)
            position[e] = Lerp(before[4 * v + e], after[4 * v + e], fraction);
        std::memcpy(base + place + size_t(v) * source.stride + source.offset, position,
                    4 * source.components);
    }
    std::memset(base + copy_header, 0, kHeaderPlace);
    std::memcpy(base + copy_header, base + header, kHeaderBytes);
    const uint32_t data = physical - uint32_t(shift);
    std::memcpy(base + copy_header + 4, &data, 4);

    undo.stream = source.stream;
    undo.header = header;
    undo.base_vertex = state.base_vertex;
    state.streams[source.stream].header = copy_header;
    if (record.indexed)
        state.base_vertex = 0;
    else
        first = 0;
    ++m.pass.moved;
    return true;
}

// The draws Blend answers hidden for: the same test over the same records.
void HiddenDraws(float fraction, std::vector<uint32_t>& draws) {
    draws.clear();
    if (const Script* script = CurrentScript(); script && script->hidden_draws)
        return script->hidden_draws(fraction, draws);
    Module& m = TheModule();
    if (!m.matched || m.cut) return;
    const Frame& now = m.Now();
    for (size_t d = 0; d < now.draws.size(); ++d)
        if (NewAndTooEarly(now.draws[d], fraction)) draws.push_back(uint32_t(d));
}

}  // namespace gpu::interp
