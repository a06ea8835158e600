/*
 * Computes a 64-bit non-cryptographic hash of a byte range. Inputs of 32 bytes or more are
 * consumed in 32-byte stripes by four accumulators, which are then rotated, summed and merged. The
 * length is then added, the remaining 8-, 4- and 1-byte pieces are folded in, and a closing
 * shift-multiply mix spreads the bits. SourceHash chains three such hashes, each seeded with the
 * previous result.
 */
#include "core/gpu/records/hash.h"

#include <cstring>

namespace gpu {
namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4F;
constexpr uint64_t kP3 = 0x165667B19E3779F9;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5;

inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t Read64(const uint8_t* p) {
    uint64_t v;
    // Words are read in host byte order, so the same bytes would hash differently on a big-endian
    // host.
    std::memcpy(&v, p, 8);  // little-endian host
    return v;
}

inline uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t Round(uint64_t acc, uint64_t lane) { return Rotl(acc + lane * kP2, 31) * kP1; }

inline uint64_t Merge(uint64_t acc, uint64_t lane) { return (acc ^ Round(0, lane)) * kP1 + kP4; }

}  // namespace

uint64_t Hash(const void* bytes, size_t length, uint64_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    const uint8_t* const end = p + length;
    uint64_t acc;
    if (length >= 32) {
        uint64_t v1 = seed + kP1 + kP2;
        uint64_t v2 = seed + kP2;
        uint64_t v3 = seed;
        uint64_t v4 = seed - kP1;
        // The stripe loop repeats while a full 32 bytes remain: a 40-byte input runs one stripe
        // and leaves 8 bytes for the tail loop.
        const uint8_t* const last_stripe = end - 32;
        do {
            v1 = Round(v1, Read64(p));
            v2 = Round(v2, Read64(p + 8));
            v3 = Round(v3, Read64(p + 16));
            v4 = Round(v4, Read64(p + 24));
            p += 32;
        } while (p <= last_stripe);
        acc = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
        acc = Merge(acc, v1);
        acc = Merge(acc, v2);
        acc = Merge(acc, v3);
        acc = Merge(acc, v4);
    } else {
        acc = seed + kP5;
    }
    acc += length;
    // Each whole 8-byte word left after the stripes is folded in here; at most one 4-byte piece
    // and three single bytes follow.
    for (; end - p >= 8; p += 8) acc = Rotl(acc ^ Round(0, Read64(p)), 27) * kP1 + kP4;
    if (end - p >= 4) {
        acc = Rotl(acc ^ (uint64_t(Read32(p)) * kP1), 23) * kP2 + kP3;
        p += 4;
    }
    for (; p < end; ++p) acc = Rotl(acc ^ (*p * kP5), 11) * kP1;
    // The closing xor-shifts and multiplies spread each input bit across the whole 64-bit result.
    acc ^= acc >> 33;
    acc *= kP2;
    acc ^= acc >> 29;
    acc *= kP3;
    acc ^= acc >> 32;
    return acc;
}

uint64_t SourceHash(std::string_view text, std::string_view entry, std::string_view profile) {
    // Each part's length goes into its own hash, so moving text between parts changes the value.
    uint64_t h = Hash(text.data(), text.size(), kHashSeed);
    h = Hash(entry.data(), entry.size(), h);
    return Hash(profile.data(), profile.size(), h);
}

}  // namespace gpu
