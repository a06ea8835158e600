// The decensor archive's reading: the game files below a folder named "dvddata", written with
// the launcher's own file writes (never libarchive's disk writer, so no link, device, owner or
// permission from the archive ever reaches the disc).
#include "launcher/mods/decensor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/files/open/folder.h"
#include "launcher/files/tree/remove.h"
#include "launcher/mods/names.h"

namespace decensor {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("Decensor", text); }

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

using Support = int (*)(archive*);

// Decompression filters that libarchive implements itself here. A filter it could only offer
// through an outside program (it then answers ARCHIVE_WARN) is left out, so no other program
// ever runs on downloaded bytes.
const std::vector<Support>& BuiltInFilters() {
    static const std::vector<Support> filters = [] {
        std::vector<Support> found;
        for (Support support :
             {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
              archive_read_support_filter_compress, archive_read_support_filter_xz,
              archive_read_support_filter_lzma, archive_read_support_filter_lzip,
              archive_read_support_filter_zstd, archive_read_support_filter_lz4}) {
            Archive probe(archive_read_new());
            if (support(probe.get()) == ARCHIVE_OK) found.push_back(support);
        }
        return found;
    }();
    return filters;
}

QString ErrorText(archive* a) { return QString::fromLocal8Bit(archive_error_string(a)); }

Archive Open(const QString& path, QString* error, int fd = -1) {
    Archive a(archive_read_new());
    archive_read_support_format_all(a.get());
    for (Support support : BuiltInFilters()) support(a.get());
    const int opened = fd >= 0 ? archive_read_open_fd(a.get(), fd, 65536)
                               : archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 65536);
    if (opened != ARCHIVE_OK) {
        *error = Tr("Could not open %1: %2").arg(QFileInfo(path).fileName(), ErrorText(a.get()));
        return nullptr;
    }
    return a;
}

QString EntryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return QString::fromUtf8(utf8);
    if (const char* local = archive_entry_pathname(entry)) return QString::fromLocal8Bit(local);
    return {};
}

// A plain file of the archive: a regular file that is no hard link to another entry (libarchive
// types those as regular files too).
bool PlainFile(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

QString MoreThanExpected() { return Tr("The archive unpacks to more than expected; stopped."); }

// Writes the current entry's data as the file at relative below destination, making its folders
// on the way. Everything is made through descriptors opened from destination's without
// following a link: a link in the destination, or one put there meanwhile, is never written
// through. An entry named like an earlier one replaces it.
// The folders made below the destination, each kept open for the entries that follow.
using Made = std::map<QByteArray, files::Folder>;

bool WriteEntry(archive* a, const files::Folder& destination, Made& made, const QString& relative,
                qint64& total, const Limits& limits, QString* error) {
    const QByteArray bytes = mods::BytesOfName(relative);
    const QString path = destination.PathOf(bytes);
    const qsizetype slash = bytes.lastIndexOf('/');
    const files::Folder* parent = &destination;
    if (slash >= 0) {
        const QByteArray below = bytes.left(slash);
        auto found = made.find(below);
        if (found == made.end()) {
            // A file standing where a folder of the path belongs (an archive holding a file
            // "dvddata/sub" and then "dvddata/sub/a.bin"), or a link there, refuses the write.
            QString why;
            files::Folder opened = destination.Make(below, &why);
            if (!opened.valid()) {
                *error = Tr("Could not write %1").arg(path);
                return false;
            }
            found = made.try_emplace(below, std::move(opened)).first;
        }
        parent = &found->second;
    }
    const files::Folder& folder = *parent;
    const QByteArray name = bytes.mid(slash + 1);
    const auto create = [&] {
        return ::openat(folder.fd(), name.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    };
    int fd = create();
    if (fd < 0 && errno == EEXIST && files::RemoveEntry(folder, name, error)) fd = create();
    if (fd < 0) {
        *error = Tr("Could not write %1").arg(path);
        return false;
    }
    QFile file;
    file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r != ARCHIVE_OK) {
            *error = Tr("The archive is damaged: %1").arg(ErrorText(a));
            return false;
        }
        total += qint64(size);
        if (total > limits.bytes) {
            *error = MoreThanExpected();
            return false;
        }
        if (file.write(static_cast<const char*>(block), qint64(size)) != qint64(size)) {
            *error = Tr("Could not write %1 (disk full?)").arg(path);
            return false;
        }
    }
}

// The path below destination for an entry name, or empty when the entry is no game file.
QString RelativePath(QString name) {
    name.replace('\\', '/');
    if (name.startsWith('/') || name.contains(':')) return {};
    const QStringList parts = name.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral(".."))) return {};
    qsizetype first = -1;
    for (qsizetype i = 0; i < parts.size() && first < 0; ++i)
        if (parts[i].compare(QLatin1String("dvddata"), Qt::CaseInsensitive) == 0) first = i;
    if (first < 0 || first == parts.size() - 1) return {};
    QStringList kept{QStringLiteral("dvddata")};
    for (qsizetype i = first + 1; i < parts.size(); ++i)
        if (parts[i] != QLatin1String(".")) kept.append(parts[i]);
    return kept.size() > 1 ? kept.join('/') : QString();
}

// An inner name that stays inside the zip's own folder and is not the zip itself.
bool FlatName(const QString& name, const QString& zip_name) {
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(':') &&
           name != zip_name;
}

}  // namespace

int Extract(const QString& archive_path, const QString& destination, QString* error,
            const Limits& limits) {
    const int fd = ::open(QFile::encodeName(archive_path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = Tr("Could not open %1: %2")
                     .arg(QFileInfo(archive_path).fileName(), QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    const int count = Extract(fd, archive_path, destination, error, limits);
    ::close(fd);
    return count;
}

int Extract(int archive_fd, const QString& archive_name, const QString& destination,
            QString* error, const Limits& limits) {
    // The archive is read from the descriptor's start, whatever read it before.
    if (::lseek(archive_fd, 0, SEEK_SET) != 0) {
        *error = Tr("Could not open %1: %2")
                     .arg(QFileInfo(archive_name).fileName(), QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    const Archive a = Open(archive_name, error, archive_fd);
    if (!a) return -1;
    // The destination is the installer's own folder inside a folder of the user's: that folder
    // may be reached through a link of the user's, the destination itself never is. It is made
    // when missing, and refused when a link stands at its name.
    const QFileInfo place(destination);
    QDir().mkpath(place.path());
    const files::Folder above = files::Folder::OpenRoot(place.path(), error);
    if (!above.valid()) return -1;
    const files::Folder folder = above.Make(QFile::encodeName(place.fileName()), error);
    if (!folder.valid()) return -1;
    Made made;
    int count = 0;
    qint64 total = 0;
    const auto room = [&] {
        if (count < limits.files) return true;
        *error = MoreThanExpected();
        return false;
    };
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            if (count > 0) return count;
            *error = Tr("The release has no game files (dvddata/). Its layout may have changed.");
            return -1;
        }
        if (r != ARCHIVE_OK) {
            *error = Tr("The archive is damaged: %1").arg(ErrorText(a.get()));
            return -1;
        }
        if (!PlainFile(entry)) continue;
        const QString relative = RelativePath(EntryName(entry));
        if (relative.isEmpty()) continue;
        if (!room()) return -1;
        if (!WriteEntry(a.get(), folder, made, relative, total, limits, error)) return -1;
        if (!relative.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            ++count;
            continue;
        }
        // A zip among the game files is flattened into its folder: its top-level files only. It
        // is read through a descriptor opened from its folder's, never through a link.
        const qsizetype slash = relative.lastIndexOf('/');
        const QString zip_folder = relative.left(slash), zip_name = relative.mid(slash + 1);
        const files::Folder& zip_parent = made.at(mods::BytesOfName(zip_folder));
        const QByteArray zip_bytes = mods::BytesOfName(zip_name);
        const int zip_fd = ::openat(zip_parent.fd(), zip_bytes.constData(),
                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (zip_fd < 0) {
            *error = Tr("Could not open %1").arg(zip_parent.PathOf(zip_bytes));
            return -1;
        }
        struct FdCloser {
            int fd;
            ~FdCloser() { ::close(fd); }
        } zip_closer{zip_fd};
        const Archive inner = Open(zip_name, error, zip_fd);
        if (!inner) return -1;
        for (;;) {
            archive_entry* inner_entry = nullptr;
            const int inner_read = archive_read_next_header(inner.get(), &inner_entry);
            if (inner_read == ARCHIVE_EOF) break;
            // Damage ends the inner walk as it ends the outer one: its other files would be
            // missing from an install reported as done.
            if (inner_read != ARCHIVE_OK) {
                *error = Tr("The archive is damaged: %1").arg(ErrorText(inner.get()));
                return -1;
            }
            if (!PlainFile(inner_entry)) continue;
            const QString name = EntryName(inner_entry);
            if (!FlatName(name, zip_name)) continue;
            if (!room()) return -1;
            if (!WriteEntry(inner.get(), folder, made, zip_folder + "/" + name, total, limits, error))
                return -1;
            ++count;
        }
        if (!files::RemoveEntry(zip_parent, zip_bytes, error)) return -1;
    }
}

}  // namespace decensor
