// Cryptography exports: SHA-1, HMAC-SHA-1 and RC4 through the crypto component, with contexts
// and buffers in guest memory; the block cipher and public-key exports answer fixed values.
#include <cstdint>
#include <cstring>

#include "core/crypto/crypto.h"
#include "runtime/system/kernel/kernhle.h"

namespace kernel {
namespace {

uint32_t Arg(const X86Context& context, const uint8_t* base, uint32_t i) {
    return EntryArg(context, base, i);
}

// Host pointer of a guest address, null for guest address 0.
uint8_t* Optional(uint8_t* base, uint32_t address) { return address ? base + address : nullptr; }

}  // namespace

void kentry_XcSHAInit(X86Context& context, uint8_t* base) {
    crypto::ShaInit(base + Arg(context, base, 1));
    EntryReturn(context, 0, kwords_XcSHAInit);
}

void kentry_XcSHAUpdate(X86Context& context, uint8_t* base) {
    crypto::ShaUpdate(base + Arg(context, base, 1), base + Arg(context, base, 2), Arg(context, base, 3));
    EntryReturn(context, 0, kwords_XcSHAUpdate);
}

void kentry_XcSHAFinal(X86Context& context, uint8_t* base) {
    crypto::ShaFinal(base + Arg(context, base, 1), base + Arg(context, base, 2));
    EntryReturn(context, 0, kwords_XcSHAFinal);
}

void kentry_XcHMAC(X86Context& context, uint8_t* base) {
    crypto::Hmac(base + Arg(context, base, 1), Arg(context, base, 2),
                 Optional(base, Arg(context, base, 3)), Arg(context, base, 4),
                 Optional(base, Arg(context, base, 5)), Arg(context, base, 6),
                 base + Arg(context, base, 7));
    EntryReturn(context, 0, kwords_XcHMAC);
}

void kentry_XcRC4Key(X86Context& context, uint8_t* base) {
    crypto::Rc4Key(base + Arg(context, base, 1), base + Arg(context, base, 3), Arg(context, base, 2));
    EntryReturn(context, 0, kwords_XcRC4Key);
}

void kentry_XcRC4Crypt(X86Context& context, uint8_t* base) {
    crypto::Rc4Crypt(base + Arg(context, base, 1), base + Arg(context, base, 3), Arg(context, base, 2));
    EntryReturn(context, 0, kwords_XcRC4Crypt);
}

void kentry_XcBlockCryptCBC(X86Context& context, uint8_t* base) {
    // No cipher runs: the output receives the input unchanged. The two buffers may overlap.
    const uint32_t length = Arg(context, base, 2);
    const uint32_t output = Arg(context, base, 3);
    const uint32_t input = Arg(context, base, 4);
    if (output != input && length != 0) std::memmove(base + output, base + input, length);
    EntryReturn(context, 0, kwords_XcBlockCryptCBC);
}

void kentry_XcDESKeyParity(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_XcDESKeyParity);
}

void kentry_XcKeyTable(X86Context& context, uint8_t*) { EntryReturn(context, 0, kwords_XcKeyTable); }

void kentry_XcModExp(X86Context& context, uint8_t*) { EntryReturn(context, 0, kwords_XcModExp); }

// Signatures of the game's own files are taken as valid.
void kentry_XcVerifyPKCS1Signature(X86Context& context, uint8_t*) {
    EntryReturn(context, 1, kwords_XcVerifyPKCS1Signature);
}

}  // namespace kernel
