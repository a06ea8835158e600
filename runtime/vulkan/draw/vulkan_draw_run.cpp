// Geometry of the draws: one draw's vertex and index data through the upload ring, and runs,
// which join consecutive like list draws into one 32-bit indexed draw. Issued runs are kept
// for the frame's replay passes, which re-issue each with one draw.
#include "runtime/vulkan/vulkan_backend.h"

#include <algorithm>
#include <cstring>

#include "core/gpu/draws/assemble.h"

namespace gpu {

namespace {

// The Vulkan topology of an assembled draw.
uint32_t TopologyOf(const Assembled& a) {
    switch (a.primitive_class) {
    case 0: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case 1: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST + a.variant;
    case 3: return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST + a.variant;
    }
}

}  // namespace

Alloc VulkanBackend::UploadStream(const uint8_t* data, uint64_t length, uint64_t& size) {
    const uint64_t body = std::max<uint64_t>(length, 16);
    size = body + 8;
    const Alloc alloc = frames.Upload(size, 16);
    if (!alloc) return alloc;
    if (length != 0) std::memcpy(alloc.host, data, length);
    std::memset(alloc.host + length, 0, size - length);
    return alloc;
}

void VulkanBackend::BindGeometry(const Assembled& a) {
    // Without room in the upload ring the draw is not issued: nothing would feed its vertices.
    geometry_bound = false;
    if (a.stream_count > 0 && a.stream_mask != 0) {
        VkBuffer buffers[16];
        VkDeviceSize offsets[16], sizes[16], strides[16];
        for (uint32_t s = 0; s < a.stream_count; ++s) {
            const Alloc alloc = UploadStream(a.streams[s].data, a.streams[s].length, sizes[s]);
            if (!alloc) return;
            buffers[s] = alloc.buffer;
            offsets[s] = alloc.offset;
            strides[s] = a.streams[s].stride;
        }
        vkCmdBindVertexBuffers2(frames.Cmd(), 0, a.stream_count, buffers, offsets, sizes, strides);
    }
    SetTopology(TopologyOf(a));
    if (a.index_count != 0) {
        const uint64_t bytes = uint64_t(a.index_count) * (a.indices_16bit ? 2 : 4);
        const Alloc alloc = frames.Upload(bytes, 4);
        if (!alloc) return;
        std::memcpy(alloc.host, a.indices, bytes);
        vkCmdBindIndexBuffer(frames.Cmd(), alloc.buffer, alloc.offset,
                             a.indices_16bit ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    }
    geometry_bound = true;
}

void VulkanBackend::IssueGeometry(const Assembled& a) {
    if (!geometry_bound) return;
    if (a.index_count != 0)
        vkCmdDrawIndexed(frames.Cmd(), a.index_count, 1, 0, int32_t(a.vertex_offset), 0);
    else vkCmdDraw(frames.Cmd(), a.vertex_count, 1, 0, 0);
}

void VulkanBackend::DrawGeometry(const Assembled& a) {
    BindGeometry(a);
    IssueGeometry(a);
}

bool VulkanBackend::Mergeable(const Assembled& a) const {
    if (a.stream_count == 0 || a.stream_mask == 0 || a.variant != 0 || a.primitive_class == 3)
        return false;
    uint32_t vertices = 0;
    for (uint32_t s = 0; s < a.stream_count; ++s) {
        const AssembledStream& stream = a.streams[s];
        if (stream.stride == 0 || stream.length % stream.stride != 0) return false;
        const uint32_t n = stream.length / stream.stride;
        if (s > 0 && n != vertices) return false;
        vertices = n;
    }
    return vertices != 0;
}

bool VulkanBackend::GrowRun(const AssembledStream& stream) {
    const uint64_t need = std::max<uint64_t>(run.direct_used + stream.length, 16);
    if (run.draws != 0) {
        const uint64_t end = run.direct_offset + std::max<uint64_t>(run.direct_used, 16) + 8;
        if (run.direct_offset + need + 8 > kRunRingLimit ||
            !frames.GrowUpload(run.direct_buffer, end, run.direct_offset + need + 8))
            return false;
    } else {
        const Alloc alloc = frames.Upload(need + 8, 16);
        if (!alloc) return false;
        run.direct_buffer = alloc.buffer;
        run.direct_offset = alloc.offset;
        run.direct_host = alloc.host;
        run.direct_used = 0;
    }
    std::memcpy(run.direct_host + run.direct_used, stream.data, stream.length);
    const uint64_t used = run.direct_used + stream.length;
    std::memset(run.direct_host + used, 0, need + 8 - used);
    run.direct_used = used;
    return true;
}

bool VulkanBackend::JoinRun(const Assembled& a) {
    const uint32_t v = a.streams[0].length / a.streams[0].stride;
    // Every index must name one of the draw's own vertices: one past them would read the
    // vertices of another draw of the run, or past its end.
    if (a.index_count != 0) {
        for (uint32_t i = 0; i < a.index_count; ++i) {
            if (uint64_t(IndexAt(a, i)) + a.vertex_offset >= v) return false;
        }
    } else if (a.vertex_count > v) {
        return false;
    }
    const uint32_t top = TopologyOf(a), n = a.stream_count;
    bool joins = run.draws != 0 && n == run.streams && top == run.topology &&
                 run.vertices + v <= kRunVertices;
    for (uint32_t s = 0; joins && s < n; ++s) joins = a.streams[s].stride == run.strides[s];
    if (joins && run.direct) joins = GrowRun(a.streams[0]);
    if (!joins) {
        FlushRun();
        run.first_draw = draw_counter;
        run.streams = n;
        run.topology = top;
        for (uint32_t s = 0; s < n; ++s) run.strides[s] = a.streams[s].stride;
        run.direct = n == 1;
        run.direct_used = 0;
        if (run.direct && !GrowRun(a.streams[0])) {
            run.direct = false;  // no ring room: the run collects its bytes on the host
        }
    }
    if (!run.direct) {
        for (uint32_t s = 0; s < n; ++s)
            run.bytes[s].insert(run.bytes[s].end(), a.streams[s].data,
                                a.streams[s].data + a.streams[s].length);
    }
    const uint32_t base = run.vertices;
    if (a.index_count != 0) {
        for (uint32_t i = 0; i < a.index_count; ++i)
            run.indices.push_back(IndexAt(a, i) + base + a.vertex_offset);
    } else {
        for (uint32_t i = 0; i < a.vertex_count; ++i) run.indices.push_back(base + i);
    }
    run.draws += 1;
    run.vertices += v;
    run.last_draw = draw_counter;
    counts.joined += 1;
    return true;
}

void VulkanBackend::FlushRun() {
    if (run.draws == 0) return;
    run.draws = 0;
    KeptRun kept;
    kept.first_draw = run.first_draw;
    kept.last_draw = run.last_draw;
    kept.streams = run.streams;
    kept.topology = run.topology;
    bool ok = true;
    if (run.direct) {
        kept.buffers[0] = run.direct_buffer;
        kept.offsets[0] = run.direct_offset;
        kept.sizes[0] = std::max<uint64_t>(run.direct_used, 16) + 8;
        kept.strides[0] = run.strides[0];
    } else {
        for (uint32_t s = 0; s < run.streams; ++s) {
            uint64_t size = 0;
            const Alloc alloc = UploadStream(run.bytes[s].data(), run.bytes[s].size(), size);
            ok = ok && alloc;
            kept.buffers[s] = alloc.buffer;
            kept.offsets[s] = alloc.offset;
            kept.sizes[s] = size;
            kept.strides[s] = run.strides[s];
            run.bytes[s].clear();
        }
    }
    const uint64_t index_bytes = uint64_t(run.indices.size()) * 4;
    const Alloc indices = frames.Upload(index_bytes, 4);
    ok = ok && indices;
    if (ok) {
        std::memcpy(indices.host, run.indices.data(), index_bytes);
        kept.index_buffer = indices.buffer;
        kept.index_offset = indices.offset;
        kept.index_count = uint32_t(run.indices.size());
        vkCmdBindVertexBuffers2(frames.Cmd(), 0, kept.streams, kept.buffers.data(),
                                kept.offsets.data(), kept.sizes.data(), kept.strides.data());
        SetTopology(kept.topology);
        vkCmdBindIndexBuffer(frames.Cmd(), kept.index_buffer, kept.index_offset,
                             VK_INDEX_TYPE_UINT32);
        vkCmdDrawIndexed(frames.Cmd(), kept.index_count, 1, 0, 0, 0);
        counts.runs += 1;
        if (!replaying) {
            std::copy(std::begin(pushed_bindings.views), std::end(pushed_bindings.views), kept.views);
            std::copy(std::begin(pushed_bindings.samplers), std::end(pushed_bindings.samplers), kept.samplers);
            kept_runs.push_back(kept);
        }
    }
    run.indices.clear();
    run.vertices = 0;
}

bool VulkanBackend::ReplayKeptRun(const State& state) {
    while (next_kept_run < kept_runs.size() && kept_runs[next_kept_run].first_draw < draw_counter)
        ++next_kept_run;
    if (next_kept_run >= kept_runs.size()) return false;
    const KeptRun& r = kept_runs[next_kept_run];
    if (r.first_draw != draw_counter || !KeptStillCurrent(state)) return false;
    FlushRun();
    EnsureRendering();
    if (bound_pipeline != kept_draw.pipeline) {
        vkCmdBindPipeline(frames.Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, kept_draw.pipeline);
        bound_pipeline = kept_draw.pipeline;
    }
    Bindings bindings = kept_draw.bindings;
    std::copy(std::begin(r.views), std::end(r.views), bindings.views);
    std::copy(std::begin(r.samplers), std::end(r.samplers), bindings.samplers);
    PushBindings(bindings);
    SetViewportScissor(state, kept_draw.guest_width);
    SetBlendFactorStencilRef(state);
    MarkBoundDrawn();
    vkCmdBindVertexBuffers2(frames.Cmd(), 0, r.streams, r.buffers.data(), r.offsets.data(),
                            r.sizes.data(), r.strides.data());
    SetTopology(r.topology);
    vkCmdBindIndexBuffer(frames.Cmd(), r.index_buffer, r.index_offset, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexed(frames.Cmd(), r.index_count, 1, 0, 0, 0);
    covered_draw = r.last_draw;
    ++next_kept_run;
    counts.replayed += 1;
    return true;
}

}  // namespace gpu
