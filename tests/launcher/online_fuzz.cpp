// Any bytes as a typed room code and as a STUN reply. Decode must never crash, and a code that
// decodes must re-encode to one that decodes to the same room. The reply walk must stay inside
// the datagram (ASan) and find an address only in a reply for the transaction.
#include "launcher/online/online.h"
#include "launcher/online/online_stun.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const online::Code code = online::Decode(QString::fromUtf8(bytes));
    if (code.valid || !code.address.isNull()) {
        const online::Code again = online::Decode(online::Encode(code));
        if (again.address != code.address || again.key != code.key || again.valid != code.valid)
            std::abort();
    } else if (code.key != 0 || code.valid) {
        std::abort();
    }

    // The reply's own bytes 8-19 as the transaction id, and once a different id.
    const QByteArray id = bytes.mid(8, 12).leftJustified(12, '\0', true);
    (void)online::stun::MappedAddress(bytes, id);
    QByteArray other = id;
    other[0] = char(other[0] ^ 0x5A);
    if (online::stun::MappedAddress(bytes, other)) std::abort();
    return 0;
}
