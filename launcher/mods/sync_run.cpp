#include "launcher/mods/sync_run.h"

#include <QObject>

#include <algorithm>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/io/copy.h"
#include "launcher/files/open/entry.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/tree/walk.h"
#include "launcher/files/io/write.h"
#include "launcher/game/xbe_file.h"
#include "launcher/mods/engine_parts.h"
#include "launcher/mods/names.h"

namespace mods {

using namespace engine;
using namespace file_ops;

SyncRun::SyncRun(const HeldAssets& held, const std::function<void(int, int)>& progress)
    : assets_(held.path()), root_(held.root()), progress_(progress) {}

SyncResult SyncRun::Run(const QList<Mod>& mods) {
    if (!CheckGame() || !ReadFiles() || !ReadManifestAndHeal() || !WorkOutWanted(mods))
        return result_;
    ListRestores();
    ListApplies();
    total_ = int(restore_.size() + apply_.size());
    if (!RestoreHealed() || !CheckGameAfterHealing() || !RestoreRest() || !MarkReplacedCopies() ||
        !Apply() || !WriteFinalManifest() || !RemoveStateWhenEmpty())
        return result_;
    result_.changed = total_ > 0;
    return result_;
}

// The game is there, and the state folder is the engine's own. A default.xbe that a mod
// replaces may stand in the store only, after a sync stopped between its set-aside and its
// copy: the store is looked at before the game is refused.
bool SyncRun::CheckGame() {
    xbe_found_ = game::HasXbe(root_);
    files::Kind state_kind = files::Kind::kMissing;
    if (!files::Look(root_, kStateFolder, &state_kind, &error_))
        return Report(UnreachableText(assets_, error_));
    if (!xbe_found_ && state_kind == files::Kind::kMissing) return Refuse();
    // The state folder holds only folders and files (a stored original may be a link to a
    // file, as the game's file was). Anything else would lead the set-asides, restores and
    // removals somewhere outside: it is reported and left as it is.
    if (!OpenState(root_, &state_, &error_)) return NotOurs(StateDir(assets_));
    // The stamps' local times follow the time zone as it is now.
    tzset();
    return true;
}

// The game's files, the originals stored by earlier syncs, and the temporary copies left by an
// interrupted sync, which are removed once the walk found nothing foreign in the state folder.
bool SyncRun::ReadFiles() {
    // A folder of the game's that cannot be read would hide the files it holds: the sync would
    // take them for no game files at all.
    const bool game_read = files::Walk(
        root_,
        [&](const files::WalkEntry& entry) {
            // The state folder is walked on its own, through the descriptor the sync holds; the
            // name earlier versions locked is the engine's too.
            if (entry.relative == kStateFolder || entry.relative == kLockName) return false;
            if (entry.kind == files::Kind::kFolder) return true;
            if (entry.kind != files::Kind::kFile &&
                !(entry.kind == files::Kind::kLink && LinkToFile(entry.parent, entry.name)))
                return false;  // not a game file
            if (entry.name.endsWith(kPartSuffix)) {
                game_leftovers_.append(entry.relative);
            } else {
                const QString relative = NameOfBytes(entry.relative.constData(), entry.relative.size());
                if (!TopLevelNote(relative)) game_.insert(LowerName(relative), relative);
            }
            return false;
        },
        &error_);
    if (!game_read) return Report(error_);
    QString foreign;
    const QByteArray original_prefix = QByteArray(kOriginals) + '/';
    if (state_.valid() &&
        !files::Walk(
            state_,
            [&](const files::WalkEntry& entry) {
                if (!foreign.isEmpty()) return false;
                if (entry.kind == files::Kind::kFolder) return true;
                const bool original = entry.relative.startsWith(original_prefix);
                if (entry.kind != files::Kind::kFile &&
                    !(original && entry.kind == files::Kind::kLink &&
                      LinkToFile(entry.parent, entry.name))) {
                    foreign = NameOfBytes(entry.relative.constData(), entry.relative.size());
                } else if (entry.name.endsWith(kPartSuffix)) {
                    state_leftovers_.append(entry.relative);
                } else if (original) {
                    const QByteArray key = entry.relative.mid(original_prefix.size());
                    stored_.insert(NameOfBytes(key.constData(), key.size()));
                } else if (entry.relative != kManifestName) {
                    // Anything else in the state folder is a manifest write that was stopped.
                    state_leftovers_.append(entry.relative);
                }
                return false;
            },
            &error_))
        return Report(error_);
    if (!foreign.isEmpty()) return NotOurs(StateDir(assets_) + '/' + foreign);

    game_places_.emplace(root_);
    const auto remove_leftovers = [&](Places& places, const QList<QByteArray>& leftovers) {
        for (const QByteArray& relative : leftovers) {
            QString ignored;  // a leftover that stays is looked at again by the next sync
            if (const files::Folder* folder = places.FolderOf(relative, false, &ignored))
                files::RemoveEntry(*folder, NameOf(relative), &ignored);
        }
    };
    remove_leftovers(*game_places_, game_leftovers_);
    if (state_.valid()) {
        Places state_places(state_);
        remove_leftovers(state_places, state_leftovers_);
    }
    return true;
}

// The manifest. The store is the truth: a stored original whose file is gone, or that no member
// records (a sync stopped between a set-aside and its manifest write, whatever stands in its
// place now), goes back first, whichever mods are enabled; the mods are then worked out over
// the game's own files, so such a file is set aside and copied again when a mod still wants it.
// The manifest is therefore read before the wanted files are worked out.
bool SyncRun::ReadManifestAndHeal() {
    QJsonObject read;
    if (!ReadManifest(state_, &read, &manifest_read_, &manifest_whole_))
        return NotOurs(Manifest(assets_));
    for (auto it = read.constBegin(); it != read.constEnd(); ++it)
        manifest_.emplace_hint(manifest_.end(), it.key(), it.value().toObject());
    const auto is_file = [&](const QString& key) {
        const QByteArray relative = BytesOfName(key);
        QString ignored;
        const files::Folder* folder = game_places_->FolderOf(relative, false, &ignored);
        struct stat info;
        return folder && ::fstatat(folder->fd(), NameOf(relative).constData(), &info, 0) == 0 &&
               S_ISREG(info.st_mode);
    };
    for (const QString& key : std::as_const(stored_)) {
        const auto in_place = game_.constFind(LowerName(key));
        const bool present = in_place != game_.constEnd() && (*in_place == key || is_file(key));
        if (present && manifest_.count(key)) continue;
        heal_.insert(key);
        manifest_.erase(key);
        if (!present) game_.insert(LowerName(key), key);
    }
    return true;
}

// What each game file should become; the last mod supplying it wins. Mods only replace existing
// files. A mod that cannot be read whole fails the sync: its files would otherwise be put back
// as no longer wanted.
bool SyncRun::WorkOutWanted(const QList<Mod>& mods) {
    for (int order = 0; order < mods.size(); ++order) {
        const Mod& mod = mods[order];
        QString why;
        const QStringList files = Files(mod.path, &why);
        if (!why.isEmpty())
            return Report(QObject::tr("Could not read the mod %1: %2").arg(mod.name, why));
        for (const QString& file : files) {
            const auto found = game_.constFind(LowerName(file));
            if (found != game_.constEnd())
                wanted_.insert(*found, {mod.name, mod.path, file, {}, order});
        }
    }
    return true;
}

// The healed files first, then every member no enabled mod wants any more.
void SyncRun::ListRestores() {
    restore_ = QStringList(heal_.begin(), heal_.end());
    for (const auto& [key, member] : manifest_)
        if (!wanted_.contains(key)) restore_.append(key);
}

// Every wanted file whose member does not record its mod file as it is now. A member without a
// stored original may have the original itself in place (a restore stopped before its manifest
// write), so it is applied again, setting that file aside.
// The files are taken mod by mod, so that each mod's folder is opened once and its folders stay
// at hand from one file to the next.
void SyncRun::ListApplies() {
    std::vector<QMap<QString, Want>::iterator> by_mod;
    by_mod.reserve(size_t(wanted_.size()));
    for (auto it = wanted_.begin(); it != wanted_.end(); ++it) by_mod.push_back(it);
    std::stable_sort(by_mod.begin(), by_mod.end(),
                     [](const auto& a, const auto& b) { return a->order < b->order; });
    for (const auto& it : by_mod) {
        // A mod file that cannot be looked at gets a stamp no file has: its copy then says why.
        struct stat info;
        ModFiles* files = FilesOf(*it, nullptr);
        it->stamp = files && files->Look(BytesOfName(it->file), &info, nullptr)
                        ? StampOf(it->mod, info)
                        : Unconfirmed({{"mod", it->mod}});
        const auto member = manifest_.find(it.key());
        if (!stored_.contains(it.key()) || heal_.contains(it.key()) ||
            member == manifest_.end() || member->second != it->stamp)
            apply_.append(it.key());
    }
}

// The healed files first: a game whose default.xbe stood only in the store is whole again
// before anything else is changed, and any other game is refused untouched.
bool SyncRun::RestoreHealed() {
    for (const QString& key : restore_.first(heal_.size()))
        if (!RestoreOne(key)) return false;
    return true;
}

bool SyncRun::CheckGameAfterHealing() {
    if (xbe_found_ || game::HasXbe(root_)) return true;
    QString ignored;
    if (!heal_.isEmpty()) WriteManifest(&ignored);
    return Refuse();
}

bool SyncRun::RestoreRest() {
    for (const QString& key : restore_.sliced(heal_.size()))
        if (!RestoreOne(key)) return false;
    return true;
}

// A copy over an earlier mod copy (its original stored, its member recording that copy) would
// leave, when stopped before the manifest write, a member whose stamp no longer describes the
// file in place: a later sync with that mod would find it up to date. Each such member is
// marked first, in a manifest written before the first copy, so that until the final write
// records the new stamp no mod file matches it.
bool SyncRun::MarkReplacedCopies() {
    bool marked = false;
    for (const QString& key : std::as_const(apply_))
        if (stored_.contains(key)) {
            manifest_[key] = Unconfirmed(manifest_[key]);
            marked = true;
        }
    if (!marked) return true;
    manifest_read_.clear();  // the file no longer holds what was read
    if (!WriteManifest(&error_)) return Fail(QObject::tr("Could not write %1").arg(Manifest(assets_)));
    return true;
}

bool SyncRun::Apply() {
    QByteArray buffer;
    for (const QString& key : std::as_const(apply_))
        if (!ApplyOne(key, buffer)) return false;
    return true;
}

// A manifest that holds what it held is not written again: an unchanged set of mods then costs
// no write and no flush to disc. Nothing was restored or applied and the file was read whole,
// or it would come out byte for byte as it stands.
bool SyncRun::WriteFinalManifest() {
    const bool same =
        !manifest_read_.isEmpty() &&
        ((total_ == 0 && manifest_whole_) || ManifestText(ManifestObject()) == manifest_read_);
    if (!same && !WriteManifest(&error_))
        return Fail(QObject::tr("Could not write %1").arg(Manifest(assets_)));
    return true;
}

// The state folder goes with the last member, but never with an original still in it: a store
// that cannot be opened or read whole fails the sync and stays.
bool SyncRun::RemoveStateWhenEmpty() {
    if (!manifest_.empty() || !state_.valid()) return true;
    QString why;
    const Places* places = OpenOriginals(false, &why);
    if (!places && !why.isEmpty()) return Report(why);
    if (places && HoldsEntries(places->base(), &why)) return why.isEmpty() || Report(why);
    RemoveStateFolder(root_, state_);
    return true;
}

// Only a stored file is moved back; a member without one leaves the file in place.
bool SyncRun::RestoreOne(const QString& key) {
    if (stored_.contains(key)) {
        const QByteArray relative = BytesOfName(key);
        QString why;
        Places* from = OpenOriginals(false, &why);
        const files::Folder* from_folder = from ? from->FolderOf(relative, false, &why) : nullptr;
        const files::Folder* to_folder = game_places_->FolderOf(relative, true, &why);
        if (!from_folder || !to_folder ||
            !MoveFile(*from_folder, NameOf(relative), *to_folder, NameOf(relative),
                      files::Replace::kYes, &why))
            return Fail(QObject::tr("Could not restore %1: %2").arg(key, why));
        stored_.remove(key);
    }
    manifest_.erase(key);
    ++result_.restored;
    Step();
    return true;
}

bool SyncRun::ApplyOne(const QString& key, QByteArray& buffer) {
    const Want& want = wanted_.find(key).value();
    const QByteArray relative = BytesOfName(key), name = NameOf(relative);
    QString why;
    // The mod's file first: when it cannot be opened nothing of the game's is touched.
    ModFiles* mod_files = FilesOf(want, &why);
    const int source = mod_files ? mod_files->OpenFile(BytesOfName(want.file), &why) : -1;
    if (source < 0) return CopyFailed(want, why);
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{source};
    const files::Folder* target = game_places_->FolderOf(relative, true, &why);
    if (!target) return CopyFailed(want, why);
    // The file in place is the game's own unless an original is stored, which is never
    // overwritten: the set-aside refuses to replace anything.
    const bool set_aside = !stored_.contains(key);
    const files::Folder* store = nullptr;
    if (set_aside) {
        Places* places = OpenOriginals(true, &why);
        store = places ? places->FolderOf(relative, true, &why) : nullptr;
        if (!store || !MoveFile(*target, name, *store, name, files::Replace::kNo, &why))
            return Fail(QObject::tr("Could not set aside the original %1: %2").arg(key, why));
        stored_.insert(key);
    }
    // Over a file in place the copy is made beside it and renamed over it, so the name always
    // holds a whole file. Once the original is set aside the name is free: the copy is made
    // there at once (a stop halfway leaves a stored original that no member records, which the
    // next sync puts back over the part-written file). Either way the copy is a new file that
    // this step makes: anything standing at its name (put there by another process since) makes
    // the copy fail and is left alone, and only the file made here is ever removed.
    const QByteArray written = set_aside ? name : name + kPartSuffix;
    files::MadeFile made;
    int code = 0;
    QString message;
    if (!files::CopyIntoNew(source, *target, written, buffer, &made, &message, &code) ||
        (!set_aside &&
         !files::Move(*target, written, *target, name, files::Replace::kYes, &message, &code))) {
        QString ignored;
        files::RemoveMadeFile(*target, written, made, &ignored);
        // The original set aside for this copy goes back before the failure is reported, unless
        // something else took its name meanwhile: it then stays in the store, which the next
        // sync puts back.
        if (set_aside && MoveFile(*store, name, *target, name, files::Replace::kNo, &ignored))
            stored_.remove(key);
        return CopyFailed(want, ReasonOf(code));
    }
    manifest_[key] = want.stamp;
    ++result_.applied;
    Step();
    return true;
}

// The mod file's place in the mod and the mod's name, with the reason.
bool SyncRun::CopyFailed(const Want& want, const QString& reason) {
    return Fail(QObject::tr("Could not copy %1 from the mod %2: %3").arg(want.file, want.mod, reason));
}

// The files of the mod that supplies want, held open while the sync reads that mod's files.
ModFiles* SyncRun::FilesOf(const Want& want, QString* why) {
    if (!mod_files_ || mod_files_->path() != want.mod_path) {
        mod_files_.reset();
        mod_files_ = std::make_unique<ModFiles>(want.mod_path, why);
    }
    return mod_files_->valid() ? mod_files_.get() : nullptr;
}

// The state folder and its originals folder, made by the first set-aside when missing; the sync
// keeps them open from then on.
// Without make, a store that is not there gives null with *why empty.
Places* SyncRun::OpenOriginals(bool make, QString* why) {
    if (original_places_) return &*original_places_;
    if (!state_.valid()) {
        if (!make) return nullptr;
        state_ = root_.Make(kStateFolder, why);
        if (!state_.valid()) return nullptr;
    }
    if (!make) {
        files::Kind kind = files::Kind::kMissing;
        if (!files::Look(state_, kOriginals, &kind, why)) return nullptr;
        if (kind == files::Kind::kMissing) return nullptr;
    }
    originals_ = make ? state_.Make(kOriginals, why) : state_.Open(kOriginals, why);
    if (!originals_.valid()) return nullptr;
    original_places_.emplace(originals_);
    return &*original_places_;
}

bool SyncRun::WriteManifest(QString* why) {
    if (!state_.valid()) state_ = root_.Make(kStateFolder, why);
    return state_.valid() &&
           files::WriteFile(state_, kManifestName, ManifestText(ManifestObject()), why);
}

// The members as the manifest's JSON object. They come in key order, so each insertion lands
// at the object's end.
QJsonObject SyncRun::ManifestObject() const {
    QJsonObject object;
    for (const auto& [key, member] : manifest_) object.insert(key, member);
    return object;
}

void SyncRun::Step() {
    if (progress_) progress_(++done_, total_);
}

// The steps done so far are recorded: the manifest is written as it stands (the failure
// reported is the step's own).
bool SyncRun::Fail(const QString& message) {
    result_.ok = false;
    result_.error = message;
    QString ignored;
    WriteManifest(&ignored);
    return false;
}

// A failure before anything changed: nothing is written.
bool SyncRun::Report(const QString& message) {
    result_.ok = false;
    result_.error = message;
    return false;
}

bool SyncRun::NotOurs(const QString& path) { return Report(NotOursText(path, assets_)); }

bool SyncRun::Refuse() { return Report(NeedsGameText(assets_)); }

}  // namespace mods
