#pragma once
// SHA-1, HMAC-SHA-1 and RC4 with their state in caller-provided memory (guest memory included):
// contexts hold only bytes, no host pointers, and may sit at any alignment.

#include <cstddef>
#include <cstdint>

namespace crypto {

// SHA-1 context: five state words, the 64-bit message length and the 64-byte block buffer.
constexpr size_t kShaContextSize = 92;
constexpr size_t kShaDigestSize = 20;
// RC4 context: the 256-byte permutation, then the indices i and j.
constexpr size_t kRc4ContextSize = 258;

void ShaInit(void* context);
void ShaUpdate(void* context, const void* data, uint32_t length);
// Writes the 20-byte digest; the context must be initialised again before reuse.
void ShaFinal(void* context, void* digest);

// HMAC-SHA-1 of data1 followed by data2 (either may be null with length 0) under the key;
// writes the 20-byte digest.
void Hmac(const void* key, uint32_t key_length, const void* data1, uint32_t length1,
          const void* data2, uint32_t length2, void* digest);

void Rc4Key(void* context, const void* key, uint32_t key_length);
// Encrypts or decrypts length bytes in place.
void Rc4Crypt(void* context, void* buffer, uint32_t length);

}  // namespace crypto
