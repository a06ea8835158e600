// Frame interpolation, the pairing: each draw of the frame just recorded finds its twin in the
// previous frame by tag (the Direct3D layer makes a draw's tag the same from frame to frame),
// and the twin must have drawn the same primitive with as many vertices, of the same kind, into
// the same kind of target. A frame where most tagged draws find none is a camera cut.
#include <cstring>

#include "core/gpu/interp/interp_frame.h"

namespace gpu::interp {

namespace {

// The screen (whichever back buffer the frame was presented on) or the render target itself.
uint32_t TargetClass(const Frame& frame, const DrawRecord& draw) {
    return frame.presented != 0 && draw.target == frame.presented ? 0xFFFFFFFFu : draw.target;
}

bool SameShape(const Frame& now, const DrawRecord& draw, const Frame& before,
               const DrawRecord& twin) {
    return draw.primitive == twin.primitive && draw.count == twin.count &&
           draw.kind == twin.kind && draw.indexed == twin.indexed &&
           TargetClass(now, draw) == TargetClass(before, twin);
}

// Whether the kept positions of the pair differ (and can be moved: as many of them).
bool Moves(const Frame& now, const DrawRecord& draw, const Frame& before, const DrawRecord& twin) {
    if (draw.span == 0 || draw.span != twin.span) return false;
    return std::memcmp(now.positions.data() + 4 * size_t(draw.positions),
                       before.positions.data() + 4 * size_t(twin.positions),
                       16 * size_t(draw.span)) != 0;
}

}  // namespace

void Pair(Module& m) {
    Frame& now = m.Now();
    const Frame& before = m.Previous();
    m.matched = true;
    m.tagged = m.found = m.paired = m.fresh = m.changed = 0;
    m.notes.clear();

    // Chains of the previous frame's draws by tag, first draw first.
    m.heads.Reset();
    m.next.assign(before.draws.size(), 0);
    for (size_t i = before.draws.size(); i-- > 0;) {
        if (before.draws[i].tag == 0) continue;
        uint32_t& head = m.heads.Lookup(before.draws[i].tag);
        m.next[i] = head;
        head = uint32_t(i + 1);
    }

    for (DrawRecord& draw : now.draws) {
        draw.twin = -1;
        draw.moves = false;
        if (draw.tag == 0) {
            draw.pairing = Pairing::kUntagged;
            continue;
        }
        ++m.tagged;
        uint32_t& head = m.heads.Lookup(draw.tag);
        if (head == 0) {
            draw.pairing = Pairing::kNew;
            ++m.fresh;
            continue;
        }
        const uint32_t twin = head - 1;
        head = m.next[twin];
        ++m.found;
        const DrawRecord& other = before.draws[twin];
        if (!SameShape(now, draw, before, other)) {
            draw.pairing = Pairing::kChanged;
            ++m.changed;
            continue;
        }
        draw.pairing = Pairing::kMatched;
        draw.twin = int32_t(twin);
        draw.moves = Moves(now, draw, before, other);
        ++m.paired;
    }
    m.vanished = 0;
    for (const DrawRecord& draw : before.draws)
        if (draw.tag != 0) ++m.vanished;
    m.vanished -= m.found;
    m.no_previous = before.draws.empty();
    // A camera cut, or nothing to go by: the in-between pictures repeat the new frame.
    m.cut = m.no_previous || m.tagged == 0 || 2 * m.found < m.tagged;
}

void Match() { Pair(TheModule()); }

}  // namespace gpu::interp
