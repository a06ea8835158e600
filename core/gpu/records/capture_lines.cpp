/*
 * Writes one draw's diagnostic record to a capture file. CaptureDrawLine opens the line, and
 * DescribeInputs and CaptureConstantChanges supply " | " fields for it. CaptureInputs then adds
 * indented continuation lines with per-vertex attribute values. None of these ends the line with a
 * newline. Attribute values are read from the assembled streams, and the k-th drawn vertex is
 * found through the draw's indices when it has them.
 */
#include "core/gpu/records/capture_lines.h"

#include <cstring>

#include "core/gpu/draws/assemble.h"
#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/records/hash.h"
#include "core/mem/mem.h"

namespace gpu {

namespace {

// Components and bytes per component of the formats Assemble gives attributes; 0 for others.
void Layout(uint32_t dxgi, uint32_t& components, uint32_t& bytes) {
    // Only these formats are decoded; any other gives 0 components, which makes CaptureInputs
    // print " -" for every vertex of that attribute.
    switch (dxgi) {
    case 41: components = 1, bytes = 4; return;  // R32_FLOAT
    case 16: components = 2, bytes = 4; return;  // R32G32_FLOAT
    case 6: components = 3, bytes = 4; return;   // R32G32B32_FLOAT
    case 2: components = 4, bytes = 4; return;   // R32G32B32A32_FLOAT
    case 61: components = 1, bytes = 1; return;  // R8_UNORM
    case 49: components = 2, bytes = 1; return;  // R8G8_UNORM
    case 28: components = 4, bytes = 1; return;  // R8G8B8A8_UNORM
    default: components = 0, bytes = 0; return;
    }
}

// The assembled vertex drawn k-th; false past the draw's end.
bool DrawnVertex(const Assembled& a, uint32_t k, uint32_t& vertex) {
    // A draw without indices numbers its vertices from 0 upwards. An indexed draw with a null
    // index pointer yields nothing, which ends the caller's loop early.
    if (a.index_count == 0) {
        vertex = k;
        return k < a.vertex_count;
    }
    if (k >= a.index_count || a.indices == nullptr) return false;
    vertex = IndexAt(a, k);
    return true;
}

}  // namespace

void CaptureDrawLine(FILE* file, uint32_t n, uint32_t depth, const State& state,
                     uint32_t primitive, uint32_t count, const PsoKey& key) {
    if (file == nullptr) return;
    // With no colour surface header the address is 0; otherwise the surface data is masked to the
    // physical range and offset into the physical window.
    const uint32_t colour = state.render_target.header != 0
                                ? mem::kPhysicalWindow +
                                      (state.render_target.data & (mem::kPhysicalSize - 1))
                                : 0;
    std::fprintf(file, "%04u draw rt %08X ds %08X primitive %u count %u vs %08X pipeline %016llX",
                 n, colour, depth, primitive, count, state.vertex_shader_handle,
                 (unsigned long long)Hash(&key, sizeof(key), 0));
}

void CaptureConstantChanges(FILE* file, const State& state,
                            std::array<std::array<float, 4>, 192>& kept) {
    if (file == nullptr) return;
    for (uint32_t i = 0; i < kept.size(); ++i) {
        const float* c = state.vertex_constants[i];
        // Values are compared as raw bytes, so values that are equal as floats but differ in bits,
        // such as 0 and -0, count as changes.
        if (std::memcmp(kept[i].data(), c, sizeof(float) * 4) == 0) continue;
        std::memcpy(kept[i].data(), c, sizeof(float) * 4);
        std::fprintf(file, " | c%u %g %g %g %g", i, double(c[0]), double(c[1]), double(c[2]),
                     double(c[3]));
    }
}

std::string DescribeInputs(const State& state, uint32_t first, const uint8_t* indices,
                           uint32_t shown) {
    char text[32];
    std::snprintf(text, sizeof(text), " | streams %X vertices", StreamsRead(state));
    std::string out = text;
    for (uint32_t k = 0; k < shown; ++k) {
        uint32_t vertex = first + k;
        if (indices != nullptr) {
            uint16_t index;
            // The index is copied out with memcpy, so an index buffer at an odd address is read
            // without an aligned 16-bit load.
            std::memcpy(&index, indices + 2 * size_t(k), 2);
            vertex = index;
        }
        std::snprintf(text, sizeof(text), " %u", vertex);
        out += text;
    }
    if (indices != nullptr) out += " indexed";
    return out;
}

void CaptureInputs(FILE* file, const Assembled& a, uint32_t shown) {
    if (file == nullptr) return;
    for (uint32_t i = 0; i < 16; ++i) {
        if ((a.attribute_mask & (1u << i)) == 0) continue;
        // Each attribute word packs the format in the low byte, the stream in the next byte, and
        // the byte offset in the top 16 bits.
        const uint32_t dxgi = a.attributes[i] & 0xFF, stream = (a.attributes[i] >> 8) & 0xFF;
        const uint32_t offset = a.attributes[i] >> 16;
        std::fprintf(file, "\n     in%u stream %u offset %u format %u:", i, stream, offset, dxgi);
        uint32_t components = 0, bytes = 0;
        Layout(dxgi, components, bytes);
        const AssembledStream* s = stream < 16 ? &a.streams[stream] : nullptr;
        uint32_t vertex = 0;
        for (uint32_t k = 0; k < shown && DrawnVertex(a, k, vertex); ++k) {
            // The position is computed in 64 bits so that vertex times stride cannot wrap. The
            // check below covers all the component bytes: four R32G32B32A32 components need 16
            // bytes starting at this position.
            const uint64_t at = uint64_t(vertex) * (s != nullptr ? s->stride : 0) + offset;
            if (components == 0 || s == nullptr || s->data == nullptr ||
                at + uint64_t(components) * bytes > s->length) {
                std::fputs(" -", file);
                continue;
            }
            std::fputs(" (", file);
            for (uint32_t c = 0; c < components; ++c) {
                const uint8_t* p = s->data + at + c * bytes;
                float value = 0;
                if (bytes == 4) std::memcpy(&value, p, 4);
                else value = float(*p) / 255.0f;
                std::fprintf(file, c == 0 ? "%g" : " %g", double(value));
            }
            std::fputs(")", file);
        }
    }
}

}  // namespace gpu
