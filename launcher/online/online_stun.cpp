// Reading the mapped address out of a STUN Binding reply (RFC 5389).
#include "online_stun.h"

namespace online::stun {
namespace {

// The fixed value every RFC 5389 header carries; an XOR-MAPPED-ADDRESS hides its IPv4 address by
// XORing it with this value.
constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr int kHeaderSize = 20;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint8_t kFamilyIPv4 = 0x01;

// Big-endian reads with no bounds check of their own: callers first make sure the bytes exist.
uint16_t Read16(const QByteArray& data, qsizetype at) {
    return uint16_t(uint8_t(data[at]) << 8 | uint8_t(data[at + 1]));
}

uint32_t Read32(const QByteArray& data, qsizetype at) {
    return uint32_t(Read16(data, at)) << 16 | Read16(data, at + 2);
}

}  // namespace

Server& Target() {
    // A public service answering Binding requests on the standard port.
    static Server server{QStringLiteral("stun.cloudflare.com"), 3478};
    return server;
}

std::optional<uint32_t> MappedAddress(const QByteArray& datagram, const QByteArray& id) {
    // Bytes 8 to 19 of the header are the transaction id, so replies to any other query are
    // dropped.
    if (datagram.size() < kHeaderSize || datagram.mid(8, 12) != id) return std::nullopt;
    qsizetype at = kHeaderSize;
    while (datagram.size() - at >= 4) {
        const uint16_t type = Read16(datagram, at);
        const qsizetype length = Read16(datagram, at + 2);
        const qsizetype value = at + 4;
        // An attribute whose length runs past the datagram ends the whole walk.
        if (length > datagram.size() - value) return std::nullopt;
        // An attribute's value is a reserved byte, the family byte, a two-byte port and then the
        // address, so eight bytes hold an IPv4 one.
        if ((type == kXorMappedAddress || type == kMappedAddress) && length >= 8 &&
            uint8_t(datagram[value + 1]) == kFamilyIPv4) {
            const uint32_t address = Read32(datagram, value + 4);
            return type == kXorMappedAddress ? address ^ kMagicCookie : address;
        }
        // Values are padded to four bytes: a length of 5 moves on 4 + 8 bytes.
        at = value + ((length + 3) & ~qsizetype(3));
    }
    return std::nullopt;
}

}  // namespace online::stun
