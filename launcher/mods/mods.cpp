#include "launcher/mods/mods.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/copy.h"
#include "launcher/files/entry.h"
#include "launcher/files/folder.h"
#include "launcher/files/read.h"
#include "launcher/files/remove.h"
#include "launcher/files/walk.h"
#include "launcher/files/write.h"
#include "launcher/mods/file_ops.h"
#include "launcher/mods/names.h"
#include "launcher/setup/disc/install_disc.h"

namespace mods {

namespace {

constexpr char kStateFolder[] = ".launcher-mods";
constexpr char kManifestName[] = "manifest.json";
constexpr char kOriginals[] = "original";
// A manifest past this size is no manifest of the engine's.
constexpr qint64 kManifestLimit = qint64(64) << 20;
using file_ops::kPartSuffix;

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

// Files and links to files below root, by their relative paths; links to folders are not
// entered. An unreadable folder contributes no files.
template <typename Visit>
void WalkFiles(const files::Folder& root, Visit&& visit) {
    QString ignored;
    files::Walk(
        root,
        [&](const files::WalkEntry& entry) {
            if (entry.kind == files::Kind::kFolder) return true;
            if (entry.kind == files::Kind::kFile ||
                (entry.kind == files::Kind::kLink && LinkToFile(entry.parent, entry.name)))
                visit(NameOfBytes(entry.relative.constData(), entry.relative.size()));
            return false;
        },
        &ignored);
}

// A mod folder is only read: the one the user put there, a link to a folder included.
files::Folder OpenModFolder(const QString& path) {
    const int fd = ::open(BytesOfName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? files::Folder() : files::Folder::Adopt(fd, path);
}

QStringList Files(const QString& root) {
    QStringList files;
    const files::Folder folder = OpenModFolder(root);
    if (!folder.valid()) return files;
    WalkFiles(folder, [&](const QString& relative) {
        if (!relative.startsWith(QLatin1String(kStateFolder) + '/') && !TopLevelNote(relative))
            files.append(relative);
    });
    return files;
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

QJsonObject Stamp(const QString& mod, const QString& file) {
    struct stat status;
    if (::stat(BytesOfName(file).constData(), &status) == 0) {
        const QString modified = LocalIsoTime(status.st_mtim);
        if (!modified.isEmpty())
            return {{"mod", mod}, {"size", qint64(status.st_size)}, {"modified", modified}};
    }
    const QFileInfo info(file);
    return {{"mod", mod},
            {"size", info.size()},
            {"modified",
             info.fileTime(QFileDevice::FileModificationTime).toString(Qt::ISODateWithMs)}};
}

// The manifest's text: Qt's JSON writer in its indented form, with every byte-order mark
// written as the escape \ufeff. Qt's JSON reader drops the mark from the start of a string
// given as raw bytes (as its UTF-8 decoder does), and a name that begins with it must come back
// whole; JSON's own escape comes back as the character.
QByteArray ManifestText(const QJsonObject& manifest) {
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented).replace("\xEF\xBB\xBF", "\\ufeff");
}

// Keys that could lead a restore outside the assets folder are not game files of ours.
bool SafeKey(const QString& key) {
    if (key.isEmpty() || key.startsWith('/') || key.contains('\\')) return false;
    for (const QStringView part : QStringView(key).split('/'))
        if (part.isEmpty() || part == u"." || part == u"..") return false;
    return true;
}

// The manifest of the open state folder, or an empty object when there is none or it cannot be
// read; *bytes (when given) receives the file's content, and *whole (when given) whether the
// content is a JSON object kept entire (no key dropped). False only when something that is not
// a regular file stands at its name: it is never read through.
bool ReadManifest(const files::Folder& state, QJsonObject* manifest, QByteArray* bytes = nullptr,
                  bool* whole = nullptr) {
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

// Whether anything but folders stands below folder.
bool HoldsEntries(const files::Folder& folder) {
    bool holds = false;
    QString ignored;
    files::Walk(
        folder,
        [&](const files::WalkEntry& entry) {
            if (entry.kind != files::Kind::kFolder) holds = true;
            return !holds;
        },
        &ignored);
    return holds;
}

// A member whose copy is about to be replaced: it keeps its mod's name, with a stamp that no
// mod file has.
QJsonObject Unconfirmed(const QJsonObject& member) {
    return {{"mod", member.value("mod")}, {"size", -1}, {"modified", QString()}};
}

}  // namespace

QList<Mod> List(const QString& mods_folder) {
    QList<Mod> list;
    if (mods_folder.isEmpty()) return list;
    const files::Folder folder = OpenModFolder(mods_folder);
    if (!folder.valid()) return list;
    // Folders and links to folders, as QDir::Dirs lists them; hidden ones are not mods.
    QStringList names;
    QString ignored;
    files::List(
        folder,
        [&](const QByteArray& name, files::Kind kind) {
            struct stat info;
            if (name.startsWith('.')) return;
            if (kind == files::Kind::kFolder ||
                (kind == files::Kind::kLink && ::fstatat(folder.fd(), name.constData(), &info, 0) == 0 &&
                 S_ISDIR(info.st_mode)))
                names.append(NameOfBytes(name.constData(), name.size()));
        },
        &ignored);
    std::sort(names.begin(), names.end());
    const QString base = QDir(mods_folder).absolutePath();
    for (const QString& name : std::as_const(names)) {
        Mod mod;
        mod.name = name;
        mod.path = base + '/' + name;
        QFile text(mod.path + "/mod.txt");
        if (text.open(QIODevice::ReadOnly)) mod.description = QString::fromUtf8(text.readAll()).trimmed();
        mod.files = int(Files(mod.path).size());
        if (mod.files != 0) list.append(mod);
    }
    return list;
}

QStringList Applied(const QString& assets) {
    QStringList names;
    QString error;
    const files::Folder root = files::Folder::OpenRoot(assets, &error);
    if (!root.valid()) return names;
    files::Folder state;
    QJsonObject manifest;
    if (!OpenState(root, &state, &error) || !ReadManifest(state, &manifest)) return names;
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it) {
        const QString name = it.value().toObject().value("mod").toString();
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}

bool Tracked(const QString& assets) {
    QString error;
    const files::Folder root = files::Folder::OpenRoot(assets, &error);
    files::Kind kind = files::Kind::kMissing;
    return root.valid() && files::Look(root, kStateFolder, &kind, &error) &&
           kind != files::Kind::kMissing;
}

SyncResult Sync(const QString& assets, const QList<Mod>& mods,
                const std::function<void(int, int)>& progress) {
    using namespace file_ops;
    SyncResult result;
    const auto refuse = [&] {
        result.ok = false;
        result.error =
            QObject::tr("Mods need the game's extracted files in %1 (default.xbe with its "
                        "folders), not only a disc image.")
                .arg(assets);
        return result;
    };
    // A default.xbe that a mod replaces may stand in the store only, after a sync stopped
    // between its set-aside and its copy: the store is looked at before the game is refused.
    const bool xbe_found = !install::FindXbe(assets).isEmpty();
    if (!xbe_found && !Tracked(assets)) return refuse();
    // Every step below acts through descriptors opened from this one: a folder inside it that
    // is renamed, or swapped for a link, while the sync runs never leads it outside.
    QString error;
    const files::Folder root = files::Folder::OpenRoot(assets, &error);
    if (!root.valid()) {
        result.ok = false;
        result.error = error;
        return result;
    }
    // The state folder is the one the engine made, with only folders and files in it (a stored
    // original may be a link to a file, as the game's file was). Anything else would lead the
    // set-asides, restores and removals somewhere outside: it is reported and left as it is.
    const auto not_ours = [&](const QString& path) {
        result.ok = false;
        result.error =
            path == StateDir(assets)
                ? QObject::tr("%1 is not a folder (a link or a file stands there), and the "
                              "launcher keeps the mods' state there. Nothing was changed: move "
                              "it away, then apply the mods again.")
                      .arg(path)
                : QObject::tr("%1 is a link or a special file inside the mods' state folder. "
                              "Nothing was changed: move it away, then apply the mods again.")
                      .arg(path);
        return result;
    };
    files::Folder state;
    if (!OpenState(root, &state, &error)) return not_ours(StateDir(assets));
    // The stamps' local times follow the time zone as it is now.
    tzset();

    // The game's files by lower-cased path (of two that differ only in case, the later one in
    // the walk), and the originals stored by earlier syncs. Temporary copies left by an
    // interrupted sync are removed once the walk found nothing foreign in the state folder.
    QHash<QString, QString> game;
    QSet<QString> stored;
    QList<QByteArray> game_leftovers, state_leftovers;
    QString foreign;
    const QByteArray original_prefix = QByteArray(kOriginals) + '/';
    files::Walk(
        root,
        [&](const files::WalkEntry& entry) {
            // The state folder is walked on its own, through the descriptor the sync holds.
            if (entry.relative == kStateFolder) return false;
            if (entry.kind == files::Kind::kFolder) return true;
            if (entry.kind != files::Kind::kFile &&
                !(entry.kind == files::Kind::kLink && LinkToFile(entry.parent, entry.name)))
                return false;  // not a game file
            if (entry.name.endsWith(kPartSuffix)) {
                game_leftovers.append(entry.relative);
            } else {
                const QString relative = NameOfBytes(entry.relative.constData(), entry.relative.size());
                if (!TopLevelNote(relative)) game.insert(LowerName(relative), relative);
            }
            return false;
        },
        &error);
    if (state.valid())
        files::Walk(
            state,
            [&](const files::WalkEntry& entry) {
                if (!foreign.isEmpty()) return false;
                if (entry.kind == files::Kind::kFolder) return true;
                const bool original = entry.relative.startsWith(original_prefix);
                if (entry.kind != files::Kind::kFile &&
                    !(original && entry.kind == files::Kind::kLink &&
                      LinkToFile(entry.parent, entry.name))) {
                    foreign = NameOfBytes(entry.relative.constData(), entry.relative.size());
                } else if (entry.name.endsWith(kPartSuffix)) {
                    state_leftovers.append(entry.relative);
                } else if (original) {
                    const QByteArray key = entry.relative.mid(original_prefix.size());
                    stored.insert(NameOfBytes(key.constData(), key.size()));
                } else if (entry.relative != kManifestName) {
                    // Anything else in the state folder is a manifest write that was stopped.
                    state_leftovers.append(entry.relative);
                }
                return false;
            },
            &error);
    if (!foreign.isEmpty()) return not_ours(StateDir(assets) + '/' + foreign);

    Places game_places(root);
    const auto remove_leftovers = [&](Places& places, const QList<QByteArray>& leftovers) {
        for (const QByteArray& relative : leftovers) {
            QString ignored;  // a leftover that stays is looked at again by the next sync
            if (const files::Folder* folder = places.FolderOf(relative, false, &ignored))
                files::RemoveEntry(*folder, NameOf(relative), &ignored);
        }
    };
    remove_leftovers(game_places, game_leftovers);
    {
        Places state_places(state);
        if (state.valid()) remove_leftovers(state_places, state_leftovers);
    }

    QByteArray manifest_read;
    bool manifest_whole = false;
    QJsonObject manifest;
    if (!ReadManifest(state, &manifest, &manifest_read, &manifest_whole))
        return not_ours(Manifest(assets));
    // The store is the truth. A stored original whose file is gone, or that no member records
    // (a sync stopped between a set-aside and its manifest write, whatever stands in its place
    // now), goes back first, whichever mods are enabled; the mods are then worked out over the
    // game's own files, so such a file is set aside and copied again when a mod still wants it.
    const auto is_file = [&](const QString& key) {
        const QByteArray relative = BytesOfName(key);
        QString ignored;
        const files::Folder* folder = game_places.FolderOf(relative, false, &ignored);
        struct stat info;
        return folder && ::fstatat(folder->fd(), NameOf(relative).constData(), &info, 0) == 0 &&
               S_ISREG(info.st_mode);
    };
    QSet<QString> heal;
    for (const QString& key : std::as_const(stored)) {
        const auto in_place = game.constFind(LowerName(key));
        const bool present = in_place != game.constEnd() && (*in_place == key || is_file(key));
        if (present && manifest.contains(key)) continue;
        heal.insert(key);
        manifest.remove(key);
        if (!present) game.insert(LowerName(key), key);
    }

    // What each game file should become; the last mod supplying it wins. Mods only replace
    // existing files.
    struct Want {
        QString mod;
        QString source;
        QJsonObject stamp;
    };
    QMap<QString, Want> wanted;
    for (const Mod& mod : mods)
        for (const QString& file : Files(mod.path)) {
            const auto found = game.constFind(LowerName(file));
            if (found != game.constEnd()) wanted.insert(*found, {mod.name, mod.path + '/' + file, {}});
        }

    QStringList restore(heal.begin(), heal.end());
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it)
        if (!wanted.contains(it.key())) restore.append(it.key());
    // A member without a stored original may have the original itself in place (a restore
    // stopped before its manifest write), so it is applied again, setting that file aside.
    QStringList apply;
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        it->stamp = Stamp(it->mod, it->source);
        if (!stored.contains(it.key()) || heal.contains(it.key()) ||
            manifest.value(it.key()).toObject() != it->stamp)
            apply.append(it.key());
    }

    // The state folder and its originals folder, made by the first set-aside when missing; the
    // sync keeps them open from then on.
    files::Folder originals;
    std::optional<Places> original_places;
    const auto open_originals = [&](bool make, QString* why) -> Places* {
        if (original_places) return &*original_places;
        if (!state.valid()) {
            if (!make) return nullptr;
            state = root.Make(kStateFolder, why);
            if (!state.valid()) return nullptr;
        }
        originals = make ? state.Make(kOriginals, why) : state.Open(kOriginals, why);
        if (!originals.valid()) return nullptr;
        original_places.emplace(originals);
        return &*original_places;
    };
    const auto write_manifest = [&](QString* why) {
        if (!state.valid()) state = root.Make(kStateFolder, why);
        return state.valid() &&
               files::WriteFile(state, kManifestName, ManifestText(manifest), why);
    };

    const int total = int(restore.size() + apply.size());
    int done = 0;
    const auto step = [&] {
        if (progress) progress(++done, total);
    };
    const auto fail = [&](const QString& message) {
        result.ok = false;
        result.error = message;
        QString ignored;  // the failure reported is the step's own
        write_manifest(&ignored);
        return result;
    };
    const auto restore_one = [&](const QString& key) {
        // Only a stored file is moved back; a member without one leaves the file in place.
        if (stored.contains(key)) {
            const QByteArray relative = BytesOfName(key);
            QString why;
            Places* from = open_originals(false, &why);
            const files::Folder* from_folder = from ? from->FolderOf(relative, false, &why) : nullptr;
            const files::Folder* to_folder = game_places.FolderOf(relative, true, &why);
            if (!from_folder || !to_folder ||
                !MoveFile(*from_folder, NameOf(relative), *to_folder, NameOf(relative),
                          files::Replace::kYes, &why))
                return false;
            stored.remove(key);
        }
        manifest.remove(key);
        ++result.restored;
        step();
        return true;
    };
    // The healed files first: a game whose default.xbe stood only in the store is whole again
    // before anything else is changed, and any other game is refused untouched.
    for (const QString& key : restore.first(heal.size()))
        if (!restore_one(key)) return fail(QObject::tr("Could not restore %1").arg(key));
    if (!xbe_found && install::FindXbe(assets).isEmpty()) {
        QString ignored;
        if (!heal.isEmpty()) write_manifest(&ignored);
        return refuse();
    }
    for (const QString& key : restore.sliced(heal.size()))
        if (!restore_one(key)) return fail(QObject::tr("Could not restore %1").arg(key));

    // A copy over an earlier mod copy (its original stored, its member recording that copy)
    // would leave, when stopped before the manifest write, a member whose stamp no longer
    // describes the file in place: a later sync with that mod would find it up to date. Each
    // such member is marked first, in a manifest written before the first copy, so that until
    // the final write records the new stamp no mod file matches it.
    bool marked = false;
    for (const QString& key : std::as_const(apply))
        if (stored.contains(key)) {
            manifest.insert(key, Unconfirmed(manifest.value(key).toObject()));
            marked = true;
        }
    if (marked) {
        manifest_read.clear();  // the file no longer holds what was read
        if (!write_manifest(&error))
            return fail(QObject::tr("Could not write %1").arg(Manifest(assets)));
    }

    QByteArray buffer;
    for (const QString& key : apply) {
        const Want& want = wanted.find(key).value();
        const QByteArray relative = BytesOfName(key), name = NameOf(relative);
        const files::Folder* target = game_places.FolderOf(relative, true, &error);
        if (!target) return fail(QObject::tr("Could not copy %1").arg(want.source));
        // The file in place is the game's own unless an original is stored, which is never
        // overwritten: the set-aside refuses to replace anything.
        const bool set_aside = !stored.contains(key);
        const files::Folder* store = nullptr;
        if (set_aside) {
            Places* places = open_originals(true, &error);
            store = places ? places->FolderOf(relative, true, &error) : nullptr;
            if (!store || !MoveFile(*target, name, *store, name, files::Replace::kNo, &error))
                return fail(QObject::tr("Could not set aside the original %1").arg(key));
            stored.insert(key);
        }
        // Over a file in place the copy is made beside it and renamed over it, so the name
        // always holds a whole file. Once the original is set aside the name is free: the copy
        // is made there at once (a stop halfway leaves a stored original that no member
        // records, which the next sync puts back over the part-written file).
        const QByteArray written = set_aside ? name : name + kPartSuffix;
        const int source = ::open(BytesOfName(want.source).constData(), O_RDONLY | O_CLOEXEC);
        const bool copied = source >= 0 && files::CopyInto(source, *target, written, buffer, &error);
        if (source >= 0) ::close(source);
        if (!copied || (!set_aside && !files::Move(*target, written, *target, name,
                                                    files::Replace::kYes, &error))) {
            QString ignored;
            files::RemoveEntry(*target, written, &ignored);
            // The original set aside for this copy goes back before the failure is reported.
            if (set_aside && MoveFile(*store, name, *target, name, files::Replace::kYes, &ignored))
                stored.remove(key);
            return fail(QObject::tr("Could not copy %1").arg(want.source));
        }
        manifest.insert(key, want.stamp);
        ++result.applied;
        step();
    }

    // A manifest that holds what it held is not written again: an unchanged set of mods then
    // costs no write and no flush to disc. Nothing was restored or applied and the file was
    // read whole, or it would come out byte for byte as it stands.
    const bool same = !manifest_read.isEmpty() &&
                      ((total == 0 && manifest_whole) ||
                       ManifestText(manifest) == manifest_read);
    if (!same && !write_manifest(&error))
        return fail(QObject::tr("Could not write %1").arg(Manifest(assets)));
    result.changed = total > 0;
    // The state folder goes with the last member, but never with an original still in it.
    if (manifest.isEmpty() && state.valid()) {
        const Places* places = open_originals(false, &error);
        if (!places || !HoldsEntries(places->base())) RemoveStateFolder(root, state);
    }
    return result;
}

bool ClearCache(const QString& folder) {
    if (folder.isEmpty()) return true;
    QString error;
    const files::Folder root = files::Folder::OpenRoot(folder, &error);
    // A folder that does not exist is empty; one that cannot be opened (a link stands there,
    // whose folder is not the launcher's to empty) is not.
    if (!root.valid()) return !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink();
    return files::Clear(root, &error);
}

}  // namespace mods
