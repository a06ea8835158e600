// The router's UPnP port mapping (worker thread) and the STUN query for the public address.
#include "online.h"
#include "online_stun.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <QDeadlineTimer>

#include <memory>
#include <mutex>

namespace online {

struct Mapping {
    bool ok = false;
    QString external;
    QString detail;
    QString controlUrl;
    QString serviceType;
    // Set when the router went away before this answer: the worker then removes the mapping it
    // adds itself. Both are read and written under the lock, so exactly one side removes it.
    std::mutex lock;
    bool abandoned = false;
};

namespace {

// How long a router that goes away waits for the answers still under way: long enough for
// miniupnpc's search (2 s for each kind of device it asks for) and the mapping requests.
constexpr int kAbandonWaitMs = 8000;

void DeleteMapping(const QString& control_url, const QString& service_type, uint16_t port) {
    UPNP_DeletePortMapping(control_url.toLatin1().constData(), service_type.toLatin1().constData(),
                           QByteArray::number(port).constData(), "UDP", nullptr);
}

// One STUN query, shared by its lookup, reply and timer handlers. The socket is deleted by the
// first report, so the later handlers find it gone instead of touching a freed object.
struct Query {
    QPointer<QUdpSocket> socket;
    QByteArray request;
    QByteArray id;
    bool reported = false;
};

void Append(QString& detail, const QString& text) {
    if (!detail.isEmpty()) detail += QLatin1Char(' ');
    detail += text;
}

QString Latin1(const char* text, size_t size) {
    return QString::fromLatin1(text, qsizetype(qstrnlen(text, size)));
}

// The gateway's status as miniupnpc 2.2.5 and later report it: 1 connected, 2 connected with a
// private external address, 3 not connected, 4 not a gateway; 0 or below none. The older API
// folds the first two kinds of "not connected" into 2 and calls a non-gateway 3.
int FindGateway(UPNPDev* devices, UPNPUrls* urls, IGDdatas* data, char* lan, int lanSize) {
#if MINIUPNPC_API_VERSION >= 18
    char wan[64] = {};
    return UPNP_GetValidIGD(devices, urls, data, lan, lanSize, wan, sizeof wan);
#else
    switch (UPNP_GetValidIGD(devices, urls, data, lan, lanSize)) {
    case 1: return 1;
    case 2: return UPNPIGD_IsConnected(urls, data) ? 2 : 3;
    case 3: return 4;
    default: return 0;
    }
#endif
}

void Map(Mapping& result, uint16_t port) {
    int error = 0;
    UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) {
        result.detail = QObject::tr("No router answered (UPnP is off, or not supported).");
        return;
    }
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64] = {};
    const int status = FindGateway(devices, &urls, &data, lan, sizeof lan);
    freeUPNPDevlist(devices);
    if (status <= 0) {
        // miniupnpc fills the URL record only for a gateway it found.
        result.detail = QObject::tr("No internet gateway found on this network.");
        return;
    }
    const char* service = data.first.servicetype;
    char external[40] = {};
    if (UPNP_GetExternalIPAddress(urls.controlURL, service, external) == 0)
        result.external = Latin1(external, sizeof external);
    const QByteArray number = QByteArray::number(port);
    const int refused = UPNP_AddPortMapping(urls.controlURL, service, number.constData(),
                                            number.constData(), lan, "Varrow Refitted & Rewound",
                                            "UDP", nullptr, "0");
    if (refused != 0) {
        const char* text = strupnperror(refused);
        result.detail = QObject::tr("The router refused to open the port (%1).")
                            .arg(text ? QString::fromLatin1(text) : QString());
    } else {
        const std::lock_guard<std::mutex> hold(result.lock);
        if (result.abandoned) {
            UPNP_DeletePortMapping(urls.controlURL, service, number.constData(), "UDP", nullptr);
        } else {
            result.ok = true;
            result.controlUrl = QString::fromLatin1(urls.controlURL);
            result.serviceType = Latin1(service, sizeof data.first.servicetype);
        }
    }
    if (status == 2) {
        Append(result.detail,
               QObject::tr("Your router's own internet address is a private one (your provider "
                           "shares one public address between customers, or another router is in "
                           "front of it): players outside your network can't reach you this way. "
                           "Use a VPN such as Tailscale or ZeroTier, or ask your provider for a "
                           "public IPv4 address."));
    } else if (status >= 3) {
        Append(result.detail, QObject::tr("The router reports it is not connected to the internet."));
    }
    FreeUPNPUrls(&urls);
}

}  // namespace

Router::Router(QObject* parent) : QObject(parent) {}

Router::~Router() {
    Close();
    AbandonPending();
}

void Router::AbandonPending() {
    const QDeadlineTimer deadline(kAbandonWaitMs);
    for (const Pending& open : pending) {
        if (open.worker) open.worker->wait(deadline);
        Mapping& result = *open.result;
        std::unique_lock<std::mutex> hold(result.lock);
        result.abandoned = true;
        if (!result.ok) continue;  // none yet: a worker still running removes its own
        const QString control_url = result.controlUrl;
        const QString service_type = result.serviceType;
        hold.unlock();
        DeleteMapping(control_url, service_type, open.port);
    }
    pending.clear();
}

void Router::Open(uint16_t port) {
    auto result = std::make_shared<Mapping>();
    QThread* worker = QThread::create([result, port] { Map(*result, port); });
    pending.push_back({worker, result, port});
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, result, port] {
        std::erase_if(pending, [&](const Pending& open) { return open.result == result; });
        if (result->ok) {
            // A mapping recorded on another port or gateway would otherwise stay on the router
            // for good: nothing remembers it after this.
            if (this->port != 0 && (this->port != port || controlUrl != result->controlUrl ||
                                    serviceType != result->serviceType))
                Close();
            this->port = port;
            controlUrl = result->controlUrl;
            serviceType = result->serviceType;
        }
        Q_EMIT Opened(result->ok, QHostAddress(result->external), result->detail);
    });
    worker->start();
}

void Router::Close() {
    if (port == 0) return;
    DeleteMapping(controlUrl, serviceType, port);
    port = 0;
}

void Router::AskPublicAddress() {
    constexpr uint32_t kMagicCookie = 0x2112A442;
    const stun::Server server = stun::Target();
    auto query = std::make_shared<Query>();
    query->socket = new QUdpSocket(this);
    query->socket->bind(QHostAddress::AnyIPv4, 0);

    QByteArray& request = query->request;
    request.append(char(0x00)).append(char(0x01)).append(char(0x00)).append(char(0x00));
    for (int shift = 24; shift >= 0; shift -= 8) request.append(char(kMagicCookie >> shift));
    for (int i = 0; i < 12; ++i) request.append(char(QRandomGenerator::global()->generate() >> 24));
    query->id = request.mid(8, 12);

    auto report = [this, query](const QHostAddress& ip, const QString& error) {
        if (query->reported) return;
        query->reported = true;
        if (query->socket) query->socket->deleteLater();
        Q_EMIT PublicAddress(ip, error);
    };

    connect(query->socket, &QUdpSocket::readyRead, this, [query, report] {
        while (query->socket && query->socket->hasPendingDatagrams()) {
            const QByteArray datagram = query->socket->receiveDatagram().data();
            if (const auto address = stun::MappedAddress(datagram, query->id)) {
                report(QHostAddress(*address), QString());
                return;
            }
        }
    });

    QHostInfo::lookupHost(server.host, this, [query, report, server](const QHostInfo& info) {
        QHostAddress target;
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) target = address;
        }
        if (target.isNull()) {
            report(QHostAddress(), QObject::tr("Could not reach ") + server.host +
                                       QObject::tr(" (no internet connection?)."));
            return;
        }
        for (int i = 0; i < 3 && query->socket; ++i)
            query->socket->writeDatagram(query->request, target, server.port);
    });

    QTimer::singleShot(5000, Qt::PreciseTimer, this, [report, server] {
        report(QHostAddress(), QObject::tr("No answer from ") + server.host + QStringLiteral("."));
    });
}

}  // namespace online
