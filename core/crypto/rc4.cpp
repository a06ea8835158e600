#include <cstring>
#include <utility>

#include "core/crypto/crypto.h"

// RC4. Context layout: the permutation S (256 bytes), then i, then j.

namespace crypto {

void Rc4Key(void* context, const void* key, uint32_t key_length) {
    auto* s = static_cast<uint8_t*>(context);
    const auto* k = static_cast<const uint8_t*>(key);
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    if (key_length > 0 && k) {
        uint8_t j = 0;
        for (int i = 0; i < 256; ++i) {
            j = uint8_t(j + s[i] + k[i % key_length]);
            std::swap(s[i], s[j]);
        }
    }
    s[256] = 0;
    s[257] = 0;
}

void Rc4Crypt(void* context, void* buffer, uint32_t length) {
    auto* s = static_cast<uint8_t*>(context);
    auto* data = static_cast<uint8_t*>(buffer);
    uint8_t i = s[256];
    uint8_t j = s[257];
    for (uint32_t n = 0; n < length; ++n) {
        i = uint8_t(i + 1);
        j = uint8_t(j + s[i]);
        std::swap(s[i], s[j]);
        data[n] ^= s[uint8_t(s[i] + s[j])];
    }
    s[256] = i;
    s[257] = j;
}

}  // namespace crypto
