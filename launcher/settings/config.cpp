#include "launcher/settings/config.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/io/write.h"
#include "launcher/settings/config_print.h"

namespace {

// The low 32 bits as a signed number: an integer outside the int range wraps, it is not
// clamped.
int Low32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString BackupPath(const QString& path) {
    return path + QStringLiteral(".bak");
}

// Opens an atomic save file without Qt's write buffer: a buffered save file reports a commit
// as done even when flushing its buffer fell short (a full disk), leaving a cut-off file.
bool OpenUnbuffered(QSaveFile& file) {
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// Writes all bytes, going on after a short write so that the failing call sets the error.
bool WriteAll(QSaveFile& file, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Where a save lands: the file itself, or for a link (settings kept with the user's other
// files, say) the end of its chain of links, also when nothing stands there yet.
QString SavedPath(const QString& path) {
    constexpr int kMostLinks = 40;  // the kernel's own limit on a chain of links
    QFileInfo info(path);
    for (int i = 0; i < kMostLinks && info.isSymLink(); ++i) info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

// A link is saved through only into a folder that exists: making folders at the end of a
// link (a typing error in it, an unplugged disc) would scatter settings where no one looks.
bool LinkTargetFolderExists(const QString& path, QString* error) {
    if (!QFileInfo(path).isSymLink()) return true;
    const QString target = SavedPath(path);
    if (QFileInfo(QFileInfo(target).absolutePath()).isDir()) return true;
    SetError(error, QStringLiteral("it is a link to %1, whose folder does not exist")
                        .arg(QDir::toNativeSeparators(target)));
    return false;
}

// Writes the copy of the user's file beside it through the folder's descriptor. A link at the
// copy's name is removed as a link (through the same descriptor) and the copy takes its place.
bool WriteCopy(const QString& folder_path, const QByteArray& name, const QByteArray& bytes,
               QString* error) {
    // The folder is where the user keeps settings.toml; links on the way to it are the user's.
    const files::Folder folder =
        files::Folder::OpenRoot(QFileInfo(folder_path).canonicalFilePath(), error);
    if (!folder.valid()) return false;
    files::Kind kind = files::Kind::kMissing;
    if (!files::Look(folder, name, &kind, error)) return false;
    if (kind == files::Kind::kLink && !files::RemoveEntry(folder, name, error)) return false;
    return files::WriteFile(folder, name, bytes, error);
}

}  // namespace

bool Config::Load(const QString& path, QString* error) {
    path_ = path;
    root_ = toml::table{};
    keep_copy_ = false;
    replaceable_ = true;
    unreadable_ = false;
    const QFileInfo info(path);
    if (!info.exists()) return true;
    // A folder (or a device) in the file's place: the TOML reader would take some file systems'
    // folders for an empty file and show defaults without a word. A save replaces a device's
    // entry, but never a folder.
    if (!info.isFile()) {
        replaceable_ = !info.isDir();
        SetError(error, QStringLiteral("%1 is a folder or a device, not a file")
                            .arg(QDir::toNativeSeparators(info.absoluteFilePath())));
        return false;
    }

    // The bytes are read here rather than by the TOML reader, so that a file that cannot be read
    // is told apart from one that does not parse: no copy of it can be kept, so no save may
    // replace it.
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        unreadable_ = true;
        keep_copy_ = true;
        SetError(error, file.errorString());
        return false;
    }

    QString description;
    try {
        root_ = toml::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                            path.toStdString());
        return true;
    } catch (const toml::parse_error& e) {
        description = QString::fromUtf8(e.description().data(),
                                         static_cast<qsizetype>(e.description().size()));
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    }
    root_ = toml::table{};
    // The next save replaces the file with the shown defaults; keep what the user had.
    keep_copy_ = true;
    SetError(error, QStringLiteral("%1; a copy is kept as %2 before it is replaced")
                        .arg(description, QFileInfo(BackupPath(path)).fileName()));
    return false;
}

bool Config::KeepUnreadableCopy(QString* error) const {
    QFile old(path_);
    if (!old.exists()) {
        keep_copy_ = false;
        return true;
    }
    QByteArray bytes;
    if (old.open(QIODevice::ReadOnly)) bytes = old.readAll();
    if (!old.isOpen() || old.error() != QFileDevice::NoError) {
        SetError(error, QStringLiteral("the file cannot be read (%1), so no copy of it can be kept "
                                       "and it is not replaced; saving is refused until it can "
                                       "be read or is moved out of the way")
                            .arg(old.errorString()));
        return false;
    }

    // The copy is written beside the file through its folder's descriptor and renamed over its
    // name: a link standing at that name is replaced, never written through, since its target
    // may be any file of the user's.
    const QString backup = BackupPath(path_);
    QString why;
    if (!WriteCopy(QFileInfo(path_).absolutePath(), QFile::encodeName(QFileInfo(backup).fileName()),
                   bytes, &why)) {
        SetError(error, QStringLiteral("the file was not replaced, because its copy could not be "
                                       "made: %1 (while keeping a copy as %2)")
                            .arg(why, backup));
        return false;
    }
    keep_copy_ = false;
    return true;
}

bool Config::Save(QString* error) const {
    // The file's own folder is made when missing (a link's folder exists); its target's never is.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (!LinkTargetFolderExists(path_, error)) return false;

    const std::optional<std::string> printed = config_print::Print(root_);
    if (!printed) {
        SetError(error, QStringLiteral("a key in the settings cannot be written as TOML"));
        return false;
    }
    const std::string& text = *printed;

    // The copy was promised when the file failed to load: without it the file is not replaced.
    // It is wanted until it exists or the file it would keep is gone, so a save that fails here
    // (the file cannot be read, a full disc) leaves the user's file for the next try.
    if (keep_copy_ && !KeepUnreadableCopy(error)) return false;

    QSaveFile file(path_);
    if (!OpenUnbuffered(file)) {
        SetError(error, file.errorString());
        return false;
    }
    if (!WriteAll(file, text.data(), static_cast<qint64>(text.size()))) {
        SetError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        SetError(error, file.errorString());
        return false;
    }
    keep_copy_ = false;
    return true;
}

const toml::node* Config::At(const QString& path) const {
    if (root_.empty()) return nullptr;
    return toml::at_path(root_, path.toStdString()).node();
}

bool Config::Has(const QString& path) const {
    return At(path) != nullptr;
}

bool Config::Bool(const QString& path, bool fallback) const {
    const toml::node* node = At(path);
    if (!node) return fallback;
    if (const auto* b = node->as_boolean()) return b->get();
    if (const auto* i = node->as_integer()) return i->get() != 0;
    return fallback;
}

int Config::Int(const QString& path, int fallback) const {
    const toml::node* node = At(path);
    if (!node) return fallback;
    if (const auto* i = node->as_integer()) return Low32(i->get());
    if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
    if (const auto* f = node->as_floating_point()) {
        const double d = f->get();
        // Only a whole number that fits 64 bits converts; anything else (2.5, 1e300, NaN,
        // infinity) would be undefined behaviour in the cast, so it takes the fallback.
        constexpr double kTwo63 = 9223372036854775808.0;
        if (!std::isfinite(d) || d < -kTwo63 || d >= kTwo63) return fallback;
        const auto whole = static_cast<int64_t>(d);
        if (static_cast<double>(whole) != d) return fallback;
        return Low32(whole);
    }
    return fallback;
}

QString Config::Str(const QString& path, const QString& fallback) const {
    const toml::node* node = At(path);
    if (const auto* s = node ? node->as_string() : nullptr) return QString::fromStdString(s->get());
    return fallback;
}

QStringList Config::Keys(const QString& path, bool* exists) const {
    const toml::node* node = At(path);
    if (exists) *exists = node != nullptr;
    QStringList names;
    if (!node) return names;
    if (const auto* array = node->as_array()) {
        for (const toml::node& element : *array) {
            if (const auto* s = element.as_string()) names << QString::fromStdString(s->get());
        }
    } else if (const auto* s = node->as_string()) {
        const QString name = QString::fromStdString(s->get());
        if (name.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) names << name;
    }
    return names;
}

toml::table* Config::Parent(const QString& path, std::string* key) {
    const QStringList segments = path.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    toml::table* table = &root_;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const std::string name = segments[i].toStdString();
        if (auto* child = table->get_as<toml::table>(name)) {
            table = child;
        } else {
            // Missing, or a value in the way: a table takes its place.
            auto [it, inserted] = table->insert_or_assign(name, toml::table{});
            table = it->second.as_table();
        }
    }
    if (key) *key = segments.last().toStdString();
    return table;
}

void Config::SetBool(const QString& path, bool value) {
    std::string key;
    Parent(path, &key)->insert_or_assign(key, value);
}

void Config::SetInt(const QString& path, int value) {
    std::string key;
    Parent(path, &key)->insert_or_assign(key, static_cast<int64_t>(value));
}

void Config::SetStr(const QString& path, const QString& value) {
    std::string key;
    Parent(path, &key)->insert_or_assign(key, value.toStdString());
}

void Config::SetKeys(const QString& path, const QStringList& names) {
    std::string key;
    toml::table* table = Parent(path, &key);
    if (names.isEmpty()) {
        table->insert_or_assign(key, std::string("none"));
    } else if (names.size() == 1) {
        table->insert_or_assign(key, names.first().toStdString());
    } else {
        toml::array array;
        for (const QString& name : names) array.push_back(name.toStdString());
        table->insert_or_assign(key, std::move(array));
    }
}
