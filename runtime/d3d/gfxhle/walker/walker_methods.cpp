// Chip methods into gpu::State: registers, vertex constants and programs, stream offsets and
// formats, immediate vertex attributes and the begin/end draw collection. A value that changes
// sets its dirty bit; the same value written again sets nothing.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"
#include "runtime/d3d/gfxhle/walker/walker_pairs.h"

namespace d3d {

// Zero means no begin/end pair is open. Index, DrawArrays, Wrote and method 0x1818 then collect
// nothing.
uint32_t g_im_prim = 0;
uint32_t g_im_mask = 0;
float g_im_attr[16][4] = {};
// Each complete vertex appends all 16 attributes of 4 floats, which is 64 floats, whatever the
// mask.
std::vector<float> g_im_vertices;
std::vector<uint32_t> g_im_raw;
std::vector<uint16_t> g_im_indices;
std::vector<Range> g_im_ranges;
bool g_im_overflow = false;

uint32_t g_prog[kProgramSlots][4] = {};
uint32_t g_prog_load = 0;
uint32_t g_prog_start = 0;
bool g_chip_program = false;
bool g_chip_dirty = false;
// Advances by one register after each fourth component, so consecutive constant writes fill
// consecutive registers.
uint32_t g_vs_const_reg = 0;

bool g_spec_raw = false;
uint32_t g_spec_value = 0;

namespace {

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// ---- Draw collection ----

// Each collection of a pair holds at most one up-ring block of data; past that the pair's draw
// is dropped at its end (with a log line) rather than growing without bound.
template <class T>
bool Fits(const std::vector<T>& items, size_t more) {
    // The limit is in bytes: an index vector with 100 entries asking for 2 more needs 204 bytes.
    // Any refusal marks the whole pair as overflowed.
    if ((items.size() + more) * sizeof(T) <= kUpBlockMax) return true;
    g_im_overflow = true;
    return false;
}

void Index(uint32_t method, uint32_t value, uint32_t first) {
    if (g_im_prim == 0) {
        static uint32_t lines = 0;
        if (TraceWalk() && lines < 20) {
            ++lines;
            std::fprintf(stderr, "INDEXOUT m=%04X v=%08X prim=%u raw=%zu verts=%zu\n", method, value,
                         g_im_prim, g_im_raw.size(), g_im_vertices.size() / 64);
        }
        return;
    }
    // Matches a write to 0x1808 itself, and also a write to 0x1808 in a run whose first method is
    // 0x1800. Such a word is one index, kept only if it fits in 16 bits. Any other index word
    // holds two: 0x00050004 pushes 4 and then 5.
    if ((method | first) == 0x1808) {
        if (value <= 0xFFFF && Fits(g_im_indices, 1)) g_im_indices.push_back(uint16_t(value));
        return;
    }
    if (!Fits(g_im_indices, 2)) return;
    g_im_indices.push_back(uint16_t(value));
    g_im_indices.push_back(uint16_t(value >> 16));
}

void DrawArrays(uint32_t value) {
    if (g_im_prim == 0) return;
    // The low 24 bits are the first vertex and the top 8 bits are the count minus one: 0x02000010
    // gives first 16, count 3. A range that starts where the last one ends extends it, so {10, 6}
    // followed by this becomes {10, 9}.
    const uint32_t first = value & 0xFFFFFF, count = (value >> 24) + 1;
    if (!g_im_ranges.empty() && g_im_ranges.back().first + g_im_ranges.back().count == first) {
        g_im_ranges.back().count += count;
        return;
    }
    if (Fits(g_im_ranges, 1)) g_im_ranges.push_back({first, count});
}

// Clears everything collected for the previous pair, including the overflow flag.
void Begin(uint32_t prim) {
    g_im_prim = prim;
    g_im_mask = 0;
    g_im_vertices.clear();
    g_im_raw.clear();
    g_im_indices.clear();
    g_im_ranges.clear();
    g_im_overflow = false;
    g_draw_at = 0;
}

// ---- Immediate vertex attributes ----

// Attribute a received a component; inside a pair it counts as written, and a completed
// attribute 0 is a complete vertex.
void Wrote(uint32_t a, bool complete) {
    if (g_im_prim == 0) return;
    g_im_mask |= 1u << a;
    if (!complete || a != 0) return;
    // The count includes the vertex being added. Packed size is 16 bytes per attribute in the
    // mask, so mask 0b101 gives 32 bytes per vertex for the up-ring block check.
    const size_t vertices = g_im_vertices.size() / 64 + 1;
    const size_t packed = size_t(__builtin_popcount(g_im_mask)) * 16;
    if (vertices * packed > kUpBlockMax) {
        g_im_overflow = true;
        return;
    }
    g_im_vertices.insert(g_im_vertices.end(), &g_im_attr[0][0], &g_im_attr[0][0] + 64);
}

void Signed16Pair(float* to, uint32_t v) {
    to[0] = float(int16_t(v & 0xFFFF));
    to[1] = float(int16_t(v >> 16));
}

// Methods 0x1500-0x1527 and 0x1880-0x1AFF; false for any other method.
bool Attribute(uint32_t m, uint32_t v) {
    // Two floats per attribute, 8 bytes apart: 0x188C gives attribute 1, component 1, which
    // completes it. Each write resets z to 0 and w to 1.
    if (m >= 0x1880 && m <= 0x18FF) {
        const uint32_t a = (m & 0x78) / 8, c = (m & 4) / 4;
        g_im_attr[a][c] = AsFloat(v);
        g_im_attr[a][2] = 0.0f;
        g_im_attr[a][3] = 1.0f;
        Wrote(a, c == 1);
    } else if (m >= 0x1900 && m <= 0x193F) {
        const uint32_t a = (m & 0x3C) / 4;
        Signed16Pair(g_im_attr[a], v);
        g_im_attr[a][2] = 0.0f;
        g_im_attr[a][3] = 1.0f;
        Wrote(a, true);
    } else if (m >= 0x1940 && m <= 0x197F) {
        const uint32_t a = (m & 0x3C) / 4;
        for (int i = 0; i < 4; ++i) g_im_attr[a][i] = float((v >> (8 * i)) & 0xFF) / 255.0f;
        Wrote(a, true);
    } else if (m >= 0x1980 && m <= 0x19FF) {
        const uint32_t a = (m & 0x78) / 8;
        const bool second = m & 4;
        Signed16Pair(&g_im_attr[a][second ? 2 : 0], v);
        Wrote(a, second);
    } else if (m >= 0x1A00 && m <= 0x1AFF) {
        const uint32_t a = (m & 0xF0) / 16, c = (m >> 2) & 3;
        g_im_attr[a][c] = AsFloat(v);
        Wrote(a, c == 3);
    } else if (m >= 0x1500 && m <= 0x150B) {
        const uint32_t c = (m - 0x1500) / 4;
        g_im_attr[0][c] = AsFloat(v);
        g_im_attr[0][3] = 1.0f;
        Wrote(0, c == 2);
    } else if (m >= 0x1518 && m <= 0x1527) {
        const uint32_t c = (m - 0x1518) / 4;
        g_im_attr[0][c] = AsFloat(v);
        Wrote(0, c == 3);
    } else {
        return false;
    }
    return true;
}

// ---- Vertex program store and constants ----

void Constant(uint32_t m, uint32_t v) {
    gpu::State& s = State();
    // Bits 2 and 3 of the method select the component. With register 58, method 0x0B8C writes w
    // and moves on to 59. Registers past 191 are not stored, but the counter still advances.
    const uint32_t r = g_vs_const_reg, c = (m >> 2) & 3;
    if (r <= 191) {
        uint32_t old;
        std::memcpy(&old, &s.vertex_constants[r][c], 4);
        if (old != v) {
            std::memcpy(&s.vertex_constants[r][c], &v, 4);
            s.vertex_dirty |= uint64_t(1) << (r / 4);
        }
    }
    if (c == 3) ++g_vs_const_reg;
}

// Bits 2 and 3 select the word within the slot, and the slot advances after word 3. Writes once
// every slot is used are dropped, but a chip program is still flagged.
void Program(uint32_t m, uint32_t v) {
    if (g_prog_load < kProgramSlots) {
        const uint32_t w = (m & 0xC) / 4;
        g_prog[g_prog_load][w] = v;
        if (w == 3) ++g_prog_load;
    }
    g_chip_dirty = false;
    g_chip_program = true;
}

// ---- Vertex streams ----

// The 16-byte vertex-buffer headers made for the chip's vertex-array offsets, one per stream.
uint32_t g_vb_header[16] = {};

// The header is allocated once per stream and reused. The offset goes at byte 4 with its top bit
// cleared. If allocation fails, the stream keeps its previous header.
void StreamOffset(uint32_t stream, uint32_t v) {
    if (g_vb_header[stream] == 0) {
        g_vb_header[stream] = mem::AllocSystem(16, 16);
        if (g_vb_header[stream] == 0) {
            static std::atomic<uint32_t> lines{0};
            if (lines.fetch_add(1) < 4)
                logx::Write(2, "d3d: no guest memory for the header of vertex stream %u", stream);
            return;
        }
    }
    kernel::Put32(kernel::gm::Base(), g_vb_header[stream] + 4, v & 0x7FFFFFFF);
    State().streams[stream].header = g_vb_header[stream];
}

void StreamFormat(uint32_t stream, uint32_t v) {
    gpu::State& s = State();
    // Bits 8 and up are the stride; the low byte is the format.
    s.streams[stream].stride = v >> 8;
    s.streams[stream].format = v & 0xFF;
}

// ---- Registers ----

// The chip's cull registers as the render states of front face and cull mode.
void ChipCull() {
    gpu::State& s = State();
    // A zero front-face register counts as 0x900. Cull mode is 0 when register 0x308 is zero;
    // otherwise it is front XOR (0x39C != 0x404), so front 0x900 with 0x39C at 0x405 gives 0x901.
    const uint32_t front = s.methods[0x3A0 / 4] ? s.methods[0x3A0 / 4] : 0x900;
    SetRender(s, 146, front);
    SetRender(s, 147, s.methods[0x308 / 4] == 0 ? 0 : front ^ uint32_t(s.methods[0x39C / 4] != 0x404));
}

bool Combiner(uint32_t m) {
    return (m >= 0x260 && m <= 0x27F) || (m >= 0x288 && m <= 0x28F) ||
           (m >= 0xAA0 && m <= 0xADF) || (m >= 0x1E40 && m <= 0x1E60);
}

void Register(uint32_t m, uint32_t v, uint32_t at) {
    // Runs before the bound check, so it sees even methods that are then skipped.
    RingMethod(m, v);
    if (m >= kMethodSpace) {
        static std::atomic<uint32_t> lines{0};
        if (lines.fetch_add(1) < 8)
            logx::Write(2, "d3d: chip method %04X past the method registers skipped", m);
        return;
    }
    gpu::State& s = State();
    // Texture methods bypass SetMethod and the combiner check.
    if (m >= 0x1B00 && m <= 0x1BFF) {
        TextureMethod(s, m, v);
        return;
    }
    SetMethod(s, m, v);
    switch (m) {
    case 0x29C: s.fog_set = 1; s.fog_mode = v; break;
    case 0x2A4: s.fog_set = 1; s.fog_enable = v; break;
    case 0x9C0: s.fog_set = 1; s.fog_bias = AsFloat(v); break;
    case 0x9C4: s.fog_set = 1; s.fog_scale = AsFloat(v); break;
    case 0x308:
    case 0x39C:
    case 0x3A0: ChipCull(); break;
    case 0x32C:
        SetRender(s, 144, v);
        if (g_backend) {
            char note[64];
            std::snprintf(note, sizeof note, "stencil enable %u %s %08X", v, "raw at", at);
            g_backend->Note(note);
        }
        break;
    case 0x370: SetRender(s, 145, v); break;
    case 0x3B8:
        g_spec_raw = true;
        g_spec_value = v;
        SetRender(s, 103, v);
        break;
    case 0xA60: s.factor_raw = 1; break;
    case 0x1E70: SetRender(s, 136, v); break;
    default: break;
    }
    // SetMethod has already stored the value, so the rebuilt combiner sees it.
    if (Combiner(m)) s.pixel_shader = RawCombiner();
}

}  // namespace

void BeginPair(uint32_t prim) { Begin(prim); }

void Method(uint32_t m, uint32_t v, uint32_t first, uint32_t at) {
    NoteMethod(m, v);
    gpu::State& s = State();
    // Stored only; it skips the report, index and draw handling below.
    if (m == 0x17CC) {
        SetMethod(s, m, v);
        return;
    }
    if (m == 0x17C8 && g_backend) g_backend->ClearReport();
    if (m == 0x17D0 && g_backend) g_backend->GetReport(mem::VirtualFromPhysical(v & 0xFFFFFF));
    // Matching on first as well means every word of a run that starts at an index method counts as
    // indices.
    if (m == 0x1800 || m == 0x1808 || first == 0x1800 || first == 0x1808) return Index(m, v, first);
    if (m == 0x1818) {
        if (g_im_prim != 0 && Fits(g_im_raw, 1)) g_im_raw.push_back(v);
        return;
    }
    if (m == 0x1810) return DrawArrays(v);
    if (m == 0x17FC) {
        // Records the header address only for commands outside the main push region.
        g_draw_at = (at >= g_scratch_push && at - g_scratch_push < g_scratch_size) ? 0 : at;
        // A non-zero value opens a pair with that primitive; zero ends it.
        if (v != 0) return Begin(v);
        return EndPair();
    }
    if (Attribute(m, v)) return;
    if (m == 0x1EA4) {
        g_vs_const_reg = v;
        return;
    }
    if (m >= 0x0B80 && m <= 0x0BFF) return Constant(m, v);
    if (m >= 0x0B00 && m <= 0x0B7F) return Program(m, v);
    if (m == 0x1EA0) {
        // Out-of-range start slots are ignored, but the program is still flagged as the chip's.
        if (v < kProgramSlots) g_prog_start = v;
        g_chip_dirty = false;
        g_chip_program = true;
        return;
    }
    if (m == 0x1E9C) {
        // Stored unchecked; Program drops words once this is past the slots.
        g_prog_load = v;
        return;
    }
    // Sixteen streams, 4 bytes apart: 0x1724 is stream 1.
    if (m >= 0x1720 && m <= 0x175F) return StreamOffset((m - 0x1720) / 4, v);
    if (m >= 0x1760 && m <= 0x179F) return StreamFormat((m - 0x1760) / 4, v);
    Register(m, v, at);
}

}  // namespace d3d
