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
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/io/move.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/io/write.h"
#include "launcher/mods/assets_lock.h"

namespace {

// How often a swap that waits for the game's files tries again.
constexpr int kLockRetryMs = 100;

// The API that lists the mod's releases.
constexpr char kApiBase[] = "https://api.github.com";

constexpr char kModFolder[] = "decensor";
// The installer's own entries in the mods folder.
constexpr char kDownloadName[] = ".decensor-download.part";
constexpr char kStagingName[] = ".decensor-staging";
constexpr char kOldName[] = ".decensor-old";

// Puts back a ".decensor-old" that a stopped swap left beside no "decensor" (Decensor::Recover).
bool RecoverIn(const files::Folder& root, QString* error);

// Removes the installer's entry name from the mods folder, a link as a link.
void RemoveOwn(const QString& mods_folder, const char* name) {
    QString error;
    const files::Folder root = files::Folder::OpenRoot(mods_folder, &error);
    if (root.valid() && files::RemoveTree(root, name, &error)) return;
    qWarning("Decensor: %s", qUtf8Printable(error));
}

}  // namespace

struct Decensor::ExtractResult {
    ExtractResult() = default;
    ExtractResult(const ExtractResult&) = delete;
    ExtractResult& operator=(const ExtractResult&) = delete;
    ~ExtractResult() {
        if (archive_fd >= 0) ::close(archive_fd);
    }

    // The download as it was written and hashed: a descriptor of that very file, so a file put
    // at its name after the check is never what gets unpacked.
    int archive_fd = -1;
    int count = -1;
    QString error;
};

Decensor::Decensor(QObject* parent)
    : QObject(parent),
      network(new QNetworkAccessManager(this)),
      feed_base(kApiBase),
      swap_retry_(new QTimer(this)) {
    swap_retry_->setSingleShot(true);
    swap_retry_->setInterval(kLockRetryMs);
    connect(swap_retry_, &QTimer::timeout, this, [this] {
        const std::shared_ptr<ExtractResult> result = std::move(waiting_);
        const QString digest = waiting_digest_;
        if (result) SwapWhenFree(result, digest);
    });
}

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
    // One descriptor of the mods folder for the recovery and the download file.
    QString error;
    const files::Folder root = files::Folder::OpenRoot(mods_folder_, &error);
    if (root.valid()) RecoverIn(root, nullptr);

    download_path_ = mods_folder_ + "/" + kDownloadName;
    download_ = new QFile(this);
    // A new file made through the mods folder's descriptor: whatever stood at the name (a link
    // included) is removed first, and O_EXCL never writes through a link.
    int fd = -1;
    if (root.valid() && files::RemoveTree(root, kDownloadName, &error)) {
        fd = ::openat(root.fd(), kDownloadName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0) error = QString::fromLocal8Bit(std::strerror(errno));
    }
    // Opened for reading too: the unpacking reads the download back through this descriptor.
    if (fd >= 0 && !download_->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                                     QFileDevice::AutoCloseHandle)) {
        error = download_->errorString();
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // The folder and the system's reason: a linked mods folder on a disc that is not
        // plugged in, or one the user cannot write, says so.
        Fail(tr("Could not write the download into the mods folder %1: %2")
                 .arg(QDir::toNativeSeparators(mods_folder_), error));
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
    if (reply_)
        reply_->abort();
    else
        StopWaiting();
}

void Decensor::StopWaiting() {
    if (!waiting_) return;
    swap_retry_->stop();
    waiting_.reset();  // closes the download's descriptor
    if (download_) download_->deleteLater();
    download_ = nullptr;
    RemoveOwn(mods_folder_, kDownloadName);
    RemoveOwn(mods_folder_, kStagingName);
    End(false, tr("Install cancelled. Nothing was changed."));
}

bool Decensor::Cancelled(const QString& message) {
    return message == tr("Download cancelled.") ||
           message == tr("Install cancelled. Nothing was changed.");
}

bool Decensor::Recover(const QString& mods_folder, QString* error) {
    if (mods_folder.isEmpty()) return true;
    QString why;
    const files::Folder root = files::Folder::OpenRoot(mods_folder, &why);
    if (!root.valid()) return true;  // no mods folder, nothing to put back
    return RecoverIn(root, error);
}

namespace {

bool RecoverIn(const files::Folder& root, QString* error) {
    QString why;
    files::Kind target_kind, old_kind;
    if (!files::Look(root, kModFolder, &target_kind, &why) ||
        !files::Look(root, kOldName, &old_kind, &why) || target_kind != files::Kind::kMissing ||
        old_kind != files::Kind::kFolder)
        return true;
    // RENAME_NOREPLACE: a "decensor" made meanwhile is never replaced.
    if (files::Move(root, kOldName, root, kModFolder, files::Replace::kNo, &why)) return true;
    if (error)
        *error = Decensor::tr("Could not move %1 back to %2")
                     .arg(root.PathOf(kOldName), root.PathOf(kModFolder));
    return false;
}

}  // namespace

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
    const auto result = std::make_shared<ExtractResult>();
    result->archive_fd = ::fcntl(download_->handle(), F_DUPFD_CLOEXEC, 0);
    const int dup_error = errno;
    download_->close();
    if (result->archive_fd < 0) {
        Fail(tr("Could not read the download back: %1")
                 .arg(QString::fromLocal8Bit(strerror(dup_error))));
        return;
    }
    const QString digest = QString::fromLatin1(hash_->result().toHex());
    hash_.reset();
    if (!release.sha256.isEmpty() && release.sha256 != digest) {
        Fail(tr("The download is not the file GitHub lists (SHA-256 differs). Nothing was changed."));
        return;
    }
    Q_EMIT Progress(tr("Unpacking Decensor %1…").arg(release.tag), 0, 0);
    const QString staging = mods_folder_ + "/" + kStagingName;
    RemoveOwn(mods_folder_, kStagingName);
    QThread* worker = QThread::create([archive = download_path_, staging, result] {
        result->count = decensor::Extract(result->archive_fd, archive, staging, &result->error);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, result, digest] { SwapWhenFree(result, digest); });
    worker->start();
}

void Decensor::SwapWhenFree(const std::shared_ptr<ExtractResult>& result, const QString& digest) {
    // A sync reading the mod while it is replaced would copy half of the old and half of the
    // new: the swap holds the game's files, and waits (with the event loop running) while
    // another flow holds them.
    const QString assets = assets_folder ? assets_folder() : QString();
    mods::HeldAssets held;
    if (!assets.isEmpty()) {
        bool busy = false;
        QString error;
        held = mods::HeldAssets::TryTake(assets, &busy, &error);
        if (busy) {
            // Until the next try, Cancel (or the window closing) can end the install.
            waiting_ = result;
            waiting_digest_ = digest;
            swap_retry_->start();
            Q_EMIT Progress(mods::BusyText(assets), 0, 0);
            return;
        }
        // The mods folder is changed all the same: the assets folder that cannot be held is
        // not one a sync can change either.
        if (!held.held()) qWarning("Decensor: %s", qUtf8Printable(error));
    }
    Swap(*result, digest);
}

void Decensor::Swap(const ExtractResult& result, const QString& digest) {
    download_->deleteLater();
    download_ = nullptr;
    // The swap works inside the mods folder through its descriptor: the staging and old folders
    // are removed by descending through opened folders, and every rename is one renameat2.
    QString error;
    const files::Folder root = files::Folder::OpenRoot(mods_folder_, &error);
    if (!root.valid()) {
        End(false, error);
        return;
    }
    QString ignored;
    if (!files::RemoveEntry(root, kDownloadName, &ignored)) qWarning("Decensor: %s", qUtf8Printable(ignored));
    if (result.count < 0) {
        files::RemoveTree(root, kStagingName, &ignored);
        End(false, result.error);
        return;
    }
    const files::Folder staging = root.Open(kStagingName, &error);
    const QByteArray text = tr("Decensor %1 (%2): uncensored single-player subtitles and unbleeped "
                               "cutscene audio. From ")
                                .arg(release.tag, release.published)
                                .toUtf8() +
                            kWebHost + "/" + kRepository;
    const QJsonObject members{{"version", release.tag},
                              {"published", release.published},
                              {"sha256", digest},
                              {"source", release.url}};
    if (!staging.valid() || !files::WriteFile(staging, "mod.txt", text, &error) ||
        !files::WriteFile(staging, "version.json",
                          QJsonDocument(members).toJson(QJsonDocument::Indented), &error)) {
        files::RemoveTree(root, kStagingName, &ignored);
        End(false, error);
        return;
    }
    const QString target = mods_folder_ + "/" + kModFolder;
    files::RemoveTree(root, kOldName, &ignored);
    files::Kind kind;
    if (!files::Look(root, kModFolder, &kind, &error) ||
        (kind != files::Kind::kMissing &&
         !files::Move(root, kModFolder, root, kOldName, files::Replace::kNo, &error))) {
        files::RemoveTree(root, kStagingName, &ignored);
        End(false, tr("Could not replace %1 (is a file in it open?)").arg(target));
        return;
    }
    if (!files::Move(root, kStagingName, root, kModFolder, files::Replace::kNo, &error)) {
        files::Move(root, kOldName, root, kModFolder, files::Replace::kNo, &ignored);
        End(false, tr("Could not move the new files into %1").arg(target));
        return;
    }
    files::RemoveTree(root, kOldName, &ignored);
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
    if (!mods_folder_.isEmpty()) RemoveOwn(mods_folder_, kDownloadName);
    End(false, message);
}

// Every install ends here: both flags clear before the one Finished.
void Decensor::End(bool ok, const QString& message) {
    busy = downloading = false;
    Q_EMIT Finished(ok, message);
}
