/*
 * Builds shaders.rec and shader_programs.bin contents by hand, as raw host-order bytes, so tests
 * can craft whole, cut or damaged files. A records file is a 16-byte header (magic, 32-bit
 * version, 64-bit build), then records of a kind byte, a 16-bit length and the body. A programs
 * file is an 8-byte header, then programs of a 64-bit id, a 32-bit word count and the words.
 */
#pragma once
// Shader record files built byte by byte for the tests, and what a folder holds afterwards.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/d3d/shaderlog/shaderlog.h"

namespace shaderlog_test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

template <class T>
void Put(Bytes& out, T value) {
    Append(out, &value, sizeof value);
}

inline Bytes RecordsHeader(uint64_t build, const char* magic = "XSRC", uint32_t version = 1) {
    Bytes out;
    Append(out, magic, 4);
    Put(out, version);
    Put(out, build);
    return out;
}

inline Bytes Record(uint8_t kind, const Bytes& body) {
    Bytes out;
    Put(out, kind);
    Put(out, uint16_t(body.size()));
    Append(out, body.data(), body.size());
    return out;
}

inline Bytes ProgramsHeader(const char* magic = "XSVP", uint32_t version = 1) {
    Bytes out;
    Append(out, magic, 4);
    Put(out, version);
    return out;
}

// count is written as given, so it can claim more or fewer words than follow, for cut or oversized
// programs.
inline Bytes Program(uint64_t id, const std::vector<uint32_t>& words, uint32_t count) {
    Bytes out;
    Put(out, id);
    Put(out, count);
    Append(out, words.data(), words.size() * 4);
    return out;
}

inline Bytes Program(uint64_t id, const std::vector<uint32_t>& words) {
    return Program(id, words, uint32_t(words.size()));
}

// A description of n bytes that differs with seed.
inline Bytes Body(size_t n, uint8_t seed) {
    Bytes body(n);
    // Bytes wrap mod 256: seed 1 gives 31, 38, 45 and so on.
    for (size_t i = 0; i < n; ++i) body[i] = uint8_t(seed * 31 + i * 7);
    return body;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part.data(), part.size());
    return out;
}

// The three description kinds at their real sizes.
inline Bytes Vertex(uint8_t seed) { return Body(48, seed); }
inline Bytes Pixel(uint8_t seed) { return Body(352, seed); }
inline Bytes Pipeline(uint8_t seed) { return Body(200, seed); }

}  // namespace shaderlog_test
