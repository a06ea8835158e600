#include "launcher/mods/sync_run.h"

#include <QObject>

#include <ctime>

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
    if (!CheckGame() || !ReadFiles() || !ReadManifestAndHeal()) return result_;
    WorkOutWanted(mods);
    ListRestores();
    ListApplies();
    total_ = int(restore_.size() + apply_.size());
    if (!RestoreHealed() || !CheckGameAfterHealing() || !RestoreRest() || !MarkReplacedCopies() ||
        !Apply() || !WriteFinalManifest())
        return result_;
    result_.changed = total_ > 0;
    RemoveStateWhenEmpty();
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
    files::Walk(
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
    QString foreign;
    const QByteArray original_prefix = QByteArray(kOriginals) + '/';
    if (state_.valid())
        files::Walk(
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
            &error_);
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
    if (!ReadManifest(state_, &manifest_, &manifest_read_, &manifest_whole_))
        return NotOurs(Manifest(assets_));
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
        if (present && manifest_.contains(key)) continue;
        heal_.insert(key);
        manifest_.remove(key);
        if (!present) game_.insert(LowerName(key), key);
    }
    return true;
}

// What each game file should become; the last mod supplying it wins. Mods only replace existing
// files.
void SyncRun::WorkOutWanted(const QList<Mod>& mods) {
    for (const Mod& mod : mods)
        for (const QString& file : Files(mod.path)) {
            const auto found = game_.constFind(LowerName(file));
            if (found != game_.constEnd()) wanted_.insert(*found, {mod.name, mod.path + '/' + file, {}});
        }
}

// The healed files first, then every member no enabled mod wants any more.
void SyncRun::ListRestores() {
    restore_ = QStringList(heal_.begin(), heal_.end());
    for (auto it = manifest_.constBegin(); it != manifest_.constEnd(); ++it)
        if (!wanted_.contains(it.key())) restore_.append(it.key());
}

// Every wanted file whose member does not record its mod file as it is now. A member without a
// stored original may have the original itself in place (a restore stopped before its manifest
// write), so it is applied again, setting that file aside.
void SyncRun::ListApplies() {
    for (auto it = wanted_.begin(); it != wanted_.end(); ++it) {
        it->stamp = Stamp(it->mod, it->source);
        if (!stored_.contains(it.key()) || heal_.contains(it.key()) ||
            manifest_.value(it.key()).toObject() != it->stamp)
            apply_.append(it.key());
    }
}

// The healed files first: a game whose default.xbe stood only in the store is whole again
// before anything else is changed, and any other game is refused untouched.
bool SyncRun::RestoreHealed() {
    for (const QString& key : restore_.first(heal_.size()))
        if (!RestoreOne(key)) return Fail(QObject::tr("Could not restore %1").arg(key));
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
        if (!RestoreOne(key)) return Fail(QObject::tr("Could not restore %1").arg(key));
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
            manifest_.insert(key, Unconfirmed(manifest_.value(key).toObject()));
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
    const bool same = !manifest_read_.isEmpty() &&
                      ((total_ == 0 && manifest_whole_) || ManifestText(manifest_) == manifest_read_);
    if (!same && !WriteManifest(&error_))
        return Fail(QObject::tr("Could not write %1").arg(Manifest(assets_)));
    return true;
}

// The state folder goes with the last member, but never with an original still in it.
void SyncRun::RemoveStateWhenEmpty() {
    if (!manifest_.isEmpty() || !state_.valid()) return;
    const Places* places = OpenOriginals(false, &error_);
    if (!places || !HoldsEntries(places->base())) RemoveStateFolder(root_, state_);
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
            return false;
        stored_.remove(key);
    }
    manifest_.remove(key);
    ++result_.restored;
    Step();
    return true;
}

bool SyncRun::ApplyOne(const QString& key, QByteArray& buffer) {
    const Want& want = wanted_.find(key).value();
    const QByteArray relative = BytesOfName(key), name = NameOf(relative);
    const files::Folder* target = game_places_->FolderOf(relative, true, &error_);
    if (!target) return Fail(QObject::tr("Could not copy %1").arg(want.source));
    // The file in place is the game's own unless an original is stored, which is never
    // overwritten: the set-aside refuses to replace anything.
    const bool set_aside = !stored_.contains(key);
    const files::Folder* store = nullptr;
    if (set_aside) {
        Places* places = OpenOriginals(true, &error_);
        store = places ? places->FolderOf(relative, true, &error_) : nullptr;
        if (!store || !MoveFile(*target, name, *store, name, files::Replace::kNo, &error_))
            return Fail(QObject::tr("Could not set aside the original %1").arg(key));
        stored_.insert(key);
    }
    // Over a file in place the copy is made beside it and renamed over it, so the name always
    // holds a whole file. Once the original is set aside the name is free: the copy is made
    // there at once (a stop halfway leaves a stored original that no member records, which the
    // next sync puts back over the part-written file).
    const QByteArray written = set_aside ? name : name + kPartSuffix;
    const int source = ::open(BytesOfName(want.source).constData(), O_RDONLY | O_CLOEXEC);
    const bool copied = source >= 0 && files::CopyInto(source, *target, written, buffer, &error_);
    if (source >= 0) ::close(source);
    if (!copied || (!set_aside && !files::Move(*target, written, *target, name,
                                                files::Replace::kYes, &error_))) {
        QString ignored;
        files::RemoveEntry(*target, written, &ignored);
        // The original set aside for this copy goes back before the failure is reported.
        if (set_aside && MoveFile(*store, name, *target, name, files::Replace::kYes, &ignored))
            stored_.remove(key);
        return Fail(QObject::tr("Could not copy %1").arg(want.source));
    }
    manifest_.insert(key, want.stamp);
    ++result_.applied;
    Step();
    return true;
}

// The state folder and its originals folder, made by the first set-aside when missing; the sync
// keeps them open from then on.
Places* SyncRun::OpenOriginals(bool make, QString* why) {
    if (original_places_) return &*original_places_;
    if (!state_.valid()) {
        if (!make) return nullptr;
        state_ = root_.Make(kStateFolder, why);
        if (!state_.valid()) return nullptr;
    }
    originals_ = make ? state_.Make(kOriginals, why) : state_.Open(kOriginals, why);
    if (!originals_.valid()) return nullptr;
    original_places_.emplace(originals_);
    return &*original_places_;
}

bool SyncRun::WriteManifest(QString* why) {
    if (!state_.valid()) state_ = root_.Make(kStateFolder, why);
    return state_.valid() && files::WriteFile(state_, kManifestName, ManifestText(manifest_), why);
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
