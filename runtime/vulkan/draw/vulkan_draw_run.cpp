// Geometry of the draws: one draw's vertex and index data through the upload ring, and runs,
// which join consecutive like list draws into one 32-bit indexed draw. Issued runs are kept
// for the frame's replay passes, which re-issue each with one draw.
#include "runtime/vulkan/vulkan_backend.h"

#include <algorithm>
#include <cstdint>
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

// Binds the streams of a draw and returns the number of its first vertex. One stream lying a
// whole number of strides into its buffer is read from the buffer's start, which stays bound
// for every such draw with the same buffer and stride: a software driver allocates for each
// bind. Other streams are bound at their own offsets.
uint32_t BindStreams(VulkanPassState& pass, VkCommandBuffer cmd, uint32_t count,
                     const VkBuffer* buffers, const VkDeviceSize* offsets,
                     const VkDeviceSize* sizes, const VkDeviceSize* strides) {
    if (count == 1 && strides[0] != 0 && offsets[0] % strides[0] == 0 &&
        offsets[0] / strides[0] <= uint64_t(INT32_MAX)) {
        pass.BindVertexBase(buffers[0], strides[0]);
        return uint32_t(offsets[0] / strides[0]);
    }
    vkCmdBindVertexBuffers2(cmd, 0, count, buffers, offsets, sizes, strides);
    pass.ForgetVertexBase();
    return 0;
}

// Binds the buffer indices were uploaded to and returns the number of the first one.
uint32_t BindIndices(VulkanPassState& pass, VkBuffer buffer, VkDeviceSize offset, bool bits16) {
    pass.BindIndexBase(buffer, bits16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    return uint32_t(offset / (bits16 ? 2 : 4));
}

}  // namespace

Alloc VulkanBackend::UploadStream(const uint8_t* data, uint64_t length, uint64_t spacing,
                                  uint64_t& size) {
    const uint64_t body = std::max<uint64_t>(length, 16);
    size = body + 8;
    const Alloc alloc = frames.Upload(size, spacing);
    if (!alloc) return alloc;
    if (length != 0) std::memcpy(alloc.host, data, length);
    std::memset(alloc.host + length, 0, size - length);
    return alloc;
}

void VulkanBackend::BindGeometry(const Assembled& a) {
    // Without room in the upload ring the draw is not issued: nothing would feed its vertices.
    recorder.PlaceGeometry({});
    VulkanDrawRecorder::GeometryPlace place;
    place.bound = true;
    if (a.stream_count > 0 && a.stream_mask != 0) {
        VkBuffer buffers[16];
        VkDeviceSize offsets[16], sizes[16], strides[16];
        // One stream goes a whole number of its strides into the ring, to be read from the
        // ring's start; several streams each at a 16-byte boundary of their own.
        const uint64_t spacing =
            a.stream_count == 1 && a.streams[0].stride != 0 ? a.streams[0].stride : 16;
        for (uint32_t s = 0; s < a.stream_count; ++s) {
            const Alloc alloc =
                UploadStream(a.streams[s].data, a.streams[s].length, spacing, sizes[s]);
            if (!alloc) return;
            buffers[s] = alloc.buffer;
            offsets[s] = alloc.offset;
            strides[s] = a.streams[s].stride;
        }
        place.first_vertex =
            BindStreams(pass, frames.Cmd(), a.stream_count, buffers, offsets, sizes, strides);
    } else {
        // The pipeline of a draw without streams has no dynamic stride: binding it unset the
        // stride the next draw's stream needs.
        pass.ForgetVertexBase();
    }
    pass.SetTopology(TopologyOf(a));
    if (a.index_count != 0) {
        const uint64_t bytes = uint64_t(a.index_count) * (a.indices_16bit ? 2 : 4);
        const Alloc alloc = frames.Upload(bytes, 4);
        if (!alloc) return;
        std::memcpy(alloc.host, a.indices, bytes);
        place.first_index = BindIndices(pass, alloc.buffer, alloc.offset, a.indices_16bit);
    }
    recorder.PlaceGeometry(place);
}

void VulkanBackend::IssueGeometry(const Assembled& a) {
    const VulkanDrawRecorder::GeometryPlace& place = recorder.Geometry();
    if (!place.bound) return;
    if (a.index_count != 0)
        vkCmdDrawIndexed(frames.Cmd(), a.index_count, 1, place.first_index,
                         int32_t(a.vertex_offset + place.first_vertex), 0);
    else vkCmdDraw(frames.Cmd(), a.vertex_count, 1, place.first_vertex, 0);
}

void VulkanBackend::DrawGeometry(const Assembled& a) {
    BindGeometry(a);
    IssueGeometry(a);
}

bool VulkanBackend::GrowRun(const AssembledStream& stream) {
    if (recorder.RunOpen()) return recorder.GrowDirect(stream, frames);
    const uint64_t need = recorder.DirectNeed(stream);
    const Alloc alloc = frames.Upload(need + 8, 16);
    if (!alloc) return false;
    recorder.StartDirect(stream, alloc, need);
    return true;
}

bool VulkanBackend::JoinRun(const Assembled& a, uint32_t vertices) {
    if (!VulkanDrawRecorder::InsideOwnVertices(a, vertices)) return false;
    const uint32_t top = TopologyOf(a);
    bool joins = recorder.Continues(a, top, vertices);
    if (joins && recorder.Run().direct) joins = GrowRun(a.streams[0]);
    if (!joins) {
        FlushRun();
        recorder.StartRun(a, top);
        if (recorder.Run().direct && !GrowRun(a.streams[0])) {
            recorder.CollectOnHost();  // no ring room: the run collects its bytes on the host
        }
    }
    recorder.AppendToRun(a, vertices);
    return true;
}

// A run's block keeps its 16-byte place in the ring (the ring's room is counted to the byte): its
// stream is read from the ring's start when the block lies a whole number of strides in, and
// its indices always are, which leaves the single draws' bindings in place.
void VulkanBackend::IssueRun(const KeptRun& r) {
    const uint32_t first_vertex = BindStreams(pass, frames.Cmd(), r.streams, r.buffers.data(),
                                              r.offsets.data(), r.sizes.data(), r.strides.data());
    pass.SetTopology(r.topology);
    const uint32_t first_index = BindIndices(pass, r.index_buffer, r.index_offset, false);
    vkCmdDrawIndexed(frames.Cmd(), r.index_count, 1, first_index, int32_t(first_vertex), 0);
}

void VulkanBackend::FlushRun() {
    if (!recorder.RunOpen()) return;
    KeptRun kept = recorder.CloseRun();
    const VulkanDrawRecorder::OpenRun& run = recorder.Run();
    bool ok = true;
    if (!run.direct) {
        for (uint32_t s = 0; s < run.streams; ++s) {
            uint64_t size = 0;
            const Alloc alloc = UploadStream(run.bytes[s].data(), run.bytes[s].size(), 16, size);
            ok = ok && alloc;
            kept.buffers[s] = alloc.buffer;
            kept.offsets[s] = alloc.offset;
            kept.sizes[s] = size;
            kept.strides[s] = run.strides[s];
        }
        recorder.ClearRunBytes();
    }
    const uint64_t index_bytes = uint64_t(run.indices.size()) * 4;
    const Alloc indices = frames.Upload(index_bytes, 4);
    ok = ok && indices;
    if (ok) {
        std::memcpy(indices.host, run.indices.data(), index_bytes);
        kept.index_buffer = indices.buffer;
        kept.index_offset = indices.offset;
        kept.index_count = uint32_t(run.indices.size());
        IssueRun(kept);
        if (!presenter.Replaying()) {
            const Bindings& pushed_bindings = pass.PushedBindings();
            std::copy(std::begin(pushed_bindings.views), std::end(pushed_bindings.views), kept.views);
            std::copy(std::begin(pushed_bindings.samplers), std::end(pushed_bindings.samplers), kept.samplers);
        }
        recorder.RunIssued(kept, !presenter.Replaying());
    }
    recorder.ClearRun();
}

bool VulkanBackend::ReplayKeptRun(const State& state) {
    const KeptRun* here = recorder.KeptRunHere();
    if (here == nullptr ||
        !recorder.KeptStillCurrent(state, frames.Slot().upload_used, pass.BoundColour(), pass.BoundDepth(),
                                   pass.BoundMultisampled()))
        return false;
    const KeptRun& r = *here;
    const VulkanDrawRecorder::KeptDraw& kept_draw = recorder.Kept();
    FlushRun();
    EnsureRendering();
    if (!pass.PipelineBound(kept_draw.pipeline)) pass.BindPipeline(kept_draw.pipeline);
    Bindings bindings = kept_draw.bindings;
    std::copy(std::begin(r.views), std::end(r.views), bindings.views);
    std::copy(std::begin(r.samplers), std::end(r.samplers), bindings.samplers);
    PushBindings(bindings);
    SetViewportScissor(state, kept_draw.guest_width);
    SetBlendFactorStencilRef(state);
    pass.MarkBoundDrawn();
    IssueRun(r);
    recorder.Replayed(r);
    return true;
}

}  // namespace gpu
