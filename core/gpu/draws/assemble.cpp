#include "core/gpu/draws/assemble.h"

#include <algorithm>
#include <cstring>

#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/records/hash.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace gpu {

namespace {

// The most vertices one draw may read: bounds what guest data can make us copy.
constexpr uint32_t kMaxVertices = 1u << 20;

struct Source {
    uint32_t address = 0;  // guest address of vertex 0 of this attribute
    uint32_t stride = 0;
    uint32_t format = 0;   // count << 4 | type
};

// DXGI format of an attribute; 0 when the renderer cannot take it.
uint32_t DxgiOf(uint32_t format) {
    const uint32_t count = format >> 4, type = format & 0xF;
    if (type == 2) {  // float
        static constexpr uint32_t kFloat[5] = {0, 41, 16, 6, 2};
        return count <= 4 ? kFloat[count] : 0;
    }
    if (type == 0 || type == 4) {  // bytes, normalised
        static constexpr uint32_t kBytes[5] = {0, 61, 49, 28, 28};
        return count <= 4 ? kBytes[count] : 0;
    }
    return 0;
}

uint32_t BytesOf(uint32_t format) {
    const uint32_t type = format & 0xF;
    return (format >> 4) * ((type == 0 || type == 4) ? 1 : 4);
}

// Where each attribute comes from: bit a of the result set when sources[a] was filled (the
// others are left as they were); -1 when an attribute read cannot be drawn. headers gets the
// headers read.
int Sources(const State& state, Source (&sources)[16], HeaderReads& headers) {
    const VertexShader* layout = InputLayout(state);
    // Several attributes mostly read one stream: each stream's header is read once.
    uint32_t (&data_of)[16] = headers.data;
    uint32_t looked = 0;
    const auto data = [&](uint32_t s) {
        if (!(looked & (1u << s))) {
            data_of[s] = VertexBufferAddress(state.streams[s].header);
            looked |= 1u << s;
            headers.streams = uint16_t(looked);
        }
        return data_of[s];
    };
    int found = 0;
    for (uint32_t a = 0; a < 16; ++a) {
        const Stream& array = state.streams[a];
        Source& source = sources[a];
        if (array.format != 0) {  // the chip's own vertex array for this attribute
            if ((array.format >> 4) == 0) continue;
            source = {data(a), array.stride, array.format};
        } else if (layout != nullptr && layout->attributes[a].stream >= 0 &&
                   layout->attributes[a].stream < 16 && (layout->attributes[a].format >> 4) != 0) {
            const VertexAttribute& attribute = layout->attributes[a];
            const Stream& stream = state.streams[attribute.stream];
            const uint32_t stride = stream.stride ? stream.stride : layout->strides[attribute.stream];
            const uint32_t at = data(uint32_t(attribute.stream));
            source = {at ? at + attribute.offset : 0, stride, attribute.format};
        } else {
            continue;
        }
        if (source.address == 0 || DxgiOf(source.format) == 0) return -1;
        found |= 1 << a;
    }
    return found;
}

// Puts out back to a default-made Assembled, keeping the index storage's allocation. Field by
// field: a whole-object clear is a slow string instruction for a draw's budget, and the
// streams past stream_count are zero already (every Assemble leaves them so).
void Reset(Assembled& out) {
    for (uint32_t s = 0; s < out.stream_count && s < 16; ++s) out.streams[s] = {};
    out.index_storage.clear();
    out.stream_mask = 0;
    out.statistics_vertices = 0;
    out.primitive_class = 0;
    out.variant = 0;
    out.variant_flags = 0;
    out.layout = 0;
    std::memset(static_cast<void*>(out.inputs), 0, sizeof out.inputs);
    out.stream_count = 0;
    out.indices = nullptr;
    out.indices_16bit = 0;
    out.index_count = 0;
    out.vertex_count = 0;
    out.vertex_offset = 0;
    out.attribute_mask = 0;
    std::memset(out.attributes, 0, sizeof out.attributes);
}

bool ClassOf(uint32_t primitive, uint8_t& cls, uint8_t& variant) {
    switch (primitive) {
    case kPoints: cls = 0, variant = 0; return true;
    case kLines: cls = 1, variant = 0; return true;
    case kLineLoop: case kLineStrip: cls = 1, variant = 1; return true;
    case kTriangles: case kQuads: cls = 2, variant = 0; return true;
    case kTriangleStrip: cls = 2, variant = 1; return true;
    case kTriangleFan: case kPolygon: cls = 2, variant = 2; return true;
    case kQuadStrip: cls = 2, variant = 0; return true;
    default: return false;
    }
}

// The hash of a draw's attribute words. Draws mostly repeat the previous draw's layout, and
// comparing 64 bytes costs a fraction of hashing them: each thread keeps the last one.
uint64_t LayoutHash(const uint32_t (&attributes)[16]) {
    struct Last {
        bool made = false;
        uint32_t attributes[16] = {};
        uint64_t hash = 0;
    };
    thread_local Last last;
    if (!last.made || std::memcmp(last.attributes, attributes, sizeof attributes) != 0) {
        std::memcpy(last.attributes, attributes, sizeof attributes);
        last.hash = Hash(attributes, sizeof attributes, kHashSeed);
        last.made = true;
    }
    return last.hash;
}

// The vertex numbers the draw reads, in draw order.
std::vector<uint32_t> VertexNumbers(uint32_t first, uint32_t count, const uint8_t* indices) {
    std::vector<uint32_t> numbers(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (indices) {
            uint16_t index;
            std::memcpy(&index, indices + 2 * i, 2);
            numbers[i] = index;
        } else {
            numbers[i] = first + i;
        }
    }
    return numbers;
}

// Quads into triangle lists, quad strips into triangle lists, line loops closed.
std::vector<uint32_t> Reorder(uint32_t primitive, const std::vector<uint32_t>& v) {
    std::vector<uint32_t> out;
    if (primitive == kQuads) {
        for (size_t q = 0; q + 4 <= v.size(); q += 4)
            out.insert(out.end(), {v[q], v[q + 1], v[q + 2], v[q], v[q + 2], v[q + 3]});
    } else if (primitive == kQuadStrip) {
        for (size_t q = 0; q + 4 <= v.size(); q += 2)
            out.insert(out.end(), {v[q], v[q + 1], v[q + 3], v[q], v[q + 3], v[q + 2]});
    } else if (primitive == kLineLoop) {
        out = v;
        if (!v.empty()) out.push_back(v[0]);
    } else {
        out = v;
    }
    return out;
}

}  // namespace

bool Assemble(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices, Assembled& out, bool tessellated,
              HeaderReads* headers) {
    Reset(out);
    HeaderReads own;
    HeaderReads& read_headers = headers != nullptr ? *headers : own;
    read_headers.streams = 0;
    if (!ClassOf(primitive, out.primitive_class, out.variant) || count == 0) return false;
    if (tessellated && out.primitive_class == 2 && out.variant == 0) out.primitive_class = 3;
    Source sources[16];
    const int read = Sources(state, sources, read_headers);
    if (read <= 0 || !(read & 1)) return false;

    // The vertices read, rebased so that the first one read is vertex 0 of every stream. Only
    // the primitives that are reordered build the list of vertex numbers; the others read
    // the indices, or the run from first, in place.
    uint32_t lowest = 0;
    uint32_t highest = 0;
    std::vector<uint32_t> numbers;
    const bool reordered =
        primitive == kQuads || primitive == kQuadStrip || primitive == kLineLoop;
    if (reordered) {
        numbers = Reorder(primitive, VertexNumbers(first, count, indices));
        if (numbers.empty()) return false;
        lowest = *std::min_element(numbers.begin(), numbers.end());
        highest = *std::max_element(numbers.begin(), numbers.end());
    } else if (indices != nullptr) {
        lowest = 0xFFFF;
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t index;
            std::memcpy(&index, indices + 2 * size_t(i), 2);
            lowest = std::min<uint32_t>(lowest, index);
            highest = std::max<uint32_t>(highest, index);
        }
    } else {
        // A run past the last vertex number wraps to 0: it spans them all.
        if (uint64_t(first) + count - 1 > 0xFFFFFFFFull) return false;
        lowest = first;
        highest = first + (count - 1);
    }
    const uint64_t span = uint64_t(highest) - lowest + 1;
    if (span > kMaxVertices) return false;
    const bool listed = indices != nullptr || (reordered && numbers.size() != count);
    if (listed) {
        if (reordered) {
            out.index_storage.reserve(numbers.size());
            for (uint32_t n : numbers) out.index_storage.push_back(n - lowest);
        } else {
            out.index_storage.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                uint16_t index;
                std::memcpy(&index, indices + 2 * size_t(i), 2);
                out.index_storage[i] = index - lowest;
            }
        }
        out.indices = reinterpret_cast<const uint8_t*>(out.index_storage.data());
        out.indices_16bit = 0;
        out.index_count = uint32_t(out.index_storage.size());
    } else {
        out.vertex_count = count;
    }
    out.statistics_vertices = count;

    // One stream per distinct buffer and stride; attributes inside one vertex of it share it.
    // Only the attributes read, in ascending order: most draws read three or four of sixteen.
    for (uint32_t left = uint32_t(read); left != 0; left &= left - 1) {
        const uint32_t a = uint32_t(__builtin_ctz(left));
        const Source& s = sources[a];
        uint32_t stream = out.stream_count;
        for (uint32_t k = 0; k < out.stream_count; ++k) {
            const AssembledStream& known = out.streams[k];
            const uint32_t base = uint32_t(known.data - kernel::g_base) - lowest * known.stride;
            if (known.stride == s.stride && s.address >= base &&
                uint64_t(s.address) + BytesOf(s.format) <= uint64_t(base) + std::max(s.stride, 1u)) {
                stream = k;
                break;
            }
        }
        const uint64_t start = uint64_t(s.address) + uint64_t(lowest) * s.stride;
        if (stream == out.stream_count) {
            const uint64_t length = (span - 1) * s.stride + std::max(s.stride, BytesOf(s.format));
            if (start + length > 0x100000000ull || !mem::IsCommitted(uint32_t(start), uint32_t(length)))
                return false;
            out.streams[stream] = {kernel::g_base + start, uint32_t(length), s.stride};
            out.inputs[stream] = {uint8_t(stream), 0, uint16_t(s.stride)};
            out.stream_mask |= uint16_t(1u << stream);
            ++out.stream_count;
        }
        const uint32_t base = uint32_t(out.streams[stream].data - kernel::g_base) - lowest * s.stride;
        const uint32_t offset = s.address - base;
        out.attribute_mask |= uint16_t(1u << a);
        out.attributes[a] = DxgiOf(s.format) | stream << 8 | offset << 16;
    }
    out.layout = LayoutHash(out.attributes) ^ out.attribute_mask;
    return true;
}

uint32_t IndexAt(const Assembled& a, uint32_t i) {
    if (a.indices_16bit) {
        uint16_t index;
        std::memcpy(&index, a.indices + 2 * size_t(i), 2);
        return index;
    }
    uint32_t index;
    std::memcpy(&index, a.indices + 4 * size_t(i), 4);
    return index;
}

}  // namespace gpu
