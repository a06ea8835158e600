#include "launcher/setup/compiler/compiler_unpack.h"

#include "launcher/setup/compiler/install_compiler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/open/new_folder.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/io/swap.h"
#include "launcher/files/io/write.h"

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace install {
namespace {

constexpr size_t kBlockSize = 65536;
// Links followed while checking where one link leads; more means a loop.
constexpr int kMaxLinkSteps = 40;

QString Tr(const char* text) {
    return QCoreApplication::translate("install", text);
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// Digest of the whole file in one streaming pass; nothing when it cannot be read.
std::optional<QString> FileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// The name of an entry below the archive's top folder, or empty when the entry is skipped:
// the top folder itself, absolute names and names with ".." parts never land.
QString InnerName(QString name) {
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString inner = name.mid(slash + 1);
    if (inner.isEmpty() || inner.startsWith(QLatin1Char('/')))
        return {};
    for (const QString& part : inner.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return {};
    return inner;
}

// The folders leading to a relative name, without "." and empty parts.
QStringList FolderParts(const QString& inner) {
    QStringList parts;
    for (const QString& part : inner.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts.append(part);
    if (!parts.isEmpty())
        parts.removeLast();
    return parts;
}

QString Decode(const char* utf8, const char* raw) {
    if (utf8)
        return QString::fromUtf8(utf8);
    if (raw)
        return QString::fromLocal8Bit(raw);
    return {};
}

// The bytes of the names on the way to a relative name, without "." and empty parts.
QList<QByteArray> NameParts(const QString& relative) {
    QList<QByteArray> parts;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts.append(Native(part));
    return parts;
}

// The folder that holds the last of parts, opened below staging without following a link at
// any step (made on the way when make is set); an invalid Folder when one is not a real folder.
files::Folder HolderOf(const files::Folder& staging, const QList<QByteArray>& parts, bool make) {
    QString ignored;
    if (parts.size() <= 1)
        return files::Folder::Adopt(::fcntl(staging.fd(), F_DUPFD_CLOEXEC, 0), staging.path());
    const QByteArray way = parts.mid(0, parts.size() - 1).join('/');
    return make ? staging.Make(way, &ignored) : staging.Open(way, &ignored);
}

// What stands at the last of parts below staging; kMissing also when a folder on the way is
// not a real one.
files::Kind KindAt(const files::Folder& staging, const QList<QByteArray>& parts) {
    files::Kind kind = files::Kind::kMissing;
    QString ignored;
    const files::Folder holder = HolderOf(staging, parts, false);
    if (!holder.valid() || !files::Look(holder, parts.last(), &kind, &ignored))
        return files::Kind::kMissing;
    return kind;
}

// The target of the link at the last of parts below staging; empty when there is none.
QString ReadLinkAt(const files::Folder& staging, const QList<QByteArray>& parts) {
    const files::Folder holder = HolderOf(staging, parts, false);
    if (!holder.valid())
        return {};
    QByteArray target(4096, '\0');
    const ssize_t n =
        ::readlinkat(holder.fd(), parts.last().constData(), target.data(), target.size());
    if (n < 0 || n >= target.size())
        return {};
    target.truncate(n);
    return QFile::decodeName(target);
}

// Builds the staging folder from the archive's entries. Everything is made through the open
// staging folder's descriptor, one folder at a time without following a link, so an entry
// lands only in a real folder of the staging tree: neither a link an earlier entry made nor
// one another program swaps in on the way is written through. Links must lead somewhere
// inside the tree.
class Unpacker {
public:
    // shown is the staging folder's path, for messages.
    Unpacker(const QString& archivePath, const files::Folder& staging, const QString& shown)
        : archive_path_(archivePath), staging_(staging), shown_(shown) {}

    // Unpacks every entry; on failure Message() says why.
    bool Run();
    const QString& Message() const { return message_; }

private:
    bool Entry(archive* reader, archive_entry* entry);
    bool RegularFile(archive* reader, archive_entry* entry, const files::Folder& holder,
                     const QByteArray& name, const QString& inner);
    bool SymbolicLink(archive_entry* entry, const files::Folder& holder, const QByteArray& name,
                      const QString& inner);
    bool HardLink(const QString& source, const files::Folder& holder, const QByteArray& name,
                  const QList<QByteArray>& parts, const QString& inner);
    bool PassesThroughLink(const QList<QByteArray>& parts) const;
    bool LinkStaysInside(const QString& inner) const;

    bool Damaged() {
        message_ = Tr("%1 is damaged.").arg(archive_path_);
        return false;
    }
    bool WriteFailed(const QString& inner) {
        message_ = Tr("Could not write %1").arg(shown_ + QLatin1Char('/') + inner);
        return false;
    }

    QString archive_path_;
    const files::Folder& staging_;
    QString shown_;
    QStringList links_;
    QString message_;
};

bool Unpacker::Run() {
    Reader reader(archive_read_new());
    archive* a = reader.get();
    if (a) {
        archive_read_support_filter_all(a);
        archive_read_support_format_all(a);
    }
    if (!a || archive_read_open_filename(a, Native(archive_path_).constData(), kBlockSize) !=
                  ARCHIVE_OK) {
        message_ = Tr("Could not open %1").arg(archive_path_);
        return false;
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A warning leaves a complete entry: it concerns things this unpack does not use, such
        // as turning a UTF-8 name into the locale's encoding (the UTF-8 name is read below).
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return Damaged();
        if (!Entry(a, entry))
            return false;
    }
    // A link is checked again once the whole tree stands: a later entry can change where an
    // earlier link leads.
    for (const QString& inner : links_)
        if (!LinkStaysInside(inner))
            return Damaged();
    return true;
}

bool Unpacker::Entry(archive* reader, archive_entry* entry) {
    const QString inner =
        InnerName(Decode(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry)));
    const QList<QByteArray> parts = NameParts(inner);
    if (parts.isEmpty())
        return true;
    if (PassesThroughLink(parts))
        return Damaged();

    QString ignored;
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR)
        return staging_.Make(parts.join('/'), &ignored).valid() || WriteFailed(inner);
    const files::Folder holder = HolderOf(staging_, parts, true);
    if (!holder.valid())
        return WriteFailed(inner);
    const QByteArray& name = parts.last();

    const QString hardlink =
        Decode(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
    if (!hardlink.isEmpty())
        return HardLink(hardlink, holder, name, parts, inner);
    if (type == AE_IFLNK)
        return SymbolicLink(entry, holder, name, inner);
    if (type == AE_IFREG)
        return RegularFile(reader, entry, holder, name, inner);
    return true;  // devices, FIFOs and sockets have no place in a toolchain
}

// Clears the way for a new file or link at name (an earlier entry may have left one there;
// a link on the way was refused before). A folder stays; creating over it then fails and says
// so.
bool MakeRoom(const files::Folder& holder, const QByteArray& name) {
    files::Kind kind = files::Kind::kMissing;
    QString ignored;
    if (!files::Look(holder, name, &kind, &ignored))
        return false;
    return kind == files::Kind::kFolder || files::RemoveEntry(holder, name, &ignored);
}

bool Unpacker::RegularFile(archive* reader, archive_entry* entry, const files::Folder& holder,
                           const QByteArray& name, const QString& inner) {
    if (!MakeRoom(holder, name))
        return WriteFailed(inner);
    // A new file only: O_EXCL never follows a link that might stand at the name.
    const int fd = ::openat(holder.fd(), name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    QFile out;
    if (fd < 0)
        return WriteFailed(inner);
    if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return WriteFailed(inner);
    }

    qint64 end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        // Only the end of the entry ends the file: anything else is a broken archive.
        if (status != ARCHIVE_OK)
            return Damaged();
        if (offset != end && !out.seek(offset))  // a hole in a sparse entry
            return WriteFailed(inner);
        if (out.write(static_cast<const char*>(block), qint64(size)) != qint64(size))
            return WriteFailed(inner);
        end = offset + qint64(size);
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > out.size() &&
        !out.resize(archive_entry_size(entry)))  // a hole at the end
        return WriteFailed(inner);

    if (archive_entry_perm(entry) & 0111) {
        struct stat st {};
        if (::fstat(out.handle(), &st) != 0 ||
            ::fchmod(out.handle(), (st.st_mode & 07777) | 0111) != 0)
            return WriteFailed(inner);
    }
    out.close();
    if (out.error() != QFileDevice::NoError)
        return WriteFailed(inner);
    return true;
}

bool Unpacker::SymbolicLink(archive_entry* entry, const files::Folder& holder,
                            const QByteArray& name, const QString& inner) {
    const QString to = Decode(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
    if (to.isEmpty() || to.startsWith(QLatin1Char('/')))
        return Damaged();
    // Read as plain text first, the link must not climb above the staging folder.
    QStringList where = FolderParts(inner);
    for (const QString& part : to.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (where.isEmpty())
                return Damaged();
            where.removeLast();
        } else {
            where.append(part);
        }
    }
    if (!MakeRoom(holder, name) ||
        ::symlinkat(Native(to).constData(), holder.fd(), name.constData()) != 0)
        return WriteFailed(inner);
    links_.append(inner);
    return true;
}

bool Unpacker::HardLink(const QString& source, const files::Folder& holder,
                        const QByteArray& name, const QList<QByteArray>& parts,
                        const QString& inner) {
    // The entry names an earlier file of the same archive, under the same top folder.
    const QList<QByteArray> from = NameParts(InnerName(source));
    if (from.isEmpty() || PassesThroughLink(from))
        return Damaged();
    const files::Folder from_holder = HolderOf(staging_, from, false);
    if (!from_holder.valid() || KindAt(staging_, from) != files::Kind::kFile)
        return Damaged();
    if (from == parts)
        return true;
    // linkat without AT_SYMLINK_FOLLOW links the name itself, never what a link there leads to.
    if (!MakeRoom(holder, name) ||
        ::linkat(from_holder.fd(), from.last().constData(), holder.fd(), name.constData(), 0) != 0)
        return WriteFailed(inner);
    return true;
}

// Whether a folder on the way to parts, or the last of them, is a link.
bool Unpacker::PassesThroughLink(const QList<QByteArray>& parts) const {
    for (qsizetype i = 1; i <= parts.size(); ++i) {
        const files::Kind kind = KindAt(staging_, parts.mid(0, i));
        if (kind == files::Kind::kLink)
            return true;
        if (kind != files::Kind::kFolder)
            return false;
    }
    return false;
}

// Follows the link at inner the way the system resolves it, through the other links of the
// tree, and tells whether every step stays inside the staging folder.
bool Unpacker::LinkStaysInside(const QString& inner) const {
    QStringList where = FolderParts(inner);
    QStringList pending = ReadLinkAt(staging_, NameParts(inner)).split(QLatin1Char('/'));
    int steps = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (where.isEmpty())
                return false;
            where.removeLast();
            continue;
        }
        where.append(part);
        const QList<QByteArray> at = NameParts(where.join(QLatin1Char('/')));
        if (KindAt(staging_, at) != files::Kind::kLink)
            continue;
        const QString to = ReadLinkAt(staging_, at);
        if (++steps > kMaxLinkSteps || to.isEmpty() || to.startsWith(QLatin1Char('/')))
            return false;
        where.removeLast();
        pending = to.split(QLatin1Char('/')) + pending;
    }
    return true;
}
// The stamp replaces whatever the archive put at its name.
bool WriteStamp(const files::Folder& staging, const QString& digest) {
    const QByteArray name = QByteArrayLiteral("sha256.txt");
    QString ignored;
    return files::RemoveTree(staging, name, &ignored) &&
           files::WriteFile(staging, name, digest.toLatin1(), &ignored);
}

}  // namespace

bool UnpackCompilerInto(const std::function<files::Folder(QString*)>& parentFolder,
                        const QString& dir, const QString& archive,
                        const QString& expectedSha256, QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;

    // The digest comes first: an archive that is not the expected one makes no folder.
    const std::optional<QString> digest = FileSha256(archive);
    if (!digest) {
        *error = Tr("Could not read %1").arg(archive);
        return false;
    }
    if (*digest != expectedSha256) {
        *error = Tr("%1 is not the expected compiler (its checksum differs). Download it again "
                    "from %2")
                     .arg(QFileInfo(archive).fileName(), CompilerUrl());
        return false;
    }

    // Everything happens in the open parent folder: a link that takes the place of a folder on
    // the way meanwhile leads nowhere. The staging folder is made anew by this call, so what
    // the unpack writes lands only in a folder of its own.
    const QByteArray name = QFile::encodeName(QFileInfo(dir).fileName());
    const QByteArray staging = name + ".new";
    const QString shown = dir + QStringLiteral(".new");
    const files::Folder parent = parentFolder(&ignored);
    files::Folder folder;
    if (parent.valid() && files::RemoveTree(parent, staging, &ignored))
        folder = files::MakeNewFolder(parent, staging, &ignored);
    if (!folder.valid()) {
        *error = Tr("Could not write %1").arg(shown);
        return false;
    }
    auto fail = [&](const QString& message) {
        QString left;
        files::RemoveTree(parent, staging, &left);
        *error = message;
        return false;
    };

    // The entries go in through the staging folder's descriptor, which stays on the folder made
    // above whatever is renamed around it.
    Unpacker unpacker(archive, folder, shown);
    if (!unpacker.Run())
        return fail(unpacker.Message());
    if (!WriteStamp(folder, expectedSha256))
        return fail(Tr("Could not write the compiler's stamp."));
    QString swap_error;
    if (!files::SwapIn(parent, staging, name, name + ".old", &swap_error))
        return fail(Tr("Could not move the compiler into %1").arg(dir));
    return true;
}

bool UnpackCompilerArchive(const QString& archive, const QString& dir,
                           const QString& expectedSha256, QString* error) {
    const auto parent = [&](QString* why) {
        const QString above = QFileInfo(dir).path();
        QDir().mkpath(above);  // an open that fails then says so
        return files::Folder::OpenRoot(QFileInfo(above).canonicalFilePath(), why);
    };
    return UnpackCompilerInto(parent, dir, archive, expectedSha256, error);
}

}  // namespace install
