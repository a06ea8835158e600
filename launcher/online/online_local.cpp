// This computer's IPv4 address on the local network.
#include "online.h"

#include <QUdpSocket>

namespace online {

QHostAddress LocalAddress() {
    // Connecting a UDP socket sends nothing: the system only picks the route and with it the
    // local address. 192.0.2.1 is a documentation address, reached through the default route.
    QUdpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("192.0.2.1")), 9, QIODevice::ReadWrite);
    const QHostAddress local = socket.localAddress();
    // A route without a source address (one over the loopback interface, say) leaves the
    // socket on 0.0.0.0, which no player could reach.
    if (local.protocol() == QAbstractSocket::IPv4Protocol && !local.isLoopback() &&
        local != QHostAddress(QHostAddress::AnyIPv4))
        return local;
    return QHostAddress();
}

}  // namespace online
