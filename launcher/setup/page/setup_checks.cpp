/*
 * Remembers a slow check of a file, either a disc image's CheckIso or a default.xbe's SHA-1
 * lookup, with the path and stat stamp it was made for, and reruns the check only when either one
 * differs.
 */
#include "launcher/setup/page/setup_checks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace setup {

std::optional<FileStamp> StampOf(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one count: 5 s and 20 ns give 5000000020.
    return FileStamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

install::Disc DiscCheckCache::Check(const QString& image) {
    // The path is made absolute so that a relative name and an absolute name for one file match
    // the same entry.
    const QString path = QFileInfo(image).absoluteFilePath();
    const std::optional<FileStamp> stamp = StampOf(path);
    if (stamp && stamp_ && path == path_ && *stamp == *stamp_) return disc_;
    disc_ = install::CheckIso(image);
    path_ = path;
    stamp_ = stamp;  // nothing is kept for a file that cannot be looked at
    return disc_;
}

bool XbeCheckCache::Supported(const QString& xbe) {
    const std::optional<FileStamp> stamp = StampOf(xbe);
    if (!stamp) return false;
    if (stamp_ && xbe == path_ && *stamp == *stamp_) return supported_;
    supported_ = false;
    QFile file(xbe);
    if (file.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        // atEnd confirms the whole file was hashed, so a partial read stays unsupported, and that
        // result is kept for this stamp.
        if (hash.addData(&file) && file.atEnd())
            supported_ = install::SupportedXbe(QString::fromLatin1(hash.result().toHex()));
    }
    path_ = xbe;
    stamp_ = stamp;
    return supported_;
}

}  // namespace setup
