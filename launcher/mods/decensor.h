#pragma once
// The decensor mod: asks GitHub for the mod's latest release, downloads its archive into the
// mods folder (checking its SHA-256 when the release lists one), unpacks the game files on a
// worker thread and swaps the result in as the mod folder "decensor", which the mods engine
// then applies like any other mod.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QCryptographicHash;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class Decensor : public QObject {
    Q_OBJECT

public:
    // The latest release as the feed lists it; an empty url means no release is known.
    struct Release {
        QString tag;
        QString published;  // YYYY-MM-DD
        QString url;
        QString sha256;  // lower-case hex, or empty when the feed lists none
        qint64 size = 0;
    };

    static constexpr char kUserAgent[] = "VarrowLauncher";
    // The mod's repository on GitHub (owner and name) and the web host that shows it.
    static constexpr char kRepository[] = "varrow-mods/brackenport-decensor";
    static constexpr char kWebHost[] = "github.com";

    explicit Decensor(QObject* parent = nullptr);
    ~Decensor() override;

    void Check();
    void Install(const QString& mods_folder);
    // Stops the download, or an install that waits for another flow to let go of the game's
    // files (StopWaiting); unpacking runs to its end.
    void Cancel();
    // Ends an install that waits for the game's files before its swap: the download and the
    // unpacked files go, the installed mod stays as it is, and Finished says nothing was
    // changed. Nothing happens when no install waits.
    void StopWaiting();
    // Whether an install's Finished message is that of a cancel (said in the box's note only).
    static bool Cancelled(const QString& message);
    static bool Installed(const QString& mods_folder);
    // Puts back the installed mod that a swap stopped between its two renames left as
    // ".decensor-old" beside no "decensor" folder. Needs no network: the launcher calls it as
    // it opens and before every mods sync, and every install calls it first. False (with the
    // reason in *error) when such a folder stands there and cannot be moved back.
    static bool Recover(const QString& mods_folder, QString* error = nullptr);
    static QString InstalledVersion(const QString& mods_folder);
    bool UpdateAvailable(const QString& mods_folder) const;

    QNetworkAccessManager* network;
    Release release;
    bool busy = false;
    bool downloading = false;
    // The game's assets folder whose mods the swap changes, when there is one (else empty): the
    // swap waits while another flow (another launcher's sync) holds it.
    std::function<QString()> assets_folder;
    // Test seams: where the release feed is asked for, and how long the check may take.
    QString feed_base;
    int check_timeout_ms = 15000;

Q_SIGNALS:
    void Checked(bool ok, const QString& error);
    void Progress(const QString& stage, qint64 done, qint64 total);
    void Finished(bool ok, const QString& message);

private:
    struct ExtractResult;

    void Chunk();
    bool Store(const QByteArray& bytes);
    void DownloadProgress(qint64 received, qint64 total);
    void Downloaded();
    void SwapWhenFree(const std::shared_ptr<ExtractResult>& result, const QString& digest);
    void Swap(const ExtractResult& result, const QString& digest);
    void Fail(const QString& message);
    void End(bool ok, const QString& message);

    QString mods_folder_;
    QString download_path_;
    QFile* download_ = nullptr;
    std::unique_ptr<QCryptographicHash> hash_;
    qint64 received_ = 0;
    QPointer<QNetworkReply> reply_;
    // The unpacked result whose swap waits for the game's files, and the next try at them.
    std::shared_ptr<ExtractResult> waiting_;
    QString waiting_digest_;
    QTimer* swap_retry_;
};

namespace decensor {

// What Extract may write at most; past either it stops with an error.
struct Limits {
    qint64 bytes = qint64(4) << 30;
    int files = 100000;
};

// Unpacks the game files (those below a folder named "dvddata") of an archive into
// destination; the number of files written, or -1 with *error set.
int Extract(const QString& archive, const QString& destination, QString* error,
            const Limits& limits = {});
// The same, reading the archive from archive_fd (a regular file, read from its start; the
// caller keeps and closes it); archive_name is for messages.
int Extract(int archive_fd, const QString& archive_name, const QString& destination,
            QString* error, const Limits& limits = {});

// The latest release as the feed's body lists it (tag and date also when no asset qualifies,
// the url then empty).
Decensor::Release ReadFeed(const QByteArray& body);

}  // namespace decensor
