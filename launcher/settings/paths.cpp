#include "launcher/settings/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "launcher/setup/disc/install_disc.h"

namespace paths {

namespace {

constexpr char kFolderName[] = "Brackenport";
constexpr int kAssetsSearchDepth = 6;  // the executable's folder and five above it

QString ExeFolder(const QString& exe) { return QDir::cleanPath(QFileInfo(exe).absolutePath()); }

// Where a link leads: its text, taken from the link's own folder when relative.
QString LinkTarget(const QString& link) {
    QByteArray text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), text.data(), text.size());
    if (n <= 0) return {};
    text.truncate(n);
    const QString target = QFile::decodeName(text);
    return QDir::cleanPath(target.startsWith('/') ? target
                                                  : QFileInfo(link).path() + "/" + target);
}

// The first name on the way from link that does not exist: each link of a chain is followed to
// the name it gives. A link that cannot be read is its own end; after as many hops as the system
// follows (a loop), the last name read.
QString MissingEnd(const QString& link) {
    QString at = link;
    for (int hop = 0; hop < 40; ++hop) {
        const QString next = LinkTarget(at);
        if (next.isEmpty()) return at;
        struct stat info {};
        if (::lstat(QFile::encodeName(next).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return next;
        at = next;
    }
    return at;
}

// Whether path is a link that cannot be followed (its stat fails): then *target is the name on
// its way that does not exist and *code the reason.
bool LeadsNowhere(const QString& path, QString* target, int* code) {
    const QByteArray name = QFile::encodeName(path);
    struct stat there {}, reached {};
    if (::stat(name.constData(), &reached) == 0) return false;
    const int reason = errno;
    if (::lstat(name.constData(), &there) != 0 || !S_ISLNK(there.st_mode)) return false;
    *target = MissingEnd(path);
    *code = reason;
    return true;
}

QString UnreachableText(const QString& link, const QString& target, int code) {
    if (code == ENOENT || code == ENOTDIR) {
        return QCoreApplication::translate(
                   "paths", "The game's files are not reachable: %1 leads to %2, which does not "
                            "exist.")
            .arg(QDir::toNativeSeparators(link), QDir::toNativeSeparators(target));
    }
    return QCoreApplication::translate("paths",
                                       "The game's files are not reachable: %1 leads to %2 (%3).")
        .arg(QDir::toNativeSeparators(link), QDir::toNativeSeparators(target),
             QString::fromLocal8Bit(std::strerror(code)));
}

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

AssetsSearch SearchAssets(const QString& exe) {
    AssetsSearch search;
    QString dir = ExeFolder(exe);
    for (int i = 0; i < kAssetsSearchDepth; ++i) {
        const QString candidate = QDir::cleanPath(dir + "/assets");
        struct stat reached {};
        if (::stat(QFile::encodeName(candidate).constData(), &reached) == 0) {
            if (S_ISDIR(reached.st_mode)) {
                search.folder = candidate;
                return search;
            }
        } else if (LeadsNowhere(candidate, &search.target, &search.code)) {
            search.link = candidate;
            return search;
        }
        if (dir == "/") break;  // no parent left
        dir = QFileInfo(dir).path();
    }
    return search;
}

QString AssetsSearch::Unreachable() const {
    return link.isEmpty() ? QString() : UnreachableText(link, target, code);
}

QString UnreachableLink(const QString& link) {
    QString target;
    int code = 0;
    return LeadsNowhere(link, &target, &code) ? UnreachableText(link, target, code) : QString();
}

QString FindAssets(const QString& exe) { return SearchAssets(exe).folder; }

bool AssetsExtracted(const QString& dir) {
    return !install::FindXbe(dir).isEmpty();
}

}  // namespace paths
