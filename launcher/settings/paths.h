#pragma once
// The game's own folders for a given game executable: portable beside it when portable.txt
// stands there, else the per-user folders named "Brackenport".

#include <QString>

namespace paths {

QString ConfigDir(const QString& exe);
QString DataDir(const QString& exe);
QString SettingsFile(const QString& exe);  // ConfigDir + "/settings.toml"
QString CacheDrive(const QString& exe);    // DataDir + "/hdd/Z"
// The game program's search for its "assets" folder: the executable's folder and up to five
// folders above it. Empty when none holds one.
QString FindAssets(const QString& exe);
// Whether dir holds default.xbe (its name in any letter case, install::FindXbe).
bool AssetsExtracted(const QString& dir);

}  // namespace paths
