#include "launcher/game/xbe_file.h"

#include <QDir>
#include <QStringList>

#include <sys/stat.h>

#include "launcher/files/open/entry.h"
#include "launcher/files/tree/walk.h"

namespace game {

namespace {

constexpr char kName[] = "default.xbe";
constexpr qsizetype kNameSize = sizeof kName - 1;

char16_t Folded(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

}  // namespace

bool IsXbeName(QStringView name) {
    if (name.size() != kNameSize) return false;
    for (qsizetype i = 0; i < kNameSize; ++i)
        if (Folded(name[i].unicode()) != char16_t(kName[i])) return false;
    return true;
}

bool IsXbeName(QByteArrayView name) {
    if (name.size() != kNameSize) return false;
    for (qsizetype i = 0; i < kNameSize; ++i)
        if (Folded(char16_t(static_cast<unsigned char>(name[i]))) != char16_t(kName[i])) return false;
    return true;
}

QString FindXbe(const QString& folder) {
    if (folder.isEmpty()) return QString();
    // Files only: no folders, pipes, devices or broken links.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QString first;
    for (const QString& name : names)
        if (IsXbeName(name) && (first.isEmpty() || name < first)) first = name;
    return first.isEmpty() ? QString() : folder + u'/' + first;
}

bool HasXbe(const files::Folder& folder) {
    bool found = false;
    QString ignored;  // an unreadable folder holds no game
    files::List(
        folder,
        [&](const QByteArray& name, files::Kind kind) {
            if (found || (kind != files::Kind::kFile && kind != files::Kind::kLink) ||
                !IsXbeName(QByteArrayView(name)))
                return;
            // A link counts when it leads to a regular file; only its status is looked at.
            struct stat info;
            found = kind == files::Kind::kFile ||
                    (::fstatat(folder.fd(), name.constData(), &info, 0) == 0 && S_ISREG(info.st_mode));
        },
        &ignored);
    return found;
}

}  // namespace game
