/*
 * Asks whether a download site answers with one HEAD request under a transfer time-out, points
 * that request at the compiler archive's address, and judges the finished reply only by its
 * network error.
 */
#include "launcher/setup/compiler/reachability.h"

#include "launcher/setup/compiler/install_compiler.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace install {

QNetworkReply* CheckReachable(QNetworkAccessManager* manager, const QUrl& url, int timeoutMs) {
    QNetworkRequest request(url);
    // A stalled transfer is aborted, so the reply finishes with an error and Reachable returns
    // false.
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    return manager->head(request);
}

QNetworkReply* CheckCompilerSite(QNetworkAccessManager* manager) {
    return CheckReachable(manager, QUrl(CompilerUrl()));
}

bool Reachable(const QNetworkReply& reply) {
    return reply.error() == QNetworkReply::NoError;
}

}  // namespace install
