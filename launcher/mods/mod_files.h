#pragma once
// One mod's files, read through the mod folder held open: each file is reached from it one
// folder at a time (file_ops::Places), so a file at any depth is looked at and opened without
// its full path, which past PATH_MAX the system would refuse.

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

#include "launcher/files/open/folder.h"
#include "launcher/mods/file_ops.h"

namespace mods {

class ModFiles {
public:
    // Opens the mod folder at path (a link at its name is the user's and is followed once); see
    // valid(), and *why for the reason it could not be opened.
    ModFiles(const QString& path, QString* why);
    ModFiles(const ModFiles&) = delete;
    ModFiles& operator=(const ModFiles&) = delete;

    bool valid() const { return root_.valid(); }
    const QString& path() const { return path_; }

    // The status of the mod file at relative (a link to a file is looked through, as the walk
    // that found it did). False with the reason in *why.
    bool Look(const QByteArray& relative, struct stat* info, QString* why);

    // The mod file at relative opened for reading: a regular file, or a link to one. -1 with the
    // reason in *why.
    int OpenFile(const QByteArray& relative, QString* why);

private:
    QString path_;
    files::Folder root_;
    std::optional<file_ops::Places> places_;
};

}  // namespace mods
