// Online rooms: six-word room codes, the router's UPnP port mapping, the public address from a
// STUN server and this computer's address on the local network.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include <QThread>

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

// The outcome of one Open, shared by its worker thread and the GUI thread.
struct Mapping;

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
    // One Open whose worker has not reported yet.
    struct Pending {
        QPointer<QThread> worker;  // gone once it has finished and been deleted
        std::shared_ptr<Mapping> result;
        uint16_t port;
    };
    // Waits a little for the Opens still under way and removes what they mapped: the router
    // going away (the launcher closing) must leave no mapping behind that nothing remembers.
    void AbandonPending();

    uint16_t port = 0;
    QString controlUrl;
    QString serviceType;
    std::vector<Pending> pending;
};

QHostAddress LocalAddress();

}  // namespace online
