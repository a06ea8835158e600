// The release feed's reading: GitHub's latest-release object, the first asset that is a
// decensor archive served over https.
#include "launcher/mods/decensor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace decensor {

namespace {

bool ModArchive(const QJsonObject& asset) {
    const QString name = asset.value("name").toString();
    const bool archive = name.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive) ||
                         name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
    // Only https addresses are followed: anything else counts as no mod archive.
    const QUrl url(asset.value("browser_download_url").toString());
    return archive && name.contains(QLatin1String("decensor"), Qt::CaseInsensitive) &&
           url.scheme() == QLatin1String("https");
}

// A JSON number truncated to an integer; 0 for one that no 64-bit integer holds.
qint64 Truncated(double number) {
    return number > -9.2e18 && number < 9.2e18 ? qint64(number) : 0;
}

}  // namespace

Decensor::Release ReadFeed(const QByteArray& body) {
    const QJsonObject feed = QJsonDocument::fromJson(body).object();
    Decensor::Release release;
    release.tag = feed.value("tag_name").toString();
    release.published = feed.value("published_at").toString().left(10);
    for (const QJsonValue& value : feed.value("assets").toArray()) {
        const QJsonObject asset = value.toObject();
        if (!ModArchive(asset)) continue;
        release.url = asset.value("browser_download_url").toString();
        release.size = Truncated(asset.value("size").toDouble());
        const QString digest = asset.value("digest").toString();
        if (digest.startsWith(QLatin1String("sha256:"))) release.sha256 = digest.mid(7).toLower();
        break;
    }
    return release;
}

}  // namespace decensor
