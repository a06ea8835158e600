#include <algorithm>
#include <cstring>

#include "core/crypto/crypto.h"

// SHA-1 (FIPS 180-4). Context layout, all little-endian so a guest reading it sees plain words:
//   +0  five state words
//   +20 message length in bytes (u64)
//   +28 the partial 64-byte block

namespace crypto {
namespace {

constexpr size_t kStateOffset = 0;
constexpr size_t kLengthOffset = 20;
constexpr size_t kBlockOffset = 28;

uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

uint32_t LoadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t LoadLe64(const uint8_t* p) { return LoadLe32(p) | uint64_t(LoadLe32(p + 4)) << 32; }
void StoreLe64(uint8_t* p, uint64_t v) {
    StoreLe32(p, uint32_t(v));
    StoreLe32(p + 4, uint32_t(v >> 32));
}

void Compress(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | block[4 * i + 1] << 16 | block[4 * i + 2] << 8 |
               block[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void LoadState(const uint8_t* ctx, uint32_t h[5]) {
    for (int i = 0; i < 5; ++i) h[i] = LoadLe32(ctx + kStateOffset + 4 * i);
}
void StoreState(uint8_t* ctx, const uint32_t h[5]) {
    for (int i = 0; i < 5; ++i) StoreLe32(ctx + kStateOffset + 4 * i, h[i]);
}

}  // namespace

void ShaInit(void* context) {
    auto* ctx = static_cast<uint8_t*>(context);
    std::memset(ctx, 0, kShaContextSize);
    const uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    StoreState(ctx, h);
}

void ShaUpdate(void* context, const void* data, uint32_t length) {
    auto* ctx = static_cast<uint8_t*>(context);
    const auto* in = static_cast<const uint8_t*>(data);
    if (length == 0 || !in) return;
    uint32_t h[5];
    LoadState(ctx, h);
    uint64_t total = LoadLe64(ctx + kLengthOffset);
    uint8_t* block = ctx + kBlockOffset;
    size_t filled = size_t(total % 64);
    StoreLe64(ctx + kLengthOffset, total + length);
    while (length > 0) {
        const size_t take = std::min<size_t>(64 - filled, length);
        std::memmove(block + filled, in, take);
        filled += take;
        in += take;
        length -= uint32_t(take);
        if (filled == 64) {
            uint8_t copy[64];
            std::memcpy(copy, block, 64);
            Compress(h, copy);
            filled = 0;
        }
    }
    StoreState(ctx, h);
}

void ShaFinal(void* context, void* digest) {
    auto* ctx = static_cast<uint8_t*>(context);
    const uint64_t bits = LoadLe64(ctx + kLengthOffset) * 8;
    uint8_t pad[72] = {0x80};
    const size_t filled = size_t(LoadLe64(ctx + kLengthOffset) % 64);
    const size_t pad_length = filled < 56 ? 56 - filled : 120 - filled;
    uint8_t length_be[8];
    for (int i = 0; i < 8; ++i) length_be[i] = uint8_t(bits >> (56 - 8 * i));
    ShaUpdate(ctx, pad, uint32_t(pad_length));
    ShaUpdate(ctx, length_be, 8);
    uint32_t h[5];
    LoadState(ctx, h);
    uint8_t out[kShaDigestSize];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
    std::memcpy(digest, out, kShaDigestSize);
}

}  // namespace crypto
