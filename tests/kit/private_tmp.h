#pragma once
// A scratch folder for a fuzzer that cannot outlive the process, however it ends: libFuzzer ends
// a run by a time-out, a crash or an interrupt with _Exit, which skips every exit handler, and a
// kill skips everything.
//
// Where the process may make a user and mount namespace of its own, the folder is a tmpfs
// mounted on /mnt inside that namespace only (the place for a temporarily mounted file system):
// the mount covers /mnt for this process alone, and the kernel frees the tmpfs when the process
// ends. It has a path, so that whatever resolves the temporary path to its canonical form (Qt's
// QDir::tempPath does) lands inside it; a mount reached only through a descriptor has none (its
// /proc/self/fd link reads "/"). A fuzzer given a path under /mnt (its corpus, its artifacts)
// would not find it there, so it takes the folder below instead. unshare needs a process of one
// thread, so Make runs in LLVMFuzzerInitialize, before libFuzzer starts its own.
//
// Elsewhere, the folder is made in /dev/shm (memory) and removed at a normal exit by the process
// itself, and at any other end by a watcher process in a session of its own, which waits for the
// fuzzer's end on a pipe: the kernel closes the fuzzer's end of it however the fuzzer ends. A
// folder whose fuzzer and watcher were both killed is removed by the next fuzzer that starts:
// one of this user's whose maker is gone and whose lock nobody holds.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace private_tmp {

// Where the private tmpfs is mounted in the process's own mount namespace.
inline constexpr const char* kMountPoint = "/mnt";
// How the names of folders made where no namespace can be made begin, in /dev/shm.
inline constexpr const char* kNamedPrefix = "varrow_fuzz_";

namespace detail {

inline bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

inline std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// The argument a path would be in: a flag's value after its '=', or the argument itself.
inline std::string PathPart(const char* argument) {
    const std::string text = argument;
    if (text.empty() || text[0] != '-') return text;
    const size_t equals = text.find('=');
    return equals == std::string::npos ? std::string() : text.substr(equals + 1);
}

// Whether path, resolved as far as it exists, is the mount point or lies under it.
inline bool UnderMountPoint(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    const std::string text = error ? std::filesystem::absolute(path, error).lexically_normal().string()
                                   : resolved.string();
    const std::string point = kMountPoint;
    return text == point || text.rfind(point + "/", 0) == 0;
}

inline std::optional<std::filesystem::path> PrivateFolder(int argc, char** argv, std::string& why) {
    struct stat point{};
    if (stat(kMountPoint, &point) != 0 || !S_ISDIR(point.st_mode)) {
        why = std::string(kMountPoint) + " is not a folder to mount on";
        return std::nullopt;
    }
    std::vector<std::string> given = {"."};
    for (int i = 1; i < argc; ++i) given.push_back(PathPart(argv[i]));
    for (const std::string& path : given) {
        if (UnderMountPoint(path)) {
            why = "\"" + path + "\" lies under " + kMountPoint + ", which the tmpfs would cover";
            return std::nullopt;
        }
    }
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why = Failed("unshare");
        return std::nullopt;
    }
    // Files made there belong to the user who runs the fuzzer, as anywhere else.
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        why = Failed("mapping the user");
        return std::nullopt;
    }
    // No mount made here reaches any other namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = Failed("making this namespace's mounts private");
        return std::nullopt;
    }
    if (mount("tmpfs", kMountPoint, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
        why = Failed(std::string("mounting a tmpfs on ") + kMountPoint);
        return std::nullopt;
    }
    // The path now leads into the tmpfs, not to the folder it covers.
    struct statfs system{};
    struct stat mounted{};
    if (statfs(kMountPoint, &system) != 0 || system.f_type != TMPFS_MAGIC ||
        stat(kMountPoint, &mounted) != 0 || mounted.st_dev == point.st_dev) {
        why = std::string("the tmpfs is not what ") + kMountPoint + " leads to";
        return std::nullopt;
    }
    return std::filesystem::path(kMountPoint);
}

// Removes everything inside the folder open at fd, each entry relative to its folder's
// descriptor and never through a link; false when something stayed (said on standard error).
// One descriptor per level, and no more than 64 levels.
inline bool EmptyFolder(int fd, int depth = 0) {
    if (depth > 64) {
        std::fprintf(stderr, "private_tmp: a folder more than 64 levels deep was left\n");
        return false;
    }
    const int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        std::fprintf(stderr, "private_tmp: cannot list a folder: %s\n", std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    bool emptied = true;
    for (const std::string& name : names) {
        struct stat st{};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
        if (S_ISDIR(st.st_mode)) {
            const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                emptied = EmptyFolder(child, depth + 1) && emptied;
                close(child);
            }
        }
        if (unlinkat(fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
            errno != ENOENT) {
            std::fprintf(stderr, "private_tmp: cannot remove %s: %s\n", name.c_str(),
                         std::strerror(errno));
            emptied = false;
        }
    }
    return emptied;
}

// Removes the folder named name in the folder open at base, which is the folder open at fd:
// its contents through fd, then the name, when it still names that folder.
inline void RemoveFolder(int base, const std::string& name, int fd) {
    struct stat held{}, named{};
    if (!EmptyFolder(fd) || fstat(fd, &held) != 0) return;
    if (fstatat(base, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;  // removed already
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
    if (unlinkat(base, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        std::fprintf(stderr, "private_tmp: cannot remove %s: %s\n", name.c_str(), std::strerror(errno));
}

// The process id in a named folder's name (prefix, fuzzer, id, six random characters), or 0.
inline pid_t MakerOf(const std::string& name) {
    const size_t random = name.rfind('_');
    if (random == std::string::npos || random == 0) return 0;
    const size_t id = name.rfind('_', random - 1);
    if (id == std::string::npos || id + 1 >= random) return 0;
    pid_t pid = 0;
    for (size_t i = id + 1; i < random; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// Removes the named folders in base of this user's fuzzers that ended with their watcher: the
// process that made one is gone (no /proc entry), and nobody holds its lock. A fuzzer holds the
// lock from right after it made its folder; its process, alive until then, keeps the folder.
inline void RemoveLeftFolders(int base) {
    const int listed = openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (std::strncmp(entry->d_name, kNamedPrefix, std::strlen(kNamedPrefix)) == 0)
            names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        const pid_t maker = MakerOf(name);
        struct stat alive{};
        if (maker <= 0 || stat(("/proc/" + std::to_string(maker)).c_str(), &alive) == 0) continue;
        const int fd = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st{};
        if (fstat(fd, &st) == 0 && st.st_uid == getuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::fprintf(stderr, "private_tmp: removing %s, left by a fuzzer that was killed\n",
                         name.c_str());
            RemoveFolder(base, name, fd);
        }
        close(fd);
    }
}

// Starts the process that removes the folder once this one has ended, however it ended: it waits
// for the end of a pipe whose writing end only this process holds (closed on exec, so that no
// program this one starts keeps it). It runs in a session of its own, so that a signal to this
// process's group does not end it first, and keeps no descriptor of the caller's but standard
// error. False when it could not be started.
inline bool StartWatcher(int base, const std::string& name, int fd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const pid_t watcher = fork();
    if (watcher < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (watcher == 0) {
        close(ends[1]);
        setsid();
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        char byte;
        while (true) {
            const ssize_t got = read(ends[0], &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR)) break;
        }
        RemoveFolder(base, name, fd);
        _exit(0);
    }
    close(ends[0]);  // the writing end stays open until this process ends
    return true;
}

// Where no namespace can be made: a folder in /dev/shm (or the temporary folder where there is
// none), locked and watched as described above. Ends the process when none can be made.
inline std::filesystem::path NamedFolder(const char* who, const std::string& why) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base_path = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm")
                                                                    : fs::temp_directory_path(error);
    const int base = open(base_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) {
        std::fprintf(stderr, "%s: no scratch folder: cannot open %s: %s\n", who, base_path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    RemoveLeftFolders(base);
    std::string name = std::string(kNamedPrefix) + who;
    for (char& c : name)
        if (c == ' ' || c == '/') c = '-';
    name += '_';
    name += std::to_string(getpid());
    name += "_XXXXXX";
    std::string path = (base_path / name).string();
    if (mkdtemp(path.data()) == nullptr) {
        std::fprintf(stderr, "%s: no scratch folder: %s\n", who, Failed("mkdtemp " + path).c_str());
        std::exit(1);
    }
    name = fs::path(path).filename().string();
    const int fd = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "%s: no scratch folder: %s\n", who, Failed("locking " + path).c_str());
        if (fd >= 0) close(fd);
        unlinkat(base, name.c_str(), AT_REMOVEDIR);
        std::exit(1);
    }
    if (!StartWatcher(base, name, fd)) {
        std::fprintf(stderr, "%s: no scratch folder: %s\n", who, Failed("starting its watcher").c_str());
        RemoveFolder(base, name, fd);
        std::exit(1);
    }
    std::fprintf(stderr, "%s: no private tmpfs (%s); %s is removed when the fuzzer ends\n", who,
                 why.c_str(), path.c_str());
    // Both descriptors stay open for the process's life: the lock, and the folder to remove.
    static const int kept_base = base, kept_fd = fd;
    static const std::string kept_name = name;
    std::atexit([] { RemoveFolder(kept_base, kept_name, kept_fd); });
    return path;
}

}  // namespace detail

// The folder; empty until Make.
inline std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

// Makes the folder (who names the fuzzer in messages; the arguments are the fuzzer's, paths the
// mount must not cover) and points TMPDIR at it, so that temporary files and folders
// (QTemporaryDir, mkdtemp under the temporary path) go there too. Ends the process, saying why,
// when no folder can be made.
inline const std::filesystem::path& Make(const char* who, int argc = 0, char** argv = nullptr) {
    std::string why;
    const std::optional<std::filesystem::path> made = detail::PrivateFolder(argc, argv, why);
    Folder() = made ? *made : detail::NamedFolder(who, why);
    setenv("TMPDIR", Folder().c_str(), 1);
    return Folder();
}

}  // namespace private_tmp
