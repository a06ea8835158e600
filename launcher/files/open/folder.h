#pragma once
// An open folder of the user's, and every folder below it reached from it. Everything the
// launcher changes inside a folder the user owns goes through one of these descriptors: names
// are looked up relative to it, one component at a time, and a link is never followed below
// the root. A folder that is renamed while it is open stays the same folder for the launcher.

#include <QByteArray>
#include <QString>

#include <utility>

namespace files {

class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // A root folder the launcher was given (the install folder, the game's files, the mods
    // folder, the cache drive, the work folder). Links on the way to it, and one standing at
    // its own name, are the user's choice and are followed once, here: the Folder holds the
    // folder they led to, whatever later happens to them. Anything that is not a folder is
    // refused. An invalid Folder with *error set on failure.
    static Folder OpenRoot(const QString& path, QString* error);

    // The folder at relative ("/"-separated bytes; no ".", "..", or empty component) beneath
    // this one, refused when any component is a link or not a folder.
    Folder Open(const QByteArray& relative, QString* error) const;

    // The same, making the missing folders on the way (mode 0777 less the umask). A component
    // that is a link or a file is refused, never replaced.
    Folder Make(const QByteArray& relative, QString* error) const;

    // Takes over fd, a folder the caller opened without following a link (O_NOFOLLOW |
    // O_DIRECTORY) relative to a Folder's descriptor; path is for messages.
    static Folder Adopt(int fd, QString path) { return Folder(fd, std::move(path)); }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The path the folder was reached by, for messages only: the launcher never acts on it.
    const QString& path() const { return path_; }
    // path() + "/" + name, for messages.
    QString PathOf(const QByteArray& name) const;

private:
    Folder(int fd, QString path);
    Folder Beneath(const QByteArray& relative, bool make, QString* error) const;

    int fd_ = -1;
    QString path_;
};

// Opening folders beneath a descriptor takes openat2(2) with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; a kernel without it gets one openat(2) with O_NOFOLLOW per component.
// Tests force the second way to check that both keep the same rule.
void UseStepwiseOpenForTests(bool stepwise);

}  // namespace files
