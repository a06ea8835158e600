#include "launcher/setup/compiler_unpack.h"

#include "launcher/setup/install_compiler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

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

enum class Kind { Missing, Directory, Link, File, Special };

// What is at path, without following a link there.
Kind KindOf(const QString& path) {
    struct stat st {};
    if (::lstat(Native(path).constData(), &st) != 0)
        return Kind::Missing;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    return Kind::Special;
}

QString ReadLink(const QString& path) {
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(Native(path).constData(), target.data(), target.size());
    if (n < 0 || n >= target.size())
        return {};
    target.truncate(n);
    return QFile::decodeName(target);
}

// Removes a file, a link (never what it points to) or a folder with everything in it.
bool RemovePath(const QString& path) {
    switch (KindOf(path)) {
    case Kind::Missing:
        return true;
    case Kind::Directory:
        return QDir(path).removeRecursively();
    default:
        return ::unlink(Native(path).constData()) == 0;
    }
}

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

// Builds the staging folder from the archive's entries. Entries only ever land in real
// folders of the staging tree: nothing is written through a link an earlier entry made, and
// links must lead somewhere inside the tree.
class Unpacker {
public:
    Unpacker(const QString& archivePath, const QString& staging)
        : archive_path_(archivePath), root_(staging) {}

    // Unpacks every entry; on failure Message() says why.
    bool Run();
    const QString& Message() const { return message_; }

private:
    bool Entry(archive* reader, archive_entry* entry);
    bool Folder(const QString& target);
    bool RegularFile(archive* reader, archive_entry* entry, const QString& target);
    bool SymbolicLink(archive_entry* entry, const QString& inner, const QString& target);
    bool HardLink(const QString& source, const QString& target);
    bool PassesThroughLink(const QString& inner) const;
    bool LinkStaysInside(const QString& inner) const;
    bool MakeRoom(const QString& target);

    bool Damaged() {
        message_ = Tr("%1 is damaged.").arg(archive_path_);
        return false;
    }
    bool WriteFailed(const QString& target) {
        message_ = Tr("Could not write %1").arg(target);
        return false;
    }

    QString archive_path_;
    QString root_;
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
    if (inner.isEmpty())
        return true;
    if (PassesThroughLink(inner))
        return Damaged();
    const QString target = root_ + QLatin1Char('/') + inner;

    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR)
        return Folder(target);
    if (!Folder(QFileInfo(target).path()))
        return WriteFailed(target);

    const QString hardlink =
        Decode(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
    if (!hardlink.isEmpty())
        return HardLink(hardlink, target);
    if (type == AE_IFLNK)
        return SymbolicLink(entry, inner, target);
    if (type == AE_IFREG)
        return RegularFile(reader, entry, target);
    return true;  // devices, FIFOs and sockets have no place in a toolchain
}

bool Unpacker::Folder(const QString& target) {
    if (QDir().mkpath(target))
        return true;
    return WriteFailed(target);
}

// Clears the way for a new file or link at target (an earlier entry may have left one there;
// a link there was refused before).
bool Unpacker::MakeRoom(const QString& target) {
    const Kind kind = KindOf(target);
    if (kind == Kind::Missing || kind == Kind::Directory)
        return true;  // a folder stays; creating over it then fails and says so
    return ::unlink(Native(target).constData()) == 0;
}

bool Unpacker::RegularFile(archive* reader, archive_entry* entry, const QString& target) {
    QFile out(target);
    // A new file only: O_EXCL never follows a link that might stand at target.
    if (!MakeRoom(target) ||
        !out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return WriteFailed(target);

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
            return WriteFailed(target);
        if (out.write(static_cast<const char*>(block), qint64(size)) != qint64(size))
            return WriteFailed(target);
        end = offset + qint64(size);
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > out.size() &&
        !out.resize(archive_entry_size(entry)))  // a hole at the end
        return WriteFailed(target);

    if (archive_entry_perm(entry) & 0111) {
        struct stat st {};
        if (::fstat(out.handle(), &st) != 0 ||
            ::fchmod(out.handle(), (st.st_mode & 07777) | 0111) != 0)
            return WriteFailed(target);
    }
    out.close();
    if (out.error() != QFileDevice::NoError)
        return WriteFailed(target);
    return true;
}

bool Unpacker::SymbolicLink(archive_entry* entry, const QString& inner, const QString& target) {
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
    if (!MakeRoom(target) || ::symlink(Native(to).constData(), Native(target).constData()) != 0)
        return WriteFailed(target);
    links_.append(inner);
    return true;
}

bool Unpacker::HardLink(const QString& name, const QString& target) {
    // The entry names an earlier file of the same archive, under the same top folder.
    const QString inner = InnerName(name);
    if (inner.isEmpty() || PassesThroughLink(inner))
        return Damaged();
    const QString source = root_ + QLatin1Char('/') + inner;
    if (KindOf(source) != Kind::File)
        return Damaged();
    if (source == target)
        return true;
    if (!MakeRoom(target) || ::link(Native(source).constData(), Native(target).constData()) != 0)
        return WriteFailed(target);
    return true;
}

// Whether a folder on the way to inner, or inner itself, is a link.
bool Unpacker::PassesThroughLink(const QString& inner) const {
    QString path = root_;
    for (const QString& part : inner.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const Kind kind = KindOf(path);
        if (kind == Kind::Link)
            return true;
        if (kind == Kind::Missing)
            return false;
    }
    return false;
}

// Follows the link at inner the way the system resolves it, through the other links of the
// tree, and tells whether every step stays inside the staging folder.
bool Unpacker::LinkStaysInside(const QString& inner) const {
    QStringList where = FolderParts(inner);
    QStringList pending = ReadLink(root_ + QLatin1Char('/') + inner).split(QLatin1Char('/'));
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
        const QString path = root_ + QLatin1Char('/') + where.join(QLatin1Char('/'));
        if (KindOf(path) != Kind::Link)
            continue;
        const QString to = ReadLink(path);
        if (++steps > kMaxLinkSteps || to.isEmpty() || to.startsWith(QLatin1Char('/')))
            return false;
        where.removeLast();
        pending = to.split(QLatin1Char('/')) + pending;
    }
    return true;
}

bool WriteStamp(const QString& staging, const QString& digest) {
    const QString path = staging + QStringLiteral("/sha256.txt");
    // The archive may have put something of its own there; the stamp replaces it.
    if (!RemovePath(path))
        return false;
    QFile stamp(path);
    if (!stamp.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray text = digest.toLatin1();
    if (stamp.write(text) != text.size() || !stamp.flush())
        return false;
    stamp.close();
    return stamp.error() == QFileDevice::NoError;
}

int Rename(const QString& from, const QString& to) {
    return ::rename(Native(from).constData(), Native(to).constData());
}

// Puts staging in place of dir: the old folder moves aside first and is deleted only once the
// new one stands, so a failure at any point leaves a usable compiler folder.
bool SwapInto(const QString& staging, const QString& dir) {
    const QString aside = dir + QStringLiteral(".old");
    if (!RemovePath(aside))
        return false;
    const bool hadOld = KindOf(dir) != Kind::Missing;
    if (hadOld && Rename(dir, aside) != 0)
        return false;
    if (Rename(staging, dir) != 0) {
        if (hadOld)
            Rename(aside, dir);
        return false;
    }
    if (hadOld)
        RemovePath(aside);
    return true;
}

}  // namespace

bool UnpackCompilerArchive(const QString& archive, const QString& dir,
                           const QString& expectedSha256, QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;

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

    const QString staging = dir + QStringLiteral(".new");
    if (!RemovePath(staging) || !QDir().mkpath(staging)) {
        *error = Tr("Could not write %1").arg(staging);
        return false;
    }
    auto fail = [&](const QString& message) {
        RemovePath(staging);
        *error = message;
        return false;
    };

    Unpacker unpacker(archive, staging);
    if (!unpacker.Run())
        return fail(unpacker.Message());
    if (!WriteStamp(staging, expectedSha256))
        return fail(Tr("Could not write the compiler's stamp."));
    if (!SwapInto(staging, dir))
        return fail(Tr("Could not move the compiler into %1").arg(dir));
    return true;
}

}  // namespace install
