#include "launcher/setup/disc/install_disc.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStorageInfo>
#include <QStringList>
#include <QStringView>

#include "launcher/files/open/folder.h"
#include "launcher/game/xbe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace install {
namespace {

constexpr qint64 kSector = 2048;
constexpr qint64 kDescriptorAt = 0x10000;  // sector 32 of the game partition
// Game partition offsets in the order they are tried: game partition only, full disc image,
// and two layouts of other disc dumps.
constexpr qint64 kPartitions[] = {0, 0x18300000, 0x2080000, 0xFD90000};
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
constexpr qsizetype kMagicSize = 20;
constexpr qint64 kMaxTable = 0x1000000;
constexpr int kMaxDepth = 32;
constexpr qint64 kMaxXbe = 0x4000000;
constexpr qint64 kChunk = 0x400000;
constexpr int kEntryHead = 14;
constexpr quint16 kPadding = 0xFFFF;
constexpr quint8 kFolder = 0x10;

// Bounds of one whole walk. Real discs never share a folder table and stay far below these;
// without them a crafted image could make the walk revisit tables without end or hold
// gigabytes of paths.
constexpr qint64 kMaxTableBytes = 0x4000000;  // all tables together
constexpr qint64 kMaxEntries = 1 << 17;
constexpr qint64 kMaxPathChars = 1 << 24;

struct Release {
    const char* sha1;
    const char* region;
};
constexpr Release kReleases[] = {
    {"2232a1b3874d67b4bb4cf53a940420d2dab59535", "USA"},
    {"68a37f0d03d73dabc86a848df5ec1820dd551254", "Europe"},
};

#ifdef VARROW_DISC_TEST_RELEASES
std::mutex g_test_mutex;
QList<std::pair<QString, QString>> g_test_releases;
std::atomic<qint64> g_test_available{-1};
#endif

struct Record {
    QString path;  // components joined with "/", no leading slash
    qint64 sector;
    qint64 size;
};

quint16 Le16(const uchar* p) { return quint16(p[0] | p[1] << 8); }
quint32 Le32(const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }

// QIODevice::read may return less than asked; keep reading until size bytes or the end.
bool ReadFully(QFile& file, char* out, qint64 size) {
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(out + got, size - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

using game::IsXbeName;

bool SafeName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c == QChar(0))
            return false;
    }
    return true;
}

// One opened image: its partition, its files in walk order and the first error met.
class Volume {
public:
    bool Open(const QString& image);
    bool Walk(qint64 sector, qint64 size, const QString& prefix, int depth);
    bool WalkRoot() { return Walk(root_sector_, root_size_, QString(), 0); }

    QFile file;
    qint64 partition = -1;
    QList<Record> records;
    QStringList folders;  // every folder's path, in walk order, empty ones too
    QString error;

private:
    bool Damaged();

    qint64 root_sector_ = 0;
    qint64 root_size_ = 0;
    QSet<qint64> walked_;  // image offsets of the tables already walked
    qint64 table_bytes_ = 0;
    qint64 entries_ = 0;
    qint64 path_chars_ = 0;
};

bool Volume::Open(const QString& image) {
    // Only a regular file is read: opening a FIFO or a device could block the caller for
    // good. O_NONBLOCK keeps open() itself from waiting; it means nothing for a regular file.
    const int fd = ::open(QFile::encodeName(image).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0 && !file.isOpen())
            ::close(fd);
        error = QObject::tr("Could not open %1").arg(image);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    for (const qint64 offset : kPartitions) {
        if (!file.seek(offset + kDescriptorAt))
            continue;
        uchar head[28];
        if (!ReadFully(file, reinterpret_cast<char*>(head), sizeof head) ||
            memcmp(head, kMagic, kMagicSize) != 0)
            continue;
        partition = offset;
        root_sector_ = Le32(head + 20);
        root_size_ = Le32(head + 24);
        return true;
    }
    error = QObject::tr("This is not an original Xbox disc image.");
    return false;
}

bool Volume::Damaged() {
    error = QObject::tr("The disc's folder table is damaged.");
    return false;
}

bool Volume::Walk(qint64 sector, qint64 size, const QString& prefix, int depth) {
    if (size == 0 || size > kMaxTable || depth > kMaxDepth)
        return Damaged();
    const qint64 start = partition + sector * kSector;
    if (walked_.contains(start) || table_bytes_ + size > kMaxTableBytes)
        return Damaged();
    walked_.insert(start);
    table_bytes_ += size;

    QByteArray bytes(size, Qt::Uninitialized);
    if (!file.seek(start) || !ReadFully(file, bytes.data(), size)) {
        error = QObject::tr("Could not read the disc image.");
        return false;
    }
    const auto* table = reinterpret_cast<const uchar*>(bytes.constData());

    // The entries form a binary tree whose links may be damaged: each 4-byte slot is taken
    // at most once, so loops and shared subtrees end.
    std::vector<bool> visited(size_t(size / 4 + 1));
    std::vector<qint64> stack{0};
    while (!stack.empty()) {
        const qint64 at = stack.back();
        stack.pop_back();
        if (at + kEntryHead > size || visited[size_t(at / 4)])
            continue;
        visited[size_t(at / 4)] = true;
        const uchar* entry = table + at;
        const quint16 left = Le16(entry);
        const quint16 right = Le16(entry + 2);
        const int length = entry[13];
        if (left == kPadding || at + kEntryHead + length > size)
            continue;
        if (++entries_ > kMaxEntries)
            return Damaged();
        if (left != 0)
            stack.push_back(qint64(left) * 4);
        if (right != 0)
            stack.push_back(qint64(right) * 4);

        const QString name = QString::fromLatin1(reinterpret_cast<const char*>(entry + kEntryHead), length);
        if (!SafeName(name)) {
            error = QObject::tr("The disc has a file name that is not safe to write: %1").arg(name);
            return false;
        }
        const QString path = prefix.isEmpty() ? name : prefix + u'/' + name;
        const qint64 child_sector = Le32(entry + 4);
        const qint64 child_size = Le32(entry + 8);
        path_chars_ += path.size();
        if (path_chars_ > kMaxPathChars)
            return Damaged();
        if (entry[12] & kFolder) {
            // A folder whose table is empty (size 0) holds nothing but is still a folder.
            folders.append(path);
            if (child_size != 0 && !Walk(child_sector, child_size, path, depth + 1))
                return false;
        } else {
            records.append(Record{path, child_sector, child_size});
        }
    }
    return true;
}

bool Fail(QString* error, const QString& message) {
    if (error)
        *error = message;
    return false;
}

}  // namespace

Disc CheckIso(const QString& image) {
    Disc disc;
    Volume volume;
    if (!volume.Open(image) || !volume.WalkRoot()) {
        disc.error = volume.error;
        return disc;
    }

    // Of several names that match (a crafted disc), the first in byte order: the file that
    // FindXbe and the game program take once the files are extracted.
    const Record* xbe = nullptr;
    for (const Record& record : volume.records) {
        ++disc.files;
        disc.bytes += record.size;
        if (IsXbeName(record.path) && (!xbe || record.path < xbe->path))
            xbe = &record;
    }
    if (!xbe || xbe->size > kMaxXbe) {
        disc.error = QObject::tr("The disc image has no default.xbe: it is not an Xbox game disc.");
        return disc;
    }

    // Refuse a file that runs past the end of the image before setting memory aside for it.
    const qint64 start = volume.partition + xbe->sector * kSector;
    const bool inside = start + xbe->size <= volume.file.size();
    QByteArray data(inside ? xbe->size : 0, Qt::Uninitialized);
    if (!inside || !volume.file.seek(start) || !ReadFully(volume.file, data.data(), xbe->size)) {
        disc.error = QObject::tr("Could not read the disc image.");
        return disc;
    }
    disc.sha1 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
    disc.region = XbeRelease(disc.sha1);
    if (!disc.region.isEmpty()) {
        disc.ok = true;
    } else {
        disc.error = QObject::tr(
            "This is a different release of the game than the ones supported. Varrow: Live & "
            "Rewound for the original Xbox, USA or Europe disc, is needed (its default.xbe has "
            "SHA-1 2232a1b3\u2026 or 68a37f0d\u2026, this one has %1).")
                         .arg(disc.sha1);
    }
    return disc;
}

namespace {

// Writes the files of a walked volume below dest.
bool ExtractVolume(Volume& volume, const files::Folder& dest, const ExtractProgress& progress,
                   std::atomic<bool>& cancel, QString* error) {
    qint64 total = 0;
    for (const Record& record : volume.records)
        total += record.size;
    qint64 done = 0;
    QByteArray buffer(kChunk, Qt::Uninitialized);

    // Every name passed SafeName (plain names, no "." or ".."), so the folders and files stay
    // inside dest. Each is made through dest's descriptor one folder at a time, without
    // following a link: a link that stands in dest, or that another program swaps in during
    // the extraction, is refused and never written through.
    QString ignored;
    for (const QString& folder : volume.folders) {
        if (!dest.Make(QFile::encodeName(folder), &ignored).valid())
            return Fail(error, QObject::tr("Could not write %1").arg(dest.path() + u'/' + folder));
    }

    for (const Record& record : volume.records) {
        const QString target = dest.path() + u'/' + record.path;
        const qsizetype slash = record.path.lastIndexOf(u'/');
        const files::Folder holder =
            slash < 0 ? files::Folder::Adopt(::fcntl(dest.fd(), F_DUPFD_CLOEXEC, 0), dest.path())
                      : dest.Make(QFile::encodeName(record.path.left(slash)), &ignored);
        // O_NOFOLLOW: a link at the name is refused; O_NONBLOCK: a pipe there does not hold
        // the open, and what is not a regular file is refused below.
        const int fd = holder.valid()
                           ? ::openat(holder.fd(), QFile::encodeName(record.path.mid(slash + 1)).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                      0666)
                           : -1;
        struct stat info {};
        // Unbuffered, so a full disk shows at the write that hits it rather than at close.
        QFile out;
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            !out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            return Fail(error, QObject::tr("Could not write %1").arg(target));
        }
        if (!volume.file.seek(volume.partition + record.sector * kSector))
            return Fail(error, QObject::tr("Could not read the disc image."));
        qint64 remaining = record.size;
        while (remaining > 0) {
            if (cancel.load())
                return Fail(error, QObject::tr("Cancelled."));
            const qint64 chunk = std::min(kChunk, remaining);
            if (!ReadFully(volume.file, buffer.data(), chunk))
                return Fail(error, QObject::tr("Could not read the disc image (is it complete?)."));
            if (out.write(buffer.constData(), chunk) != chunk)
                return Fail(error, QObject::tr("Could not write %1 (disk full?)").arg(target));
            done += chunk;
            remaining -= chunk;
            if (progress)
                progress(done, total);
        }
        out.close();
    }
    return true;
}

}  // namespace

bool ExtractIsoInto(const QString& image, const files::Folder& dest,
                    const ExtractProgress& progress, std::atomic<bool>& cancel, QString* error) {
    Volume volume;
    if (!volume.Open(image) || !volume.WalkRoot())
        return Fail(error, volume.error);
    return ExtractVolume(volume, dest, progress, cancel, error);
}

bool ExtractIso(const QString& image, const QString& dest, const ExtractProgress& progress,
                std::atomic<bool>& cancel, QString* error) {
    Volume volume;
    if (!volume.Open(image) || !volume.WalkRoot())
        return Fail(error, volume.error);
    // A disc with nothing on it makes no folder.
    if (volume.folders.isEmpty() && volume.records.isEmpty())
        return true;
    // dest is the folder given, followed to wherever it leads; nothing below it is.
    QDir().mkpath(dest);
    const files::Folder folder = files::Folder::Adopt(
        ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dest);
    if (!folder.valid()) {
        // The first folder or file that cannot be made below it says so.
        const QString first =
            !volume.folders.isEmpty() ? volume.folders.first() : volume.records.first().path;
        return Fail(error, QObject::tr("Could not write %1").arg(dest + u'/' + first));
    }
    return ExtractVolume(volume, folder, progress, cancel, error);
}

QString XbeRelease(const QString& sha1) {
    for (const Release& release : kReleases) {
        if (sha1 == QLatin1String(release.sha1))
            return QString::fromLatin1(release.region);
    }
#ifdef VARROW_DISC_TEST_RELEASES
    std::lock_guard lock(g_test_mutex);
    for (const auto& [digest, region] : g_test_releases) {
        if (sha1 == digest)
            return region;
    }
#endif
    return QString();
}

bool SupportedXbe(const QString& sha1) { return !XbeRelease(sha1).isEmpty(); }

QString FindXbe(const QString& folder) { return game::FindXbe(folder); }

StorageSpace SpaceOf(const QString& path) {
    QStorageInfo storage(path);
    storage.refresh();
    StorageSpace space;
    space.root = storage.rootPath();
    if (storage.isValid() && storage.isReady()) space.available = storage.bytesAvailable();
#ifdef VARROW_DISC_TEST_RELEASES
    if (const qint64 bytes = g_test_available.load(); bytes >= 0) space.available = bytes;
#endif
    return space;
}

#ifdef VARROW_DISC_TEST_RELEASES
namespace testing {
void SetAvailableSpace(qint64 bytes) { g_test_available.store(bytes); }
void AddRelease(const QString& sha1, const QString& region) {
    std::lock_guard lock(g_test_mutex);
    g_test_releases.append({sha1, region});
}
void ClearReleases() {
    std::lock_guard lock(g_test_mutex);
    g_test_releases.clear();
}
}  // namespace testing
#endif

}  // namespace install
