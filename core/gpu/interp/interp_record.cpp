// Frame interpolation, the recording half: what each draw of a frame is kept as, the frame's
// end, the switches, and the guest memory for moved vertices.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/gpu/interp/interp_frame.h"
#include "core/gpu/interp/interp_vertices.h"
#include "core/gpu/records/hash.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

namespace gpu::interp {

Tag g_draw_tag;

namespace {

// Pictures kept for inspection when XBE_INTERP_RECORD is set without a usable count.
constexpr uint32_t kDefaultKept = 60;
// Recording clamps any count it is given to this.
constexpr uint32_t kMostKept = 1000;

// The new snapshot's number, or the previous one's when the values did not change.
int32_t Snapshot(std::vector<float>& pool, const float* values, uint32_t floats) {
    // Only the last snapshot is compared, so values equal to an earlier one are stored again.
    // Example: with two snapshots of 96 floats, values equal to the second return 1 and the pool
    // does not grow.
    const size_t snapshots = pool.size() / floats;
    if (snapshots != 0 &&
        std::memcmp(pool.data() + (snapshots - 1) * floats, values, floats * 4) == 0)
        return int32_t(snapshots - 1);
    pool.insert(pool.end(), values, values + floats);
    return int32_t(snapshots);
}

// The frame shares kKeptFrameVertices among its draws. When `left` is 0, DrawRange rejects every
// span, so the record keeps span 0. Example: with 262000 already kept, `left` is 144, and a
// 200-vertex fixed-function draw keeps nothing.
void KeepPositions(Frame& frame, DrawRecord& record, const State& state, uint32_t first,
                   uint32_t count, const uint8_t* indices) {
    const size_t at = frame.positions.size();
    // Capping at the frame's share keeps `left` from wrapping below zero.
    const uint32_t kept = uint32_t(std::min<size_t>(at / 4, kKeptFrameVertices));
    const uint32_t left = kKeptFrameVertices - kept;
    const uint32_t most =
        std::min(left, record.kind == Kind::kScreen ? kKeptVertices : kKeptObjectVertices);
    PositionSource source;
    VertexRange range;
    if (!FindPositions(state, source) || !DrawRange(state, first, count, indices, most, range))
        return;
    // The room is grown before reading and shrunk back on failure, so positions hold only the
    // spans that records point at.
    frame.positions.resize(at + 4 * size_t(range.span));
    if (!ReadPositions(source, range, frame.positions.data() + at)) {
        frame.positions.resize(at);
        return;
    }
    record.positions = uint32_t(at / 4);
    record.span = range.span;
    record.lowest_index = range.lowest_index;
    // The hash is taken only when recording. OR-ing in 1 keeps a taken hash from ever being 0,
    // which CheckVertices treats as none kept.
    if (Recording() != 0)
        record.vertex_hash =
            Hash(frame.positions.data() + at, 16 * size_t(range.span), kHashSeed) | 1;
}

}  // namespace

namespace {
// Stored with the default ordering and loaded relaxed; UseScript is called before the render
// thread starts.
std::atomic<const Script*> g_script{nullptr};
}  // namespace

void UseScript(const Script* script) { g_script.store(script); }

const Script* CurrentScript() { return g_script.load(std::memory_order_relaxed); }

Module& TheModule() {
    // Never destroyed: a render thread that outlives its backend's destructor may still be
    // drawing while the process ends.
    static Module* const module = new Module;
    return *module;
}

void Frame::Clear() {
    draws.clear();
    matrices.clear();
    constants.clear();
    positions.clear();
    presented = 0;
}

// Also clears both frames and the pairing state. `space` stays all zero unless both blocks pass,
// and MoveVertices returns false when `space.vertices` is 0. The system block must hold at least
// two 32-byte header places.
void MoveRing(uint32_t contiguous, uint32_t contiguous_size, uint32_t system,
              uint32_t system_size) {
    Module& m = TheModule();
    for (Frame& frame : m.frames) frame.Clear();
    m.matched = m.cut = false;
    m.notes.clear();
    m.space = {};
    // Without both blocks in committed guest memory nothing is moved; draws are still blended.
    if (contiguous == 0 || system == 0 || contiguous_size < 4096 || system_size < 64 ||
        !mem::IsCommitted(contiguous, contiguous_size) || !mem::IsCommitted(system, system_size))
        return;
    m.space.vertices = contiguous;
    m.space.vertices_size = contiguous_size;
    m.space.headers = system;
    m.space.headers_size = system_size;
}

// The environment is read once, on the first call.
bool Tracing() {
    static const bool on = std::getenv("XBE_INTERP_TRACE") != nullptr;
    return on;
}

// Unset gives 0. Text that is not wholly a decimal number gives 60. "5000" gives 1000, and "0"
// gives 0.
uint32_t Recording() {
    static const uint32_t kept = [] {
        const char* text = std::getenv("XBE_INTERP_RECORD");
        if (text == nullptr) return 0u;
        char* end = nullptr;
        const unsigned long n = std::strtoul(text, &end, 10);
        if (end == text || *end != '\0') return kDefaultKept;
        return uint32_t(std::min<unsigned long>(n, kMostKept));
    }();
    return kept;
}

// The record's place in `frame.draws` is the draw number that Blend, MoveVertices and
// CheckVertices are later given.
void Draw(const State& state, bool same_state, const Tag& tag, uint32_t primitive,
          uint32_t first, uint32_t count, const uint8_t* indices) {
    if (const Script* script = CurrentScript(); script && script->draw)
        return script->draw(state, same_state, tag, primitive, first, count, indices);
    Frame& frame = TheModule().Now();
    DrawRecord record;
    record.tag = tag.value;
    record.primitive = primitive;
    record.count = count;
    record.target = state.render_target.data;
    record.kind = KindOf(state);
    record.indexed = indices != nullptr;
    if (record.kind == Kind::kFixed) {
        // Nothing that counts as a change (transforms do) since the previous draw: its
        // matrices still hold.
        const DrawRecord* previous = frame.draws.empty() ? nullptr : &frame.draws.back();
        // The previous record's snapshot number is reused, so no matrices are copied.
        if (same_state && previous != nullptr && previous->matrices >= 0) {
            record.matrices = previous->matrices;
        } else {
            float matrices[kMatrixFloats];
            for (uint32_t i = 0; i < 6; ++i)
                std::memcpy(matrices + 16 * i, state.transforms[kPlacingSlots[i]], 64);
            record.matrices = Snapshot(frame.matrices, matrices, kMatrixFloats);
        }
    } else if (record.kind == Kind::kProgram) {
        record.constants =
            Snapshot(frame.constants, &state.vertex_constants[0][0], kConstantFloats);
    }
    KeepPositions(frame, record, state, first, count, indices);
    frame.draws.push_back(record);
}

void Presented(uint32_t data) { TheModule().Now().presented = data; }

// Flipping `current` makes the frame just recorded the previous one and clears the older one for
// recording. Resetting `matched` makes the next frame pair again. Tracing pairs here when Match
// has not run.
void EndFrame() {
    Module& m = TheModule();
    if (Tracing()) {
        if (!m.matched) Pair(m);
        logx::Write(4,
                    "interp: frame %llu: %zu draws, %u tagged, %u matched, %u changed, %u new, "
                    "%u vanished%s",
                    (unsigned long long)m.frame_number, m.Now().draws.size(), m.tagged, m.paired,
                    m.changed, m.fresh, m.vanished,
                    m.no_previous ? ", no previous frame" : m.cut ? ", camera cut" : "");
    }
    m.current ^= 1;
    m.Now().Clear();
    m.matched = false;
    ++m.frame_number;
}

// The draw's vertices are located the same way KeepPositions did and hashed again. This only
// happens for records with a hash, which are kept only while recording. The log lines are capped
// at 16 over all calls.
void CheckVertices(uint32_t draw, const State& state, uint32_t primitive, uint32_t first,
                   uint32_t count, const uint8_t* indices) {
    Module& m = TheModule();
    Frame& frame = m.Now();
    if (draw >= frame.draws.size()) return;
    const DrawRecord& record = frame.draws[draw];
    if (record.span == 0 || record.vertex_hash == 0) return;
    PositionSource source;
    VertexRange range;
    std::vector<float> seen;
    // A different primitive or count, or a span that no longer matches, counts as stale without
    // reading memory.
    bool same = record.primitive == primitive && record.count == count &&
                FindPositions(state, source) &&
                DrawRange(state, first, count, indices, kKeptVertices, range) &&
                range.span == record.span;
    if (same) {
        seen.resize(4 * size_t(range.span));
        same = ReadPositions(source, range, seen.data()) &&
               (Hash(seen.data(), 16 * size_t(range.span), kHashSeed) | 1) == record.vertex_hash;
    }
    if (same) return;
    ++m.pass.stale;
    static std::atomic<uint32_t> lines{0};
    if (lines.fetch_add(1) < 16)
        logx::Write(2, "interp: draw %u of frame %llu reads other vertices when drawn again", draw,
                    (unsigned long long)m.frame_number);
}

}  // namespace gpu::interp
