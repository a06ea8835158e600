// Drives the online unit for the Python tests, one command a line on stdin:
//   encode <ipv4|null|ipv6> <key>       -> the code
//   decode <text as hex UTF-8>          -> <address|null> <key> <valid 0|1>
//   stun <host> <port>...               -> one query per port (each its own router), run for
//                                          5600 ms: "public <query> <ms> <address|null> <error>"
//                                          per signal, then "end"
//   open <port>                         -> "opened <ok 0|1> <address|null> <ms> <detail>", "end"
//   close                               -> "closed"
//   abandon <port>                      -> a router of its own starts mapping port and is
//                                          destroyed at once, as when the launcher closes while
//                                          it asks: "abandoned <ms the destruction took>"
//   local                               -> <address|null>
// At the end of input the router is destroyed, which closes its mapping.
#include "launcher/online/online.h"
#include "launcher/online/online_stun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Text(const QHostAddress& address) {
    return address.isNull() ? "null" : address.toString().toStdString();
}

void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Stun(std::istringstream& in) {
    std::string host;
    in >> host;
    std::vector<std::unique_ptr<online::Router>> routers;
    QElapsedTimer clock;
    clock.start();
    int port = 0;
    while (in >> port) {
        online::stun::Target() = {QString::fromStdString(host), uint16_t(port)};
        const int index = int(routers.size());
        routers.push_back(std::make_unique<online::Router>(nullptr));
        QObject::connect(routers.back().get(), &online::Router::PublicAddress,
                         [index, &clock](const QHostAddress& ip, const QString& error) {
                             std::cout << "public " << index << ' ' << clock.elapsed() << ' '
                                       << Text(ip) << ' ' << error.toStdString() << std::endl;
                         });
        routers.back()->AskPublicAddress();
    }
    Spin(5600);
    std::cout << "end" << std::endl;
}

void Open(online::Router& router, std::istringstream& in) {
    int port = 0;
    in >> port;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    auto connection = QObject::connect(
        &router, &online::Router::Opened,
        [&](bool ok, const QHostAddress& ip, const QString& detail) {
            std::cout << "opened " << ok << ' ' << Text(ip) << ' ' << clock.elapsed() << ' '
                      << detail.toStdString() << std::endl;
            loop.quit();
        });
    router.Open(uint16_t(port));
    loop.exec();
    QObject::disconnect(connection);
    std::cout << "end" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto router = std::make_unique<online::Router>(nullptr);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "encode") {
            std::string address;
            uint32_t key = 0;
            in >> address >> key;
            online::Code code{address == "null" ? QHostAddress()
                                                : QHostAddress(QString::fromStdString(address)),
                              key, false};
            std::cout << online::Encode(code).toStdString() << '\n';
        } else if (command == "decode") {
            std::string hex;
            in >> hex;
            const online::Code code =
                online::Decode(QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(hex))));
            std::cout << Text(code.address) << ' ' << code.key << ' ' << code.valid << '\n';
        } else if (command == "stun") {
            Stun(in);
        } else if (command == "open") {
            Open(*router, in);
        } else if (command == "abandon") {
            int port = 0;
            in >> port;
            auto leaving = std::make_unique<online::Router>(nullptr);
            leaving->Open(uint16_t(port));
            QElapsedTimer clock;
            clock.start();
            leaving.reset();
            std::cout << "abandoned " << clock.elapsed() << std::endl;
        } else if (command == "close") {
            router->Close();
            std::cout << "closed" << std::endl;
        } else if (command == "local") {
            std::cout << Text(online::LocalAddress()) << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    router.reset();
    std::cout << std::flush;
    return 0;
}
