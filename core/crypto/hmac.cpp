#include <cstring>

#include "core/crypto/crypto.h"

namespace crypto {

// HMAC (RFC 2104) over SHA-1 with a 64-byte block.
void Hmac(const void* key, uint32_t key_length, const void* data1, uint32_t length1,
          const void* data2, uint32_t length2, void* digest) {
    uint8_t block_key[64] = {};
    uint8_t ctx[kShaContextSize];
    if (key_length > 64) {
        ShaInit(ctx);
        ShaUpdate(ctx, key, key_length);
        ShaFinal(ctx, block_key);
    } else if (key_length > 0 && key) {
        std::memcpy(block_key, key, key_length);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = block_key[i] ^ 0x36;
    uint8_t inner[kShaDigestSize];
    ShaInit(ctx);
    ShaUpdate(ctx, pad, 64);
    if (data1) ShaUpdate(ctx, data1, length1);
    if (data2) ShaUpdate(ctx, data2, length2);
    ShaFinal(ctx, inner);
    for (int i = 0; i < 64; ++i) pad[i] = block_key[i] ^ 0x5C;
    ShaInit(ctx);
    ShaUpdate(ctx, pad, 64);
    ShaUpdate(ctx, inner, kShaDigestSize);
    ShaFinal(ctx, digest);
}

}  // namespace crypto
