#include "core/gpu/draws/vertex_input.h"

#include <cstring>

#include "core/gpu/records/records.h"
#include "core/mem/mem.h"

namespace gpu {

namespace {

// Declaration formats: component count in the high nibble, type in the low (2 float,
// 0 colour bytes).
constexpr uint32_t kFloat1 = 0x12, kFloat2 = 0x22, kFloat3 = 0x32, kFloat4 = 0x42;
constexpr uint32_t kColour = 0x40;

void Put(VertexShader& layout, uint32_t attribute, uint32_t& offset, uint32_t format,
         uint32_t bytes) {
    layout.attributes[attribute].stream = 0;
    layout.attributes[attribute].offset = offset;
    layout.attributes[attribute].format = format;
    offset += bytes;
}

}  // namespace

uint32_t FvfInputs(uint32_t fvf, VertexShader& layout) {
    for (VertexAttribute& attribute : layout.attributes) attribute = VertexAttribute{};
    for (uint32_t& stride : layout.strides) stride = 0;
    uint32_t offset = 0;
    const uint32_t position = fvf & kFvfPositionMask;
    if (position == 0) return 0;
    if (position == kFvfXyzrhw) {
        Put(layout, 0, offset, kFloat4, 16);
    } else {
        Put(layout, 0, offset, kFloat3, 12);
        // XYZB1 to XYZB4: blend weights after the position.
        const uint32_t weights = position >= 0x006 ? (position - 0x004) / 2 : 0;
        if (weights > 0) Put(layout, 1, offset, weights * 0x10 + 2, 4 * weights);
    }
    if (fvf & kFvfNormal) Put(layout, 2, offset, kFloat3, 12);
    if (fvf & kFvfDiffuse) Put(layout, 3, offset, kColour, 4);
    if (fvf & kFvfSpecular) Put(layout, 4, offset, kColour, 4);
    const uint32_t sets = (fvf >> kFvfTexCountShift) & 0xF;
    for (uint32_t t = 0; t < sets && t < 4; ++t) {
        // Two bits per set from bit 16: 0 two floats, 1 three, 2 four, 3 one.
        static constexpr uint32_t kFormats[4] = {kFloat2, kFloat3, kFloat4, kFloat1};
        static constexpr uint32_t kBytes[4] = {8, 12, 16, 4};
        const uint32_t size = (fvf >> (16 + 2 * t)) & 3;
        Put(layout, 9 + t, offset, kFormats[size], kBytes[size]);
    }
    layout.strides[0] = offset;
    return offset;
}

namespace {

// One FVF code's layout, and the streams its attributes read.
struct FvfLayout {
    bool made = false;
    uint32_t fvf = 0;
    uint32_t stride = 0;   // 0 when the code describes no vertex
    uint32_t streams = 0;  // bit s set when an attribute of the layout reads stream s
    VertexShader layout;
};

// Bit s set when an attribute of the layout reads stream s.
uint32_t LayoutStreams(const VertexShader& layout) {
    uint32_t mask = 0;
    for (const VertexAttribute& attribute : layout.attributes)
        if (attribute.stream >= 0 && attribute.stream < 16) mask |= 1u << attribute.stream;
    return mask;
}

// Building a layout clears and fills a whole VertexShader, several times the cost of the rest
// of a draw's input lookups: each thread keeps the layouts of the last two codes asked, so
// draws taking turns between two formats keep both. A miss refills the entry asked longer ago.
struct FvfLayouts {
    FvfLayout entries[2];
    uint32_t newer = 0;  // the entry asked last
};
thread_local FvfLayouts t_layouts;

// The code is not the one asked last: the other entry's, made there if it holds another code.
__attribute__((noinline)) const FvfLayout& FvfLayoutOther(uint32_t fvf) {
    const uint32_t other_index = t_layouts.newer ^ 1;
    FvfLayout& other = t_layouts.entries[other_index];
    t_layouts.newer = other_index;
    if (other.made && other.fvf == fvf) return other;
    other.stride = FvfInputs(fvf, other.layout);
    other.streams = other.stride != 0 ? LayoutStreams(other.layout) : 0;
    other.fvf = fvf;
    other.made = true;
    return other;
}

// Inline: draws mostly repeat the code asked last.
inline const FvfLayout& FvfLayoutOf(uint32_t fvf) {
    const FvfLayout& newer = t_layouts.entries[t_layouts.newer];
    if (newer.made && newer.fvf == fvf) return newer;
    return FvfLayoutOther(fvf);
}

// No stream is one of the chip's own vertex arrays.
bool NoChipArrays(const State& state) {
    uint32_t formats = 0;
    for (const Stream& stream : state.streams) formats |= stream.format;
    return formats == 0;
}

}  // namespace

const VertexShader* InputLayout(const State& state) {
    if (state.vertex_shader_handle & 1) return state.vertex_shader.get();
    const FvfLayout& entry = FvfLayoutOf(state.vertex_shader_handle);
    return entry.stride != 0 ? &entry.layout : nullptr;
}

uint32_t StreamsRead(const State& state) {
    // As the draw's assembly reads them: the chip's own vertex arrays their stream directly,
    // other attributes the stream their layout names.
    const VertexShader* layout;
    if (!(state.vertex_shader_handle & 1)) {
        const FvfLayout& entry = FvfLayoutOf(state.vertex_shader_handle);
        // No chip arrays: every attribute reads the stream its layout names, as found when the
        // layout was made.
        if (NoChipArrays(state)) return entry.streams;
        layout = entry.stride != 0 ? &entry.layout : nullptr;
    } else {
        layout = state.vertex_shader.get();
    }
    uint32_t mask = 0;
    for (int a = 0; a < 16; ++a) {
        const uint32_t format = state.streams[a].format;
        if (format != 0) {
            if ((format >> 4) != 0) mask |= 1u << a;
        } else if (layout != nullptr && layout->attributes[a].stream >= 0 &&
                   layout->attributes[a].stream < 16) {
            mask |= 1u << layout->attributes[a].stream;
        }
    }
    return mask;
}

uint32_t VertexBufferAddress(uint32_t header) {
    // Committed means guest memory is there too.
    if (header == 0 || !mem::IsCommitted(header, 8)) return 0;
    uint32_t data;
    std::memcpy(&data, mem::Base() + header + 4, sizeof data);
    return mem::kPhysicalWindow + (data & (mem::kPhysicalSize - 1));
}

}  // namespace gpu
