#include "launcher/settings/paths.h"

#include <QDir>
#include <QFileInfo>

#include "launcher/setup/disc/install_disc.h"

namespace paths {

namespace {

constexpr char kFolderName[] = "Brackenport";
constexpr int kAssetsSearchDepth = 6;  // the executable's folder and five above it

QString ExeFolder(const QString& exe) { return QDir::cleanPath(QFileInfo(exe).absolutePath()); }

bool Portable(const QString& exe) { return QFileInfo::exists(ExeFolder(exe) + "/portable.txt"); }

// Only an absolute XDG variable counts, as the base-directory rules say; otherwise the
// home folder's default below it.
QString UserFolder(const char* variable, const QString& home_default) {
    QString base = qEnvironmentVariable(variable);
    if (!base.startsWith('/')) base = QDir::homePath() + home_default;
    return QDir::cleanPath(base + "/" + kFolderName);
}

}  // namespace

QString ConfigDir(const QString& exe) {
    return Portable(exe) ? ExeFolder(exe) : UserFolder("XDG_CONFIG_HOME", "/.config");
}

QString DataDir(const QString& exe) {
    return Portable(exe) ? ExeFolder(exe) : UserFolder("XDG_DATA_HOME", "/.local/share");
}

QString SettingsFile(const QString& exe) { return ConfigDir(exe) + "/settings.toml"; }

QString CacheDrive(const QString& exe) { return DataDir(exe) + "/hdd/Z"; }

QString FindAssets(const QString& exe) {
    QString dir = ExeFolder(exe);
    for (int i = 0; i < kAssetsSearchDepth; ++i) {
        const QString candidate = QDir::cleanPath(dir + "/assets");
        if (QFileInfo(candidate).isDir()) return candidate;
        if (dir == "/") break;  // no parent left
        dir = QFileInfo(dir).path();
    }
    return {};
}

bool AssetsExtracted(const QString& dir) {
    return !install::FindXbe(dir).isEmpty();
}

}  // namespace paths
