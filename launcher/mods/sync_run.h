#pragma once
// One mods sync, step by step: the game's files and the store of originals, the manifest, what
// each game file should become, the restores, the copies, and the final manifest. Every step
// acts through descriptors opened from the held assets folder, so a folder inside it that is
// renamed, or swapped for a link, while the sync runs never leads it outside.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "launcher/files/open/folder.h"
#include "launcher/mods/assets_lock.h"
#include "launcher/mods/file_ops.h"
#include "launcher/mods/mod_files.h"
#include "launcher/mods/mods.h"

namespace mods {

class SyncRun {
public:
    SyncRun(const HeldAssets& held, const std::function<void(int, int)>& progress);

    SyncResult Run(const QList<Mod>& mods);

private:
    // What one game file should become: the file at file (as the mod spells it) of the mod
    // named mod in the folder mod_path, order-th among the mods given.
    struct Want {
        QString mod;
        QString mod_path;
        QString file;
        QJsonObject stamp;
        int order = 0;  // the mod's place among the mods given
    };
    // The manifest's members while the sync works on them: a JSON object's removals and
    // insertions cost as much as its size, a map's only the log of it.
    using Members = std::map<QString, QJsonObject>;

    // The steps, in the order they run; each false ends the sync with result_ set.
    bool CheckGame();
    bool ReadFiles();
    bool ReadManifestAndHeal();
    bool WorkOutWanted(const QList<Mod>& mods);
    void ListRestores();
    void ListApplies();
    bool RestoreHealed();
    bool CheckGameAfterHealing();
    bool RestoreRest();
    bool MarkReplacedCopies();
    bool Apply();
    bool WriteFinalManifest();
    bool RemoveStateWhenEmpty();

    bool RestoreOne(const QString& key);
    bool ApplyOne(const QString& key, QByteArray& buffer);
    file_ops::Places* OpenOriginals(bool make, QString* why);
    ModFiles* FilesOf(const Want& want, QString* why);
    QJsonObject ManifestObject() const;
    bool CopyFailed(const Want& want, const QString& reason);
    bool WriteManifest(QString* why);
    void Step();
    bool Fail(const QString& message);
    bool Report(const QString& message);
    bool NotOurs(const QString& path);
    bool Refuse();

    const QString assets_;
    const files::Folder& root_;
    const std::function<void(int, int)>& progress_;
    SyncResult result_;
    QString error_;

    files::Folder state_;
    bool xbe_found_ = false;
    // The game's files by lower-cased path (of two that differ only in case, the later one in
    // the walk), and the originals stored by earlier syncs.
    QHash<QString, QString> game_;
    QSet<QString> stored_;
    QList<QByteArray> game_leftovers_, state_leftovers_;
    std::optional<file_ops::Places> game_places_;
    Members manifest_;
    QByteArray manifest_read_;
    bool manifest_whole_ = false;
    QSet<QString> heal_;
    QMap<QString, Want> wanted_;
    QStringList restore_, apply_;
    files::Folder originals_;
    std::optional<file_ops::Places> original_places_;
    // The mod whose files are being read, held open.
    std::unique_ptr<ModFiles> mod_files_;
    int total_ = 0;
    int done_ = 0;
};

}  // namespace mods
