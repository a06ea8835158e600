#pragma once
// Deterministic 64-bit hashing for the renderer's caches and the shader record.
//
// Values must be equal for equal input in every run and every process: the shader record
// stores ids made from them, and caches are keyed by them alone. The function is XXH64, so any
// independent implementation of it can check the values.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gpu {

// The seed of every renderer cache key.
constexpr uint64_t kHashSeed = 0x14650FB0739D0383;

// XXH64 of length bytes (bytes may be null when length is 0).
uint64_t Hash(const void* bytes, size_t length, uint64_t seed);

// The identity of a compiled shader: its HLSL text, entry point and profile.
uint64_t SourceHash(std::string_view text, std::string_view entry, std::string_view profile);

}  // namespace gpu
