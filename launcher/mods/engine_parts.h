#pragma once
// The mods engine's shared pieces: where its state lives in the assets folder, the mod files of
// a folder, the stamps and the manifest, and its messages. Used by the engine's queries
// (mods.cpp) and by the sync's steps (sync_run.cpp).

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include "launcher/files/open/folder.h"

namespace mods::engine {

inline constexpr char kStateFolder[] = ".launcher-mods";
inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kOriginals[] = "original";

// The state folder's and the manifest's paths, for messages.
QString StateDir(const QString& assets);
QString Manifest(const QString& assets);

// A mod's description and the decensor installer's version file, at a mod's top level only.
bool TopLevelNote(const QString& relative);

// Whether the link at name in parent leads to a regular file. Only its status is looked at;
// nothing is read or changed through it.
bool LinkToFile(const files::Folder& parent, const QByteArray& name);

// A mod folder is only read: the one the user put there, a link to a folder included. Invalid
// with the reason in *error (when given) when it cannot be opened.
files::Folder OpenModFolder(const QString& path, QString* error = nullptr);

// The mod files below root, as relative paths in the walk's order. When the folder or one below
// it cannot be read, *error (when given) says why, and the list is not all there is; otherwise
// *error is emptied.
QStringList Files(const QString& root, QString* error = nullptr);

// {"mod", "size", "modified"} of a mod file with the status status.
QJsonObject StampOf(const QString& mod, const struct stat& status);

// The manifest's text as the engine writes it.
QByteArray ManifestText(const QJsonObject& manifest);

// The manifest of the open state folder, or an empty object when there is none or it cannot be
// read; *bytes (when given) receives the file's content, and *whole (when given) whether the
// content is a JSON object kept entire (no key dropped). False only when something that is not
// a regular file stands at its name: it is never read through.
bool ReadManifest(const files::Folder& state, QJsonObject* manifest, QByteArray* bytes = nullptr,
                  bool* whole = nullptr);

// The state folder as it stands in the assets folder, or an invalid Folder when nothing stands
// there; false when something else (a link, a file) does.
bool OpenState(const files::Folder& root, files::Folder* state, QString* error);

// Empties the state folder the sync holds and removes its name, but only while the name still
// stands for that folder: a link or another folder put there meanwhile is left alone.
void RemoveStateFolder(const files::Folder& root, const files::Folder& state);

// Whether anything but folders stands below folder; also true (with the reason in *error) when
// a folder below could not be read.
bool HoldsEntries(const files::Folder& folder, QString* error);

// A member whose copy is about to be replaced: it keeps its mod's name, with a stamp that no
// mod file has.
QJsonObject Unconfirmed(const QJsonObject& member);

// Whether anything, a dangling link included, stands at path.
bool Exists(const QString& path);

// The messages: no game in the assets folder; something not the engine's in its state folder;
// the assets folder or its state that cannot be opened, with the reason.
QString NeedsGameText(const QString& assets);
QString NotOursText(const QString& path, const QString& assets);
QString UnreachableText(const QString& assets, const QString& reason);

}  // namespace mods::engine
