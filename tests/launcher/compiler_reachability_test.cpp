// The download-site check: one HEAD request against a small HTTP server on loopback that the
// test runs itself, and against a port where nothing listens.

#include "compiler_support.h"

#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/compiler/reachability.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Answers by path: /ok with 200, /missing with 404, /moved and /moved-missing with redirects
// to those, /silent never. Records every request line.
class TinyHttpServer : public QObject {
public:
    TinyHttpServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto pending = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    pending->append(socket->readAll());
                    const qsizetype end = pending->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray line = pending->left(pending->indexOf("\r\n"));
                    pending->remove(0, end + 4);
                    requests.append(QString::fromLatin1(line));
                    Answer(socket, line.split(' ').value(1));
                });
            }
        });
    }

    quint16 Port() const { return server_.serverPort(); }
    QUrl Url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path));
    }

    QStringList requests;

private:
    void Answer(QTcpSocket* socket, const QByteArray& path) {
        QByteArray head;
        if (path == "/ok")
            head = "HTTP/1.1 200 OK\r\nContent-Length: 55478392\r\n";
        else if (path == "/moved")
            head = "HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n";
        else if (path == "/moved-missing")
            head = "HTTP/1.1 302 Found\r\nLocation: /missing\r\nContent-Length: 0\r\n";
        else if (path == "/silent")
            return;
        else
            head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
        // One request per connection: a kept-alive connection that the client reuses while it
        // closes can make the client send a request again, which would blur what it asked.
        socket->write(head + "Connection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QTcpServer server_;
};

// Waits for the reply to finish; the 60 s guard only keeps a broken build from hanging.
void WaitFor(QNetworkReply* reply) {
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(reply->isFinished());
}

TEST(CompilerReachability, AnswersAndRedirects) {
    TinyHttpServer server;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);  // loopback, whatever the environment says
    const struct {
        const char* path;
        bool reachable;
        QStringList requests;
    } cases[] = {
        {"/ok", true, {"HEAD /ok HTTP/1.1"}},
        {"/missing", false, {"HEAD /missing HTTP/1.1"}},
        {"/moved", true, {"HEAD /moved HTTP/1.1", "HEAD /ok HTTP/1.1"}},
        {"/moved-missing", false, {"HEAD /moved-missing HTTP/1.1", "HEAD /missing HTTP/1.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.requests.clear();
        std::unique_ptr<QNetworkReply> reply(
            install::CheckReachable(&manager, server.Url(QString::fromLatin1(c.path))));
        WaitFor(reply.get());
        EXPECT_EQ(install::Reachable(*reply), c.reachable) << reply->errorString().toStdString();
        EXPECT_EQ(reply->readAll(), QByteArray());  // nothing is downloaded
        EXPECT_EQ(server.requests, c.requests);
    }
}

TEST(CompilerReachability, FailsWhenNothingAnswers) {
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    TinyHttpServer silent;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const struct {
        const char* name;
        QUrl url;
        QNetworkReply::NetworkError error;
    } cases[] = {
        {"closed port", QUrl(QStringLiteral("http://127.0.0.1:%1/ok").arg(closed)),
         QNetworkReply::ConnectionRefusedError},
        // The transfer time-out ends the wait.
        {"server that never answers", silent.Url(QStringLiteral("/silent")),
         QNetworkReply::OperationCanceledError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QNetworkReply> reply(install::CheckReachable(&manager, c.url, 300));
        WaitFor(reply.get());
        EXPECT_FALSE(install::Reachable(*reply));
        EXPECT_EQ(reply->error(), c.error) << reply->errorString().toStdString();
        EXPECT_FALSE(reply->errorString().isEmpty());
    }
}

TEST(CompilerReachability, AsksTheDownloadAddress) {
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(install::CheckCompilerSite(&manager));
    EXPECT_EQ(reply->operation(), QNetworkAccessManager::HeadOperation);
    EXPECT_EQ(reply->request().url(), QUrl(install::CompilerUrl()));
    EXPECT_EQ(reply->request().transferTimeout(), 15000);
    EXPECT_EQ(reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              int(QNetworkRequest::NoLessSafeRedirectPolicy));
    reply->abort();  // the test machine may have no way out
}

}  // namespace
