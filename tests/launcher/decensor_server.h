#pragma once
// The local HTTPS stand-in for GitHub's release feed and download host (decensor_server.py),
// started once for a test suite: a throwaway certificate authority trusted in this process
// only, the feed the test writes, and the log of every request the server saw.

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace decensor_server {

inline QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Trusts exactly the system's authorities plus the given one, for every request from now on.
inline void Trust(const QString& ca) {
    static const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
    QSslConfiguration config = system;
    config.addCaCertificates(QSslCertificate::fromPath(ca));
    QSslConfiguration::setDefaultConfiguration(config);
}

class Server {
public:
    // Starts the server and waits until it listens; a fatal test failure when it does not.
    void Start() {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(VARROW_PYTHON, {VARROW_SOURCE_DIR "/tests/launcher/decensor_server.py",
                                      folder.path()});
        ASSERT_TRUE(process.waitForReadyRead(120000));
        const QByteArray line = process.readLine().trimmed();
        ASSERT_TRUE(line.startsWith("PORT ")) << line.toStdString();
        base = "https://127.0.0.1:" + QString::fromLatin1(line.mid(5));
        digest = QString::fromLatin1(Read(folder.filePath("archive.sha256")));
    }
    ~Server() {
        process.closeWriteChannel();
        process.waitForFinished(10000);
    }

    QString File(const QString& name) const { return folder.filePath(name); }
    void TrustIt() const { Trust(File("ca.pem")); }

    // The feed's latest release, read again by the server on every request.
    void Feed(const QJsonArray& assets, const QString& tag = "v1",
              const QString& published = "2024-05-01T12:00:00Z") const {
        QFile file(File("feed.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"tag_name", tag},
                                             {"published_at", published},
                                             {"assets", assets}})
                       .toJson());
    }
    static QJsonObject Asset(const QString& name, const QString& url, const QString& digest = {},
                             qint64 size = 0) {
        QJsonObject asset{{"name", name}, {"browser_download_url", url}};
        if (!digest.isEmpty()) asset.insert("digest", digest);
        if (size) asset.insert("size", size);
        return asset;
    }
    qint64 ArchiveSize() const { return QFileInfo(File("archive.zip")).size(); }

    // The paths the server was asked for, in order.
    QStringList Paths() const {
        QStringList paths;
        for (const QByteArray& line : Read(File("requests.jsonl")).trimmed().split('\n')) {
            if (!line.isEmpty()) paths << QJsonDocument::fromJson(line).object()["path"].toString();
        }
        return paths;
    }
    QJsonObject LastRequest() const {
        const QList<QByteArray> lines = Read(File("requests.jsonl")).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    QTemporaryDir folder;
    QProcess process;
    QString base;
    QString digest;  // the SHA-256 of archive.zip
};

}  // namespace decensor_server
