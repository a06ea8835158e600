// The level-of-detail trace (XBE_LOD_TRACE): every draw is keyed by its mesh (primitive, vertex
// shader, first texture) and by mesh and vertex buffer; at each Swap the frame is compared with
// the one before and what changed is logged: the vertex counts a mesh was drawn with, a mesh
// drawn once that moved to another push buffer or vertex buffer, push-buffer runs that started
// or stopped. Used to find the game's level-of-detail switches.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag_lod_trace.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "runtime/d3d/gfxhle/walker/walker.h"

namespace d3d {
namespace {

// Cap on trace lines for the whole run; once it is reached, LodRun also stops recording runs.
constexpr uint32_t kMaxLines = 20000;

// One draw's identity. The copy kept in a map is the first draw with that key; only draws and
// counts change after it.
struct Mesh {
    uint32_t handle = 0, texture = 0, prim = 0, vb = 0, source = 0, caller = 0, count = 0;
    bool up = false;
    uint32_t draws = 0;
    std::vector<uint32_t> counts;  // mesh-and-buffer keys only
};

struct Run {
    uint32_t owner = 0;
    std::string from;
};

struct Frame {
    std::unordered_map<uint64_t, Mesh> meshes;    // by mesh key
    std::unordered_map<uint64_t, Mesh> buffers;   // by mesh-and-buffer key
    std::unordered_map<uint32_t, Run> runs;       // push-buffer runs by address
    void Clear() {
        meshes.clear();
        buffers.clear();
        runs.clear();
    }
};

struct Trace {
    // Two frames used in turn: current fills during a frame, and the other holds the frame before
    // for comparison.
    Frame frames[2];
    int current = 0;
    uint32_t frame = 0;
    uint32_t lines = 0;
    // Run addresses ever seen, kept across frames so that each first run is logged once.
    std::set<uint32_t> seen_runs;
};
Trace g_trace;

template <class... A>
void Line(const char* format, A... args) {
    if (g_trace.lines >= kMaxLines) return;
    ++g_trace.lines;
    logx::Write(4, format, args...);
}

// Up to 12 numbers joined by ",", then ",... (total)".
std::string Counts(const std::vector<uint32_t>& counts) {
    // Example: 14 counts give the first 12, then ",... (14)".
    std::string text;
    char number[16];
    for (size_t i = 0; i < counts.size() && i < 12; ++i) {
        std::snprintf(number, sizeof number, "%s%u", i ? "," : "", counts[i]);
        text.append(number);
    }
    if (counts.size() > 12) {
        std::snprintf(number, sizeof number, ",... (%zu)", counts.size());
        text.append(number);
    }
    return text;
}

void Record(std::unordered_map<uint64_t, Mesh>& map, uint64_t key, const Mesh& draw, bool counts) {
    // try_emplace copies draw only for a new key; later draws only bump draws and, for the buffer
    // map, append their count.
    auto [it, fresh] = map.try_emplace(key, draw);
    ++it->second.draws;
    if (counts) it->second.counts.push_back(draw.count);
}

}  // namespace

bool LodTrace() {
    static const bool on = [] {
        const char* value = std::getenv("XBE_LOD_TRACE");
        // Any non-empty value not starting with '0' turns the trace on: "1" or "yes" does, "0" or
        // "01" does not.
        return value && value[0] != '\0' && value[0] != '0';
    }();
    return on;
}

void LodDraw(uint32_t prim, uint32_t count) {
    const gpu::State& s = State();
    Mesh draw;
    draw.handle = s.vertex_shader_handle;
    draw.texture = s.textures[0];
    draw.prim = prim;
    const uint32_t header = s.streams[0].header;
    // The vertex buffer word is read only when the stream has a header and that word is committed;
    // otherwise vb stays 0.
    if (header != 0 && mem::IsCommitted(header + 4, 4)) draw.vb = kernel::gm::Load32(header + 4);
    draw.source = g_lod_source;
    draw.caller = g_lod_caller;
    draw.count = count;
    draw.up = g_lod_up;
    const uint64_t k1 = (uint64_t(prim) * 0x9E3779B97F4A7C15ull) ^
                        (uint64_t(draw.handle) << 32 | draw.texture);
    // Adding 1 to vb keeps a vb of 0 from making the buffer key equal to the mesh key.
    const uint64_t k2 = ((uint64_t(draw.vb) + 1) * 0xC2B2AE3D27D4EB4Full) ^ k1;
    Frame& frame = g_trace.frames[g_trace.current];
    Record(frame.meshes, k1, draw, false);
    Record(frame.buffers, k2, draw, true);
}

void LodRun(uint32_t address, uint32_t owner, const std::string& from) {
    if (g_trace.lines >= kMaxLines) return;
    // try_emplace keeps the first owner and from string for each address within a frame.
    g_trace.frames[g_trace.current].runs.try_emplace(address, Run{owner, from});
    if (g_trace.seen_runs.insert(address).second)
        Line("lod: frame %u push buffer %08X first run from %s (owner %08X)", g_trace.frame, address,
             from.c_str(), owner);
}

void LodEndFrame() {
    Frame& now = g_trace.frames[g_trace.current];
    Frame& before = g_trace.frames[1 - g_trace.current];
    const uint32_t f = g_trace.frame;
    for (auto& [key, mesh] : now.buffers) {
        auto old = before.buffers.find(key);
        if (old == before.buffers.end()) continue;
        std::vector<uint32_t> a = old->second.counts, b = mesh.counts;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        // Counts are sorted first, so the order of draws does not matter: before {120, 40} and now
        // {40, 120} log nothing, while now {40, 60} logs.
        if (a != b)
            Line("lod: frame %u mesh vs %08X tex %08X prim %u vb %08X counts %s -> %s, push buffer "
                 "%08X caller %08X",
                 f, mesh.handle, mesh.texture, mesh.prim, mesh.vb, Counts(a).c_str(),
                 Counts(b).c_str(), mesh.source, mesh.caller);
    }
    for (auto& [key, mesh] : now.meshes) {
        auto old = before.meshes.find(key);
        // Only meshes drawn exactly once in both frames are compared, so the fields compared
        // belong to those single draws.
        if (old == before.meshes.end() || mesh.draws != 1 || old->second.draws != 1) continue;
        const Mesh& o = old->second;
        // When mesh.up is set, only a change of push buffer is logged; a change of vb alone is
        // not.
        if (o.source != mesh.source || (o.vb != mesh.vb && !mesh.up))
            Line("lod: frame %u swap vs %08X tex %08X prim %u push buffer %08X -> %08X vb %08X -> "
                 "%08X count %u -> %u caller %08X -> %08X",
                 f, mesh.handle, mesh.texture, mesh.prim, o.source, mesh.source, o.vb, mesh.vb,
                 o.count, mesh.count, o.caller, mesh.caller);
    }
    // Pointers into now.runs and before.runs, which stay unchanged until the frames are swapped
    // below.
    std::vector<std::pair<const char*, const std::pair<const uint32_t, Run>*>> changed;
    for (const auto& run : now.runs)
        if (!before.runs.count(run.first)) changed.push_back({"started", &run});
    for (const auto& run : before.runs)
        if (!now.runs.count(run.first)) changed.push_back({"stopped", &run});
    // More than 16 changes log none of them. On the first frame the other frame is empty, so every
    // run counts as started.
    if (changed.size() <= 16)
        for (const auto& [what, run] : changed)
            Line("lod: frame %u push buffer %08X %s (owner %08X, from %s)", f, run->first, what,
                 run->second.owner, run->second.from.c_str());
    g_trace.current = 1 - g_trace.current;
    // The new current frame is the one just compared against, cleared for the next frame's draws.
    g_trace.frames[g_trace.current].Clear();
    ++g_trace.frame;
}

}  // namespace d3d
