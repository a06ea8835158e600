// Runs one release check and install of the decensor mod and prints how it ended as one JSON
// line, for the tests that drive it from outside (under strace, in a namespace with a small
// file system).
//   decensor_install_tool <feed base address> <certificate authority file> <mods folder>
//   decensor_install_tool --recover <mods folder>   only what the launcher does offline as it
//                                                   opens and before each mods sync
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>

#include "launcher/mods/decensor.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--recover") {
        QString error;
        const bool ok = Decensor::Recover(QString::fromLocal8Bit(argv[2]), &error);
        const QJsonObject out{{"stage", "recover"}, {"ok", ok}, {"message", error}};
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: decensor_install_tool <feed base> <ca file> <mods folder>\n");
        return 2;
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
    QSslConfiguration::setDefaultConfiguration(config);
    const QString mods = QString::fromLocal8Bit(argv[3]);
    Decensor decensor;
    decensor.feed_base = QString::fromLocal8Bit(argv[1]);
    const auto print = [](const char* stage, bool ok, const QString& message) {
        const QJsonObject out{{"stage", stage}, {"ok", ok}, {"message", message}};
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    };
    QObject::connect(&decensor, &Decensor::Checked, &app, [&](bool ok, const QString& error) {
        if (!ok) {
            print("check", ok, error);
            app.exit(0);
            return;
        }
        decensor.Install(mods);
    });
    QObject::connect(&decensor, &Decensor::Finished, &app, [&](bool ok, const QString& message) {
        print("install", ok, message);
        app.exit(0);
    });
    decensor.Check();
    return app.exec();
}
