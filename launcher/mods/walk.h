#pragma once
// The mods engine's walk over a folder tree: every entry below it that is not a folder, by its
// path relative to the root ("/" separators, names kept as their bytes, see names.h), in the
// file system's listing order. Links to folders are reported, never entered.

#include <QByteArray>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>

#include "launcher/mods/names.h"

namespace mods {

enum class Entry {
    kFile,
    kLinkToFile,
    kOther,  // a link to a folder, a dangling link, a pipe, a device
};

namespace walk_detail {

// Lists folder (bytes, without a trailing "/") depth first: a subfolder's entries come right
// where the subfolder is listed. Only the folder's own entries are read; a file's type comes
// from the listing unless the file system leaves it unknown or the entry is a link, which
// needs a stat.
template <typename Visit>
void WalkFolder(QByteArray& folder, qsizetype root_size, Visit& visit) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    const qsizetype folder_size = folder.size();
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        folder.append('/').append(name);
        unsigned char type = entry->d_type;
        struct stat info;
        if (type == DT_UNKNOWN) {
            // An entry gone since the listing is passed over.
            if (::lstat(folder.constData(), &info) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG
                                                      : S_ISLNK(info.st_mode) ? DT_LNK
                                                                              : DT_FIFO;
        }
        if (type == DT_DIR) {
            WalkFolder(folder, root_size, visit);
        } else if (type != DT_UNKNOWN) {
            Entry kind = Entry::kOther;
            if (type == DT_REG)
                kind = Entry::kFile;
            else if (type == DT_LNK && ::stat(folder.constData(), &info) == 0 &&
                     S_ISREG(info.st_mode))
                kind = Entry::kLinkToFile;
            visit(NameOfBytes(folder.constData() + root_size + 1,
                              folder.size() - root_size - 1),
                  kind);
        }
        folder.truncate(folder_size);
    }
    ::closedir(dir);
}

}  // namespace walk_detail

// Calls visit(relative path, Entry) for every entry below root that is not a folder.
template <typename Visit>
void Walk(const QString& root, Visit&& visit) {
    QByteArray folder = BytesOfName(root);
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    walk_detail::WalkFolder(folder, folder.size(), visit);
}

}  // namespace mods
