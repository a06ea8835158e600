#pragma once
// Whether the compiler's download site answers, asked before a long setup run that would
// download the compiler: one HEAD request, nothing downloaded.

#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace install {

// How long the check waits for the site to transfer anything.
constexpr int kReachabilityTimeoutMs = 15000;

// Sends one HEAD request for url through manager with a transfer time-out of timeoutMs,
// following redirects except from HTTPS to HTTP. The reply belongs to manager; its finished
// signal ends the check, and Reachable tells the outcome.
QNetworkReply* CheckReachable(QNetworkAccessManager* manager, const QUrl& url,
                              int timeoutMs = kReachabilityTimeoutMs);
// The same check for the compiler's download address.
QNetworkReply* CheckCompilerSite(QNetworkAccessManager* manager);

// A finished check counts as reachable exactly when its reply has no network error; otherwise
// the reply's errorString() says why.
bool Reachable(const QNetworkReply& reply);

}  // namespace install
