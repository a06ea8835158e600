// The render thread's side of a batch: state patches applied, commands replayed into the
// wrapped backend, and at a present with frame generation on, the frame's kept batches drawn
// again once per in-between picture with frame interpolation moving each draw.
#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>

#include "core/gpu/hlsl/shading.h"
#include "core/gpu/interp/interp.h"
#include "core/logx/logx.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/d3d/render_worker/render_worker_shared.h"

namespace gpu::worker {
namespace {

constexpr size_t kVscAt = offsetof(State, vertex_constants);
constexpr size_t kVscEnd = kVscAt + sizeof(State::vertex_constants);
constexpr size_t kWords = sizeof(State) / 4;

uint64_t Now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

const uint8_t* Data(const Batch& batch, const Cmd& cmd) {
    return batch.bytes.data() + cmd.data_offset;
}

const uint8_t* Indices(const Batch& batch, const Cmd& cmd) {
    return cmd.d != 0 ? Data(batch, cmd) : nullptr;
}

// Bit k set when word k of the (at most four) words at now and given differs. Four at once in
// a vector register: most records are a few words, each of them compared.
uint32_t DifferingWords(const uint8_t* now, const uint8_t* given, uint32_t words) {
    if (words >= 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(given));
        return ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)))) & 0xF;
    }
    uint32_t differ = 0;
    for (uint32_t k = 0; k < words; ++k) {
        uint32_t a, b;
        std::memcpy(&a, now + 4 * k, 4);
        std::memcpy(&b, given + 4 * k, 4);
        differ |= uint32_t(a != b) << k;
    }
    return differ;
}

// The words of a record (first: the index of its first word) that change value and count as
// changes: *changed is set, and each is listed in changes while that is given and known.
void NoteChangedWords(const uint8_t* kinds, const uint8_t* now, const uint8_t* given,
                      uint32_t first, uint32_t words, bool* changed, StateChanges* changes) {
    const bool listing = changes != nullptr && changes->known;
    for (uint32_t w = 0; w < words; w += 4) {
        for (uint32_t differ = DifferingWords(now + 4 * w, given + 4 * w, std::min(4u, words - w));
             differ != 0; differ &= differ - 1) {
            const uint32_t word = first + w + uint32_t(__builtin_ctz(differ));
            if (kinds[word] != 0) continue;
            *changed = true;
            if (!listing) return;
            uint32_t before;
            std::memcpy(&before, now + 4 * (word - first), 4);
            changes->Add(word, before);
            if (!changes->known) return;
        }
    }
}

void ShowDue(Backend& inner) {
    std::chrono::steady_clock::time_point when;
    if (inner.Due(when) && when <= std::chrono::steady_clock::now()) inner.Show();
}

// One replay pass over the kept batches.
struct Pass {
    float fraction = 0.0f;
    bool changed = true;
    uint32_t draw = 0;
    // The draws the pass leaves out, ascending, and the first of them not reached yet.
    const std::vector<uint32_t>* left_out = nullptr;
    size_t next_left_out = 0;
};

// Whether the pass leaves out its draw numbered draw (the draws come in ascending order).
bool LeftOut(Pass& pass, uint32_t draw) {
    const std::vector<uint32_t>& list = *pass.left_out;
    while (pass.next_left_out < list.size() && list[pass.next_left_out] < draw)
        ++pass.next_left_out;
    return pass.next_left_out < list.size() && list[pass.next_left_out] == draw;
}

void ReplayStep(Shared& s, const Batch& batch, Pass& pass) {
    Backend& inner = *s.inner;
    RenderSide& r = s.render;
    State& state = r.replay;
    ShowDue(inner);
    for (const Cmd& cmd : batch.commands) {
        switch (cmd.kind) {
            case kPatch: Apply(state, batch, cmd, &pass.changed); break;
            case kClear:
                pass.changed = true;
                inner.Clear(state, cmd.a, cmd.data_size != 0 ? Data(batch, cmd) : nullptr, cmd.b,
                            cmd.c, cmd.e, cmd.d);
                break;
            case kCopy:
                pass.changed = true;
                inner.Copy(cmd.first, cmd.second, cmd.a, cmd.b, cmd.c);
                break;
            case kDraw: {
                const uint8_t* indices = Indices(batch, cmd);
                if (interp::Recording())
                    interp::CheckVertices(pass.draw, state, cmd.a, cmd.b, cmd.c, indices);
                const uint64_t start = diag::Perf() ? Now() : 0;
                const interp::Blended blended =
                    interp::Blend(pass.draw, pass.fraction, state, r.undo);
                uint32_t first = cmd.b;
                if (interp::MoveVertices(pass.draw, pass.fraction, blended, state, first, r.undo))
                    pass.changed = true;
                // Blended matrices or constants differ from what the previous draw was handed,
                // and once undone they differ from this draw's again: the renderer must not
                // keep either draw's for the other.
                const bool blended_rows = !r.undo.matrices.empty() || !r.undo.constants.empty();
                if (blended_rows) pass.changed = true;
                const bool left_out = LeftOut(pass, pass.draw);
                ++pass.draw;
                if (diag::Perf()) r.blend_ns += Now() - start;
                // Every draw of the pass reaches the backend once, drawn or left out, as every
                // draw of the frame reached it: the backend numbers the pass's draws as it
                // numbered the frame's, and its runs kept from the frame go by those numbers.
                // Which are left out was decided before the pass and told to the backend.
                if (left_out) {
                    inner.LeaveOut();
                } else {
                    inner.Changed(pass.changed);
                    pass.changed = false;
                    inner.Draw(state, cmd.a, first, cmd.c, indices);
                }
                if (blended_rows || r.undo.stream < 16) pass.changed = true;
                Undo(state, r.undo);
                break;
            }
            default: pass.changed = true; break;
        }
    }
}

void PresentFrame(Shared& s, const Batch& batch, const Cmd& cmd) {
    Backend& inner = *s.inner;
    RenderSide& r = s.render;
    const Surface& surface = cmd.first;
    interp::Presented(surface.data);
    uint32_t n = 1;
    if (r.frame_generation && !r.frame_dropped) {
        n = inner.Pictures();
        if (n >= 2 && r.draws != 0) {
            const uint64_t start = Now();
            interp::Match();
            r.match_ns += Now() - start;
        }
    }
    const uint64_t start = Now();
    if (n >= 2 && r.draws != 0) {
        inner.Keep(surface);
        for (uint32_t i = 1; i < n; ++i) {
            inner.Replaying(true);
            Pass pass;
            pass.fraction = float(i) / float(n);
            interp::HiddenDraws(pass.fraction, r.left_out);
            pass.left_out = &r.left_out;
            inner.LeavingOut(r.left_out.data(), uint32_t(r.left_out.size()));
            ShadingReplay(true, pass.fraction);
            interp::BeginPass(pass.fraction);
            r.replay = r.frame_start;
            for (const auto& kept : r.kept) ReplayStep(s, *kept, pass);
            ReplayStep(s, batch, pass);
            interp::EndPass(i - 1);
            ShadingReplay(false, 1.0f);
            inner.Replaying(false);
            inner.Between(surface, i);
        }
        // The replay passes drew other states since the last draw handed over.
        r.changed = true;
        r.changes.Unknown();
    }
    r.again_ns += Now() - start;
    if (diag::Perf() && r.frame_generation && ++r.frames == 120) {
        const double frames = r.frames;
        logx::Write(4,
                    "perf: frame generation: matching %.2f ms, drawing again %.2f ms a frame "
                    "(blending %.2f), %u draws, %u pictures",
                    double(r.match_ns) / 1e6 / frames, double(r.again_ns) / 1e6 / frames,
                    double(r.blend_ns) / 1e6 / frames, r.draws, n);
        r.match_ns = r.again_ns = r.blend_ns = 0;
        r.frames = 0;
    }
    inner.Present(surface);
    interp::EndFrame();
    r.presented = true;
}

}  // namespace

void Undo(State& state, interp::Undo& undo) {
    for (const auto& c : undo.constants)
        if (c.index < 192) std::memcpy(state.vertex_constants[c.index], c.value, sizeof c.value);
    for (const auto& m : undo.matrices)
        if (m.index < 512) std::memcpy(state.transforms[m.index], m.value, sizeof m.value);
    undo.constants.clear();
    undo.matrices.clear();
    if (undo.stream < 16) {
        state.streams[undo.stream].header = undo.header;
        state.base_vertex = undo.base_vertex;
    }
    undo.stream = 16;
}

const uint8_t* WordKinds() {
    static const auto* table = [] {
        static uint8_t kinds[kWords] = {};
        const auto methods = [](uint32_t first, uint32_t last) {
            for (uint32_t m = first; m <= last; m += 4) kinds[m / 4] = 1;
        };
        methods(0x0B80, 0x0BFC);
        methods(0x1720, 0x179C);
        methods(0x17FC, 0x17FC);
        methods(0x1800, 0x1AFC);
        methods(0x1EA4, 0x1EA4);
        const auto bytes = [](size_t offset, size_t size) {
            for (size_t w = offset / 4; w < (offset + size) / 4; ++w) kinds[w] = 1;
        };
        bytes(offsetof(State, streams), sizeof(State::streams));
        bytes(offsetof(State, index_buffer), 12);
        bytes(kVscAt, sizeof(State::vertex_constants));
        return kinds;
    }();
    return table;
}

void Apply(State& state, const Batch& batch, const Cmd& patch, bool* changed,
           StateChanges* changes) {
    const uint8_t* kinds = WordKinds();
    auto* bytes = reinterpret_cast<uint8_t*>(&state);
    const uint8_t* p = batch.bytes.data() + patch.data_offset;
    const uint8_t* end = p + patch.data_size;
    while (end - p >= ptrdiff_t(kPatchHeader)) {
        uint32_t offset;
        uint32_t length;
        std::memcpy(&offset, p, 4);
        std::memcpy(&length, p + 4, 4);
        p += kPatchHeader;
        if (length > size_t(end - p) || size_t(offset) + length > sizeof(State) ||
            TouchesPointers(offset, length)) {
            assert(!"a state patch record out of bounds");
            break;
        }
        // Once something changed, the words are compared further only to list them.
        if (!*changed || (changes != nullptr && changes->known)) {
            if (offset % 4 != 0 || length % 4 != 0) {
                *changed = true;
                if (changes != nullptr) changes->Unknown();
            } else {
                NoteChangedWords(kinds, bytes + offset, p, offset / 4, length / 4, changed,
                                 changes);
            }
        }
        if (offset < kVscEnd && offset + length > kVscAt) {
            const size_t from = (std::max<size_t>(offset, kVscAt) - kVscAt) / 64;
            const size_t to = (std::min<size_t>(offset + length, kVscEnd) - 1 - kVscAt) / 64;
            for (size_t k = from; k <= to; ++k) state.vertex_dirty |= uint64_t(1) << k;
        }
        std::memcpy(bytes + offset, p, length);
        p += length;
    }
    if (patch.vertex_shader >= 0)
        state.vertex_shader = batch.vertex_shaders[size_t(patch.vertex_shader)];
    if (patch.pixel_shader >= 0)
        state.pixel_shader = batch.pixel_shaders[size_t(patch.pixel_shader)];
    if (patch.vertex_shader >= 0 || patch.pixel_shader >= 0) {
        *changed = true;
        if (changes != nullptr) changes->Unknown();
    }
}

void RunBatch(Shared& s, Batch& batch) {
    Backend& inner = *s.inner;
    RenderSide& r = s.render;
    for (const Cmd& cmd : batch.commands) {
        if (cmd.kind >= 2) {
            r.changed = true;
            r.changes.Unknown();
        }
        switch (cmd.kind) {
            case kPatch: Apply(r.live, batch, cmd, &r.changed, &r.changes); break;
            case kDraw: {
                const uint8_t* indices = Indices(batch, cmd);
                if (r.frame_generation || interp::Tracing()) {
                    const uint64_t start = Now();
                    interp::Draw(r.live, !r.changed, cmd.tag, cmd.a, cmd.b, cmd.c, indices);
                    r.match_ns += Now() - start;
                    ++r.draws;
                }
                inner.Changed(r.changed);
                // Unchanged, the list is empty and known already.
                if (r.changed) {
                    if (r.changes.known) inner.ChangedWords(r.changes);
                    r.changed = false;
                    r.changes.Start();
                }
                inner.Draw(r.live, cmd.a, cmd.b, cmd.c, indices);
                break;
            }
            case kClear:
                inner.Clear(r.live, cmd.a, cmd.data_size != 0 ? Data(batch, cmd) : nullptr, cmd.b,
                            cmd.c, cmd.e, cmd.d);
                break;
            case kCopy: inner.Copy(cmd.first, cmd.second, cmd.a, cmd.b, cmd.c); break;
            case kPresent: PresentFrame(s, batch, cmd); break;
            case kRedisplay: inner.Redisplay(); break;
            case kSync: inner.Sync(cmd.a, cmd.b, cmd.c); break;
            case kRecordLate: inner.RecordLate(cmd.a); break;
            case kFlush: inner.Flush(); break;
            case kGamma: inner.SetGamma(Data(batch, cmd)); break;
            case kClearReport: inner.ClearReport(); break;
            case kGetReport: inner.GetReport(cmd.a); break;
            case kNote: inner.Note(reinterpret_cast<const char*>(Data(batch, cmd))); break;
            default: break;
        }
    }
}

}  // namespace gpu::worker
