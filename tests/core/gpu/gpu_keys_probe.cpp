// Prints the key bytes and hashes made from one fixed gpu::State, for gpu_keys_test.py to
// compare between processes. Keys are built in storage first filled with the byte given as the
// argument, so a byte a key forgot to clear would show up as a difference.
//   gpu_keys_probe <fill byte>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/gpu/programs/keys.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"
#include "runtime/d3d/shaderlog/shaderlog.h"

namespace {

// One line per key, with the name, every byte in hex, the key's hash with kHashSeed and the given
// id, so the script can compare runs line by line.
void Line(const char* name, const void* bytes, size_t length, uint64_t id) {
    std::printf("%s ", name);
    for (size_t i = 0; i < length; ++i) std::printf("%02x", static_cast<const uint8_t*>(bytes)[i]);
    std::printf(" %016llx %016llx\n",
                static_cast<unsigned long long>(gpu::Hash(bytes, length, gpu::kHashSeed)),
                static_cast<unsigned long long>(id));
}

// Storage holding the fill byte where a key is then built.
template <class Key>
Key& Dirty(int fill) {
    // Each Key type gets its own static buffer, refilled on every call.
    alignas(16) static unsigned char storage[sizeof(Key)];
    std::memset(storage, fill, sizeof storage);
    // Placement new without parentheses leaves members that have no initialiser uninitialised, so
    // the fill shows through wherever ZeroKey does not clear.
    return *new (storage) Key;
}

}  // namespace

int main(int argc, char** argv) {
    // Base 0 accepts decimal, 0x-prefixed hexadecimal or 0-prefixed octal; with no argument the
    // fill is 0.
    const int fill = argc > 1 ? int(std::strtol(argv[1], nullptr, 0)) : 0;
    auto state = std::make_unique<gpu::State>();
    // Word i holds i * 2654435761 modulo 2^32, so the words are distinct; for example, word 1 is
    // 2654435761.
    for (uint32_t i = 0; i < 2048; ++i) state->methods[i] = i * 2654435761u;
    for (uint32_t i = 92; i < 166; ++i) state->render_states[i] = i ^ 0x5A;
    // Register i gets i * 0.25 in component i % 4 alone; for example, register 5 has 1.25 in y,
    // which depth_bias_slope reads below.
    for (uint32_t i = 0; i < 192; ++i) state->vertex_constants[i][i % 4] = float(i) * 0.25f;
    state->vertex_shader = std::make_shared<gpu::VertexShader>();  // an address: never keyed
    state->streams[0] = {0x8C001000, 32, 0x42};
    state->streams[3] = {0x8C002000, 16, 0x12};

    const std::string text = "float4 main() : SV_Target { return 1; }";
    const uint64_t source = gpu::SourceHash(text, "main", "ps_5_0");
    std::printf("layout %016llx\n", static_cast<unsigned long long>(gpu::RecordLayout()));
    std::printf("source %016llx\n", static_cast<unsigned long long>(source));
    Line("methods", state->methods, sizeof state->methods, 0);

    gpu::PsoKey& pso = Dirty<gpu::PsoKey>(fill);
    // Clearing comes right after the fill, and every field that matters is then set explicitly.
    gpu::ZeroKey(pso);
    pso.vertex_source = source ^ 1;
    pso.pixel_source = source;
    // Streams 0 and 3 have non-zero headers, so the mask is 1 | 8 = 9, and stream 3's attribute is
    // 0x12 | (3 << 8) = 0x312.
    for (uint32_t s = 0; s < 16; ++s)
        if (state->streams[s].header != 0) {
            pso.attribute_mask |= 1u << s;
            pso.attributes[s] = state->streams[s].format | s << 8;
        }
    pso.primitive_class = 2;
    pso.blend_enable = state->methods[0x304 / 4] & 1;
    pso.blend_source = state->methods[0x344 / 4];
    pso.depth_bias_slope = state->vertex_constants[5][1];
    pso.samples = 1;
    Line("pso", &pso, sizeof pso,
         gpu::shaderlog::Id(gpu::shaderlog::Kind::kPipeline, &pso, sizeof pso));

    gpu::PixelKey& pixel = Dirty<gpu::PixelKey>(fill);
    gpu::ZeroKey(pixel);
    // 300 bytes are copied from the method at byte offset 0x260, which is word 152.
    std::memcpy(pixel.description, &state->methods[0x260 / 4], 300);
    pixel.shading_row = 3;
    pixel.depth_threshold = 0.75f;
    Line("pixel", &pixel, sizeof pixel,
         gpu::shaderlog::Id(gpu::shaderlog::Kind::kPixel, &pixel, sizeof pixel));

    gpu::shaderlog::VertexEntry& vertex = Dirty<gpu::shaderlog::VertexEntry>(fill);
    gpu::ZeroKey(vertex);
    // The program value is the hash of the first 64 bytes of the methods, that is, sixteen words.
    vertex.program = gpu::Hash(state->methods, 64, gpu::kHashSeed);
    vertex.description[0] = uint8_t(state->render_states[103]);
    vertex.shading_row = 1;
    Line("vertex", &vertex, sizeof vertex,
         gpu::shaderlog::Id(gpu::shaderlog::Kind::kVertex, &vertex, sizeof vertex));

    gpu::shaderlog::PipelineEntry& pipeline = Dirty<gpu::shaderlog::PipelineEntry>(fill);
    gpu::ZeroKey(pipeline);
    // The pipeline entry carries the ids of the vertex and pixel keys, so its line changes if
    // either of them does.
    pipeline.vertex_id = gpu::shaderlog::Id(gpu::shaderlog::Kind::kVertex, &vertex, sizeof vertex);
    pipeline.pixel_id = gpu::shaderlog::Id(gpu::shaderlog::Kind::kPixel, &pixel, sizeof pixel);
    pipeline.key = pso;
    Line("pipeline", &pipeline, sizeof pipeline,
         gpu::shaderlog::Id(gpu::shaderlog::Kind::kPipeline, &pipeline, sizeof pipeline));
    return 0;
}
