// The draws of a begin/end pair: index ranges, inline indices, inline vertex arrays and
// immediate-mode vertices, each shaped into a backend draw. Vertex data that is not in guest
// memory (inline arrays, immediate vertices) goes through DrawUp with a layout made for it.
#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "core/logx/logx.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "runtime/d3d/gfxhle/walker/walker_layouts.h"
#include "runtime/d3d/gfxhle/walker/walker_pairs.h"

namespace d3d {

uint32_t g_draw_at = 0;

namespace {

bool FirstTimes(std::atomic<uint32_t>& counter, uint32_t times) { return counter.fetch_add(1) < times; }

// Sets base_vertex to 0 for its lifetime: the pair's indices and ranges count from vertex 0.
class NoBaseVertex {
public:
    explicit NoBaseVertex(gpu::State& s) : s_(s), saved_(s.base_vertex) { s.base_vertex = 0; }
    ~NoBaseVertex() { s_.base_vertex = saved_; }

private:
    gpu::State& s_;
    uint32_t saved_;
};

// Puts a vertex shader (and handle bit 0) into the state for its lifetime.
class SwapShader {
public:
    SwapShader(gpu::State& s, std::shared_ptr<gpu::VertexShader> shader)
        : s_(s), shader_(std::move(s.vertex_shader)), handle_(s.vertex_shader_handle) {
        s.vertex_shader = std::move(shader);
        s.vertex_shader_handle |= 1;
    }
    ~SwapShader() {
        s_.vertex_shader = std::move(shader_);
        s_.vertex_shader_handle = handle_;
    }

private:
    gpu::State& s_;
    std::shared_ptr<gpu::VertexShader> shader_;
    uint32_t handle_;
};

void DrawRanges() {
    const uint32_t prim = g_im_prim;
    g_im_prim = 0;
    if (prim != 0) {
        SyncDeferred();
        static std::atomic<uint32_t> lines{0};
        if (FirstTimes(lines, 4))
            logx::Write(1, "d3d: inline draw arrays, prim %u, %zu runs", prim, g_im_ranges.size());
        NoBaseVertex zero(State());
        for (const Range& range : g_im_ranges) BackendDraw(prim, range.first, range.count, nullptr);
    }
    g_im_ranges.clear();
}

void DrawRawWords() {
    gpu::State& s = State();
    const uint32_t prim = g_im_prim;
    const uint32_t bytes = uint32_t(g_im_raw.size() * 4);
    if (!DrawInlineArray(prim, g_im_raw.data(), bytes)) {
        if (bytes % 28 == 0 && s.vertex_shader) {
            SwapShader swap(s, RawLayout(s.vertex_shader));
            DrawUp(prim, bytes / 28, g_im_raw.data(), 28);
        } else {
            static std::atomic<uint32_t> lines{0};
            if (FirstTimes(lines, 4))
                logx::Write(1, "d3d: inline array primitive %u dropped, %u bytes of vertices of %u",
                            prim, bytes, VertexBytes());
        }
    }
    g_im_prim = 0;
    g_im_raw.clear();
}

void DrawIndices() {
    gpu::State& s = State();
    const uint32_t prim = g_im_prim;
    g_im_prim = 0;
    if (g_backend && prim != 0) {
        SyncDeferred();
        static std::atomic<uint32_t> lines{0};
        if (FirstTimes(lines, 4))
            logx::Write(1, "d3d: inline indexed draw, prim %u, %zu indices", prim, g_im_indices.size());
        RawDump("walkidx", s.vertex_shader_handle, prim, uint32_t(g_im_indices.size()));
        NoBaseVertex zero(s);
        BackendDraw(prim, 0, uint32_t(g_im_indices.size()), g_im_indices.data());
    }
    g_im_indices.clear();
}

// A pair whose collection outgrew one up-ring block is not drawn.
void DropOverflow() {
    static std::atomic<uint32_t> lines{0};
    if (FirstTimes(lines, 4))
        logx::Write(2, "d3d: draw of primitive %u dropped: its vertex data passes %u bytes", g_im_prim,
                    kUpBlockMax);
    g_im_prim = 0;
    g_im_overflow = false;
    g_im_vertices.clear();
    g_im_raw.clear();
    g_im_indices.clear();
    g_im_ranges.clear();
}

}  // namespace

void EndPair() {
    if (g_im_overflow)
        DropOverflow();
    else if (!g_im_ranges.empty())
        DrawRanges();
    else if (!g_im_raw.empty())
        DrawRawWords();
    else if (!g_im_indices.empty())
        DrawIndices();
    else
        EndPrimitive();
    // The pair is over whichever collection drew: what the others gathered must not become a
    // draw of a later end without a begin.
    g_im_prim = 0;
    g_im_vertices.clear();
    g_im_raw.clear();
    g_im_indices.clear();
    g_im_ranges.clear();
    g_draw_at = 0;
}

void EndPrimitive() {
    const uint32_t prim = g_im_prim;
    g_im_prim = 0;
    const uint32_t count = uint32_t(g_im_vertices.size() / 64);
    if (prim == 0 || count == 0) return;
    gpu::State& s = State();
    if ((s.vertex_shader_handle & 0xF) == 4) {
        static std::atomic<uint32_t> lines{0};
        if (FirstTimes(lines, 1))
            logx::Write(1, "d3d: pretransformed immediate mode vertices are not supported");
    }
    std::shared_ptr<gpu::VertexShader> base;
    if (s.vertex_shader_handle & 1) base = s.vertex_shader;
    std::shared_ptr<gpu::VertexShader> layout = ImmediateLayout(base, g_im_mask);
    // The attributes the pair wrote, four floats each, in attribute order.
    std::vector<float> packed;
    packed.reserve(size_t(count) * 4 * __builtin_popcount(g_im_mask));
    for (uint32_t v = 0; v < count; ++v)
        for (uint32_t a = 0; a < 16; ++a)
            if (g_im_mask & (1u << a))
                packed.insert(packed.end(), &g_im_vertices[v * 64 + a * 4], &g_im_vertices[v * 64 + a * 4] + 4);
    const uint32_t stride = LayoutStride(*layout);
    SwapShader swap(s, std::move(layout));
    DrawUp(prim, count, packed.data(), stride);
}

uint32_t VertexBytes() {
    const gpu::State& s = State();
    if (s.vertex_shader_handle & 1) return s.vertex_shader ? LayoutStride(*s.vertex_shader) : 0;
    return FvfBytes(s.vertex_shader_handle);
}

bool DrawInlineArray(uint32_t prim, const uint32_t* words, uint32_t bytes) {
    gpu::State& s = State();
    if (!(s.vertex_shader_handle & 1)) {
        const uint32_t size = VertexBytes();
        if (size == 0 || bytes % size != 0) return false;
        DrawUp(prim, bytes / size, words, size);
        return true;
    }
    if (!s.vertex_shader) return false;
    std::shared_ptr<gpu::VertexShader> layout = PackedLayout(s.vertex_shader);
    const uint32_t size = LayoutStride(*layout);
    if (size == 0 || bytes % size != 0) return false;
    SwapShader swap(s, std::move(layout));
    DrawUp(prim, bytes / size, words, size);
    return true;
}

}  // namespace d3d
