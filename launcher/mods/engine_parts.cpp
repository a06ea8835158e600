#include "launcher/mods/engine_parts.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/io/read.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/tree/walk.h"
#include "launcher/files/io/write.h"
#include "launcher/mods/file_ops.h"
#include "launcher/mods/names.h"

namespace mods::engine {

namespace {

// A manifest past this size is no manifest of the engine's.
constexpr qint64 kManifestLimit = qint64(64) << 20;

// Files and links to files below root, by their relative paths; links to folders are not
// entered. False with the reason in *error when a folder below could not be read: the files
// visited are then not all there are.
template <typename Visit>
bool WalkFiles(const files::Folder& root, Visit&& visit, QString* error) {
    return files::Walk(
        root,
        [&](const files::WalkEntry& entry) {
            if (entry.kind == files::Kind::kFolder) return true;
            if (entry.kind == files::Kind::kFile ||
                (entry.kind == files::Kind::kLink && LinkToFile(entry.parent, entry.name)))
                visit(NameOfBytes(entry.relative.constData(), entry.relative.size()));
            return false;
        },
        error);
}

// The modification time as the local date and time with milliseconds, the way
// QDateTime::toString(Qt::ISODateWithMs) writes it, without QDateTime's reading of the time
// zone for every call (the caller runs tzset once). Empty for a time it does not cover.
QString LocalIsoTime(const timespec& when) {
    tm local{};
    if (when.tv_sec <= 0 || !::localtime_r(&when.tv_sec, &local)) return {};
    const int year = local.tm_year + 1900;
    if (year < 1000 || year > 9999) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  int(when.tv_nsec / 1000000));
    return QString::fromLatin1(text);
}

// Keys that could lead a restore outside the assets folder are not game files of ours.
bool SafeKey(const QString& key) {
    if (key.isEmpty() || key.startsWith('/') || key.contains('\\')) return false;
    for (const QStringView part : QStringView(key).split('/'))
        if (part.isEmpty() || part == u"." || part == u"..") return false;
    return true;
}

}  // namespace

QString StateDir(const QString& assets) { return assets + "/" + kStateFolder; }

QString Manifest(const QString& assets) { return StateDir(assets) + "/" + kManifestName; }

// A mod's description and the decensor installer's version file, at a mod's top level only.
bool TopLevelNote(const QString& relative) {
    return relative.compare(QLatin1String("mod.txt"), Qt::CaseInsensitive) == 0 ||
           relative.compare(QLatin1String("version.json"), Qt::CaseInsensitive) == 0;
}

// Whether the link at name in parent leads to a regular file. Only its status is looked at;
// nothing is read or changed through it.
bool LinkToFile(const files::Folder& parent, const QByteArray& name) {
    struct stat info;
    return ::fstatat(parent.fd(), name.constData(), &info, 0) == 0 && S_ISREG(info.st_mode);
}

files::Folder OpenModFolder(const QString& path, QString* error) {
    const int fd = ::open(BytesOfName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return files::Folder::Adopt(fd, path);
    const int code = errno;
    if (error) *error = file_ops::ReasonOf(code);
    return {};
}

QStringList Files(const QString& root, QString* error) {
    QStringList files;
    if (error) error->clear();
    const files::Folder folder = OpenModFolder(root, error);
    if (!folder.valid()) return files;
    QString why;
    const bool whole = WalkFiles(
        folder,
        [&](const QString& relative) {
            if (!relative.startsWith(QLatin1String(kStateFolder) + '/') && !TopLevelNote(relative))
                files.append(relative);
        },
        &why);
    if (!whole && error) *error = why;
    return files;
}

QJsonObject StampOf(const QString& mod, const struct stat& status) {
    QString modified = LocalIsoTime(status.st_mtim);
    if (modified.isEmpty())
        modified = QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 +
                                                  status.st_mtim.tv_nsec / 1000000)
                       .toString(Qt::ISODateWithMs);
    return {{"mod", mod}, {"size", qint64(status.st_size)}, {"modified", modified}};
}

// The manifest's text: Qt's JSON writer in its indented form, with every byte-order mark
// written as the escape \ufeff. Qt's JSON reader drops the mark from the start of a string
// given as raw bytes (as its UTF-8 decoder does), and a name that begins with it must come back
// whole; JSON's own escape comes back as the character.
QByteArray ManifestText(const QJsonObject& manifest) {
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented).replace("\xEF\xBB\xBF", "\\ufeff");
}

// The manifest of the open state folder, or an empty object when there is none or it cannot be
// read; *bytes (when given) receives the file's content, and *whole (when given) whether the
// content is a JSON object kept entire (no key dropped). False only when something that is not
// a regular file stands at its name: it is never read through.
bool ReadManifest(const files::Folder& state, QJsonObject* manifest, QByteArray* bytes,
                  bool* whole) {
    *manifest = {};
    if (whole) *whole = false;
    if (!state.valid()) return true;
    QByteArray content;
    QString error;
    bool missing = false;
    if (!files::ReadFile(state, kManifestName, kManifestLimit, &content, &error, &missing)) {
        files::Kind kind = files::Kind::kMissing;
        // A manifest that cannot be read counts as empty; only one that is no file is refused.
        return missing || !files::Look(state, kManifestName, &kind, &error) ||
               kind == files::Kind::kFile || kind == files::Kind::kMissing;
    }
    if (bytes) *bytes = content;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parse);
    *manifest = document.object();
    QStringList unsafe;
    for (auto it = manifest->constBegin(); it != manifest->constEnd(); ++it)
        if (!SafeKey(it.key())) unsafe.append(it.key());
    for (const QString& key : unsafe) manifest->remove(key);
    if (whole)
        *whole = parse.error == QJsonParseError::NoError && document.isObject() && unsafe.isEmpty();
    return true;
}

// The state folder as it stands in the assets folder, or an invalid Folder when nothing stands
// there; false when something else (a link, a file) does.
bool OpenState(const files::Folder& root, files::Folder* state, QString* error) {
    files::Kind kind;
    if (!files::Look(root, kStateFolder, &kind, error)) return false;
    if (kind == files::Kind::kMissing) return true;
    if (kind != files::Kind::kFolder) return false;
    *state = root.Open(kStateFolder, error);
    return state->valid();
}

// Empties the state folder the sync holds and removes its name, but only while the name still
// stands for that folder: a link or another folder put there meanwhile is left alone.
void RemoveStateFolder(const files::Folder& root, const files::Folder& state) {
    QString ignored;  // a state folder that stays is harmless: the next sync finds it empty
    if (!files::Clear(state, &ignored)) return;
    struct stat held, named;
    if (::fstat(state.fd(), &held) != 0 ||
        ::fstatat(root.fd(), kStateFolder, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return;
    files::RemoveEmptyFolder(root, kStateFolder, &ignored);
}

bool HoldsEntries(const files::Folder& folder, QString* error) {
    bool holds = false;
    const bool whole = files::Walk(
        folder,
        [&](const files::WalkEntry& entry) {
            if (entry.kind != files::Kind::kFolder) holds = true;
            return !holds;
        },
        error);
    // A folder that could not be read may hold anything.
    return holds || !whole;
}

// A member whose copy is about to be replaced: it keeps its mod's name, with a stamp that no
// mod file has.
QJsonObject Unconfirmed(const QJsonObject& member) {
    return {{"mod", member.value("mod")}, {"size", -1}, {"modified", QString()}};
}

// Whether anything, a dangling link included, stands at path.
bool Exists(const QString& path) {
    struct stat info;
    return !path.isEmpty() && ::lstat(BytesOfName(path).constData(), &info) == 0;
}

QString NeedsGameText(const QString& assets) {
    return QObject::tr("Mods need the game's extracted files in %1 (default.xbe with its "
                       "folders), not only a disc image.")
        .arg(assets);
}

QString NotOursText(const QString& path, const QString& assets) {
    return path == StateDir(assets)
               ? QObject::tr("%1 is not a folder (a link or a file stands there), and the "
                             "launcher keeps the mods' state there. Nothing was changed: move "
                             "it away, then apply the mods again.")
                     .arg(path)
               : QObject::tr("%1 is a link or a special file inside the mods' state folder. "
                             "Nothing was changed: move it away, then apply the mods again.")
                     .arg(path);
}

// The assets folder or its state cannot be reached: what is applied there is not known, and
// nothing can be put back until it can.
QString UnreachableText(const QString& assets, const QString& reason) {
    return QObject::tr("%1\nThe launcher cannot tell which mods are applied in %2, nor put the "
                       "game's own files back, until it can open that folder and its mods' "
                       "state. Make %2 the game's folder again (with read and write access for "
                       "you), then press Apply now.")
        .arg(reason, assets);
}

}  // namespace mods::engine
