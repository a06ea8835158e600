#pragma once
// The setup page's checks of files, remembered while the files stay as they were, so that
// re-deriving the page's state does not read a disc image again on every refresh.

#include <QString>
#include <QtGlobal>

#include <optional>

#include "launcher/setup/disc/install_disc.h"

namespace setup {

// The present state of a file as the file system reports it. Writing to the file or replacing
// it changes at least one field.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of path (links followed), or nothing when it cannot be read.
std::optional<FileStamp> StampOf(const QString& path);

// install::CheckIso of the last image asked about, kept while its path and stamp stay.
class DiscCheckCache {
public:
    install::Disc Check(const QString& image);

private:
    QString path_;
    std::optional<FileStamp> stamp_;
    install::Disc disc_;
};

// Whether a default.xbe is a supported release (its SHA-1 names one), kept the same way.
class XbeCheckCache {
public:
    bool Supported(const QString& xbe);

private:
    QString path_;
    std::optional<FileStamp> stamp_;
    bool supported_ = false;
};

}  // namespace setup
