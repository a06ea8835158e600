#include "launcher/mods/decensor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

namespace {

// The API that lists the mod's releases.
constexpr char kApiBase[] = "https://api.github.com";

constexpr char kModFolder[] = "decensor";

}  // namespace

struct Decensor::ExtractResult {
    int count = -1;
    QString error;
};

Decensor::Decensor(QObject* parent)
    : QObject(parent), network(new QNetworkAccessManager(this)), feed_base(kApiBase) {}

Decensor::~Decensor() = default;

void Decensor::Check() {
    if (busy) return;
    busy = true;
    QNetworkRequest request(QUrl(feed_base + "/repos/" + kRepository + "/releases/latest"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setTransferTimeout(check_timeout_ms);
    QNetworkReply* reply = network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        busy = false;
        if (reply->error() != QNetworkReply::NoError) {
            Q_EMIT Checked(false, reply->errorString());
            return;
        }
        const Release found = decensor::ReadFeed(reply->readAll());
        if (found.url.isEmpty()) {
            Q_EMIT Checked(false, tr("The latest release (%1) has no mod archive.").arg(found.tag));
            return;
        }
        release = found;
        Q_EMIT Checked(true, QString());
    });
}

void Decensor::Install(const QString& mods_folder) {
    if (busy || release.url.isEmpty() || mods_folder.isEmpty()) return;
    busy = downloading = true;
    mods_folder_ = mods_folder;
    QDir().mkpath(mods_folder_);
    Recover(mods_folder_);

    download_path_ = mods_folder_ + "/.decensor-download.part";
    download_ = new QFile(download_path_, this);
    if (!download_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        Fail(tr("Could not write %1").arg(download_path_));
        return;
    }
    hash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    received_ = 0;
    QNetworkRequest request{QUrl(release.url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &Decensor::Chunk);
    connect(reply_, &QNetworkReply::downloadProgress, this, &Decensor::DownloadProgress);
    connect(reply_, &QNetworkReply::finished, this, &Decensor::Downloaded);
}

void Decensor::Cancel() {
    if (reply_) reply_->abort();
}

bool Decensor::Recover(const QString& mods_folder, QString* error) {
    if (mods_folder.isEmpty()) return true;
    const QString target = mods_folder + "/" + kModFolder, old = mods_folder + "/.decensor-old";
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink() || !QFileInfo(old).isDir() ||
        QFileInfo(old).isSymLink())
        return true;
    if (QDir().rename(old, target)) return true;
    if (error) *error = tr("Could not move %1 back to %2").arg(old, target);
    return false;
}

bool Decensor::Installed(const QString& mods_folder) {
    return !mods_folder.isEmpty() && QFileInfo(mods_folder + "/" + kModFolder + "/dvddata").isDir();
}

QString Decensor::InstalledVersion(const QString& mods_folder) {
    QFile file(mods_folder + "/" + kModFolder + "/version.json");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("version").toString();
}

bool Decensor::UpdateAvailable(const QString& mods_folder) const {
    if (release.url.isEmpty()) return false;
    if (!Installed(mods_folder)) return true;
    return InstalledVersion(mods_folder) != release.tag;
}

// Streams bytes into the download file and the hash. A body longer than the release lists (or,
// when it lists no size, than an unpacking may write) is no release archive: the download stops.
bool Decensor::Store(const QByteArray& bytes) {
    received_ += bytes.size();
    const qint64 most = release.size > 0 ? release.size : decensor::Limits().bytes;
    if (received_ > most) {
        Fail(tr("Download failed: %1").arg(tr("more data than the release lists")));
        return false;
    }
    hash_->addData(bytes);
    if (download_->write(bytes) != bytes.size()) {
        Fail(tr("Could not write the download (disk full?)"));
        return false;
    }
    return true;
}

void Decensor::Chunk() {
    if (reply_ && download_) Store(reply_->readAll());
}

void Decensor::DownloadProgress(qint64 received, qint64 total) {
    if (total <= 0) total = release.size;
    Q_EMIT Progress(tr("Downloading Decensor %1…").arg(release.tag), received, total);
}

void Decensor::Downloaded() {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        Fail(reply->error() == QNetworkReply::OperationCanceledError
                 ? tr("Download cancelled.")
                 : tr("Download failed: %1").arg(reply->errorString()));
        return;
    }
    if (!Store(reply->readAll())) return;
    reply_.clear();  // nothing is left to cancel
    download_->close();
    const QString digest = QString::fromLatin1(hash_->result().toHex());
    hash_.reset();
    if (!release.sha256.isEmpty() && release.sha256 != digest) {
        Fail(tr("The download is not the file GitHub lists (SHA-256 differs). Nothing was changed."));
        return;
    }
    Q_EMIT Progress(tr("Unpacking Decensor %1…").arg(release.tag), 0, 0);
    const QString staging = mods_folder_ + "/.decensor-staging";
    QDir(staging).removeRecursively();
    const auto result = std::make_shared<ExtractResult>();
    QThread* worker = QThread::create([archive = download_path_, staging, result] {
        result->count = decensor::Extract(archive, staging, &result->error);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, result, digest] { Swap(*result, digest); });
    worker->start();
}

void Decensor::Swap(const ExtractResult& result, const QString& digest) {
    download_->deleteLater();
    download_ = nullptr;
    QFile::remove(download_path_);
    const QString staging = mods_folder_ + "/.decensor-staging";
    if (result.count < 0) {
        QDir(staging).removeRecursively();
        End(false, result.error);
        return;
    }
    QFile text(staging + "/mod.txt");
    if (text.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        text.write(tr("Decensor %1 (%2): uncensored single-player subtitles and unbleeped "
                      "cutscene audio. From ")
                       .arg(release.tag, release.published)
                       .toUtf8() +
                   kWebHost + "/" + kRepository);
        text.close();
    }
    QSaveFile version(staging + "/version.json");
    if (version.open(QIODevice::WriteOnly)) {
        const QJsonObject members{{"version", release.tag},
                                  {"published", release.published},
                                  {"sha256", digest},
                                  {"source", release.url}};
        version.write(QJsonDocument(members).toJson(QJsonDocument::Indented));
        version.commit();
    }
    const QString target = mods_folder_ + "/" + kModFolder, old = mods_folder_ + "/.decensor-old";
    QDir(old).removeRecursively();
    if (QFileInfo::exists(target) && !QDir().rename(target, old)) {
        QDir(staging).removeRecursively();
        End(false, tr("Could not replace %1 (is a file in it open?)").arg(target));
        return;
    }
    if (!QDir().rename(staging, target)) {
        QDir().rename(old, target);
        End(false, tr("Could not move the new files into %1").arg(target));
        return;
    }
    QDir(old).removeRecursively();
    End(true, tr("Decensor %1 installed (%2 files).").arg(release.tag).arg(result.count));
}

void Decensor::Fail(const QString& message) {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        reply_.clear();
    }
    if (download_) {
        download_->close();
        download_->deleteLater();
        download_ = nullptr;
    }
    hash_.reset();
    QFile::remove(download_path_);
    End(false, message);
}

// Every install ends here: both flags clear before the one Finished.
void Decensor::End(bool ok, const QString& message) {
    busy = downloading = false;
    Q_EMIT Finished(ok, message);
}
