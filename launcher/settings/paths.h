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
// folders above it. An "assets" link that leads nowhere (a disc that is not plugged in) ends
// the search: the user's files are there but unreachable, and a folder found further up would
// be someone else's.
struct AssetsSearch {
    QString folder;  // the assets folder found, path cleaned; empty when none or unreachable
    QString link;    // the "assets" link that ended the search, when one did
    QString target;  // the name it leads to that does not exist (or cannot be reached)
    int code = 0;    // errno of that failure
    // The message for an unreachable folder ("The game's files are not reachable: …"); empty
    // when the search did not end at such a link.
    QString Unreachable() const;
};
AssetsSearch SearchAssets(const QString& exe);
// For a link that cannot be followed (a disc not plugged in): "The game's files are not
// reachable: <link> leads to <target>, which does not exist." Empty when link leads somewhere
// or is not a link.
QString UnreachableLink(const QString& link);
// SearchAssets(exe).folder: empty when none holds one or the search ended at a dangling link.
QString FindAssets(const QString& exe);
// Whether dir holds default.xbe (its name in any letter case, install::FindXbe).
bool AssetsExtracted(const QString& dir);

}  // namespace paths
