// The STUN side of online::Router that tests reach: the server asked, and the walk over one reply.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace online::stun {

// The public STUN server; tests point it at servers of their own.
struct Server {
    QString host;
    uint16_t port;
};
Server& Target();

// The IPv4 address that a Binding reply carries for the transaction id (12 bytes): the first
// XOR-MAPPED-ADDRESS or MAPPED-ADDRESS with an IPv4 family. None when the reply is not for this
// transaction or carries no such attribute.
std::optional<uint32_t> MappedAddress(const QByteArray& datagram, const QByteArray& id);

}  // namespace online::stun
