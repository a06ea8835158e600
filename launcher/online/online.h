// Online rooms: six-word room codes, the router's UPnP port mapping, the public address from a
// STUN server and this computer's address on the local network.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>

namespace online {

// What a room code carries: the host's public IPv4 address and the room key (20 bits, 0 = none).
struct Code {
    QHostAddress address;
    uint32_t key;
    bool valid;  // set by Decode when the code gave a usable address
};

uint32_t NewKey();
QString Encode(const Code& code);
Code Decode(const QString& text);

// Asks the local network's gateway to forward a UDP port here, and a STUN server for the
// address under which this network is seen from the internet.
class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(QObject* parent);
    ~Router() override;

    void Open(uint16_t port);
    void Close();
    void AskPublicAddress();
    // Whether a mapping that Open made is recorded (and Close would remove it).
    bool Mapped() const { return port != 0; }

Q_SIGNALS:
    void Opened(bool ok, const QHostAddress& publicIp, const QString& detail);
    void PublicAddress(const QHostAddress& ip, const QString& error);

private:
    uint16_t port = 0;
    QString controlUrl;
    QString serviceType;
};

QHostAddress LocalAddress();

}  // namespace online
