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
#include <QSaveFile>
#include <QSet>

#include <cstdio>
#include <ctime>

#include <sys/stat.h>

#include "launcher/mods/file_ops.h"
#include "launcher/mods/names.h"
#include "launcher/mods/walk.h"
#include "launcher/setup/disc/install_disc.h"

namespace mods {

namespace {

constexpr char kStateFolder[] = ".launcher-mods";
using file_ops::kPartSuffix;

QString StateDir(const QString& assets) { return assets + "/" + kStateFolder; }

QString Manifest(const QString& assets) { return StateDir(assets) + "/manifest.json"; }

QString Original(const QString& assets, const QString& relative) {
    return StateDir(assets) + "/original/" + relative;
}

bool InStateFolder(const QString& relative) {
    return relative.startsWith(QLatin1String(kStateFolder) + '/');
}

// A mod's description and the decensor installer's version file, at a mod's top level only.
bool TopLevelNote(const QString& relative) {
    return relative.compare(QLatin1String("mod.txt"), Qt::CaseInsensitive) == 0 ||
           relative.compare(QLatin1String("version.json"), Qt::CaseInsensitive) == 0;
}

QStringList Files(const QString& root) {
    QStringList files;
    Walk(root, [&](const QString& relative, Entry entry) {
        if (entry != Entry::kOther && !InStateFolder(relative) && !TopLevelNote(relative))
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

// Keys that could lead a restore outside the assets folder are not game files of ours.
bool SafeKey(const QString& key) {
    if (key.isEmpty() || key.startsWith('/') || key.contains('\\')) return false;
    for (const QStringView part : QStringView(key).split('/'))
        if (part == u"." || part == u"..") return false;
    return true;
}

// The manifest, or an empty object; *bytes (when given) receives the file's content, and
// *whole (when given) whether the content is a JSON object kept entire (no key dropped).
QJsonObject ReadManifest(const QString& assets, QByteArray* bytes = nullptr,
                         bool* whole = nullptr) {
    if (whole) *whole = false;
    QFile file(Manifest(assets));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray content = file.readAll();
    if (bytes) *bytes = content;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    QJsonObject manifest = document.object();
    QStringList unsafe;
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it)
        if (!SafeKey(it.key())) unsafe.append(it.key());
    for (const QString& key : unsafe) manifest.remove(key);
    if (whole)
        *whole = error.error == QJsonParseError::NoError && document.isObject() && unsafe.isEmpty();
    return manifest;
}

bool WriteManifest(const QString& assets, const QJsonObject& manifest) {
    QDir().mkpath(StateDir(assets));
    QSaveFile file(Manifest(assets));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(manifest).toJson(QJsonDocument::Indented));
    return file.commit();
}

// A member whose copy is about to be replaced: it keeps its mod's name, with a stamp that no
// mod file has.
QJsonObject Unconfirmed(const QJsonObject& member) {
    return {{"mod", member.value("mod")}, {"size", -1}, {"modified", QString()}};
}

bool HoldsFiles(const QString& folder) {
    bool holds = false;
    Walk(folder, [&](const QString&, Entry) { holds = true; });
    return holds;
}

}  // namespace

QList<Mod> List(const QString& mods_folder) {
    QList<Mod> list;
    if (mods_folder.isEmpty()) return list;
    const QFileInfoList folders =
        QDir(mods_folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& folder : folders) {
        Mod mod;
        mod.name = folder.fileName();
        mod.path = folder.absoluteFilePath();
        QFile text(mod.path + "/mod.txt");
        if (text.open(QIODevice::ReadOnly)) mod.description = QString::fromUtf8(text.readAll()).trimmed();
        mod.files = int(Files(mod.path).size());
        if (mod.files != 0) list.append(mod);
    }
    return list;
}

QStringList Applied(const QString& assets) {
    QStringList names;
    const QJsonObject manifest = ReadManifest(assets);
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it) {
        const QString name = it.value().toObject().value("mod").toString();
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}

bool Tracked(const QString& assets) {
    bool folder = false;
    return !assets.isEmpty() && file_ops::Stands(StateDir(assets), &folder);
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
    bool state_is_folder = false;
    if (Stands(StateDir(assets), &state_is_folder) && !state_is_folder)
        return not_ours(StateDir(assets));
    // The stamps' local times follow the time zone as it is now.
    tzset();

    // The game's files by lower-cased path (of two that differ only in case, the later one in
    // the walk), and the originals stored by earlier syncs. Temporary copies left by an
    // interrupted sync are removed once the walk found nothing foreign in the state folder.
    QHash<QString, QString> game;
    QSet<QString> stored;
    QStringList leftovers;
    QString foreign;
    const QString original_prefix = QLatin1String(kStateFolder) + "/original/";
    const QString manifest_relative = QLatin1String(kStateFolder) + "/manifest.json";
    Walk(assets, [&](const QString& relative, Entry entry) {
        const bool in_state = InStateFolder(relative);
        if (in_state && entry != Entry::kFile &&
            !(entry == Entry::kLinkToFile && relative.startsWith(original_prefix))) {
            if (foreign.isEmpty()) foreign = relative;
        } else if (entry == Entry::kOther) {
            // Not a game file.
        } else if (relative.endsWith(QLatin1String(kPartSuffix))) {
            leftovers.append(relative);
        } else if (relative.startsWith(original_prefix)) {
            stored.insert(relative.mid(original_prefix.size()));
        } else if (in_state) {
            // Anything else in the state folder is a manifest write that was stopped.
            if (relative != manifest_relative) leftovers.append(relative);
        } else if (!TopLevelNote(relative)) {
            game.insert(LowerName(relative), relative);
        }
    });
    if (!foreign.isEmpty()) return not_ours(assets + '/' + foreign);
    for (const QString& relative : std::as_const(leftovers)) RemoveFile(assets + '/' + relative);

    QByteArray manifest_read;
    bool manifest_whole = false;
    QJsonObject manifest = ReadManifest(assets, &manifest_read, &manifest_whole);
    // The store is the truth. A stored original whose file is gone, or that no member records
    // (a sync stopped between a set-aside and its manifest write, whatever stands in its place
    // now), goes back first, whichever mods are enabled; the mods are then worked out over the
    // game's own files, so such a file is set aside and copied again when a mod still wants it.
    QSet<QString> heal;
    for (const QString& key : std::as_const(stored)) {
        const auto in_place = game.constFind(LowerName(key));
        const bool present = in_place != game.constEnd() &&
                             (*in_place == key || IsFile(assets + '/' + key));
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

    const int total = int(restore.size() + apply.size());
    int done = 0;
    const auto step = [&] {
        if (progress) progress(++done, total);
    };
    const auto fail = [&](const QString& message) {
        result.ok = false;
        result.error = message;
        WriteManifest(assets, manifest);
        return result;
    };
    const auto restore_one = [&](const QString& key) {
        // Only a stored file is moved back; a member without one leaves the file in place.
        if (stored.contains(key)) {
            if (!MoveFile(Original(assets, key), assets + '/' + key)) return false;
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
        if (!heal.isEmpty()) WriteManifest(assets, manifest);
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
        if (!WriteManifest(assets, manifest))
            return fail(QObject::tr("Could not write %1").arg(Manifest(assets)));
    }

    QByteArray buffer;
    QSet<QString> folders;
    for (const QString& key : apply) {
        const Want& want = wanted.find(key).value();
        const QString target = assets + '/' + key;
        // The file in place is the game's own unless an original is stored, which is never
        // overwritten.
        const bool set_aside = !stored.contains(key);
        if (set_aside) {
            if (!MoveFile(target, Original(assets, key)))
                return fail(QObject::tr("Could not set aside the original %1").arg(key));
            stored.insert(key);
        }
        const QString folder = FolderOf(target);
        if (!folders.contains(folder)) {
            MakeFolders(folder);
            folders.insert(folder);
        }
        // Over a file in place the copy is made beside it and renamed over it, so the name
        // always holds a whole file. Once the original is set aside the name is free: the copy
        // is made there at once (a stop halfway leaves a stored original that no member
        // records, which the next sync puts back over the part-written file).
        const QString written = set_aside ? target : target + kPartSuffix;
        if (!CopyInto(want.source, written, buffer) || (!set_aside && !Rename(written, target))) {
            RemoveFile(written);
            // The original set aside for this copy goes back before the failure is reported.
            if (set_aside && MoveFile(Original(assets, key), target)) stored.remove(key);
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
                       QJsonDocument(manifest).toJson(QJsonDocument::Indented) == manifest_read);
    if (!same && !WriteManifest(assets, manifest))
        return fail(QObject::tr("Could not write %1").arg(Manifest(assets)));
    result.changed = total > 0;
    // The state folder goes with the last member, but never with an original still in it.
    if (manifest.isEmpty() && !HoldsFiles(StateDir(assets) + "/original"))
        RemoveTree(StateDir(assets));
    return result;
}

bool ClearCache(const QString& folder) {
    if (!QFileInfo::exists(folder)) return true;
    bool ok = true;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            ok = QDir(entry.filePath()).removeRecursively() && ok;
        else
            ok = QFile::remove(entry.filePath()) && ok;
    }
    return ok;
}

}  // namespace mods
