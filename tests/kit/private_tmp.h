#pragma once
// A scratch folder for a fuzzer that cannot outlive the process: the root of a tmpfs made in a
// user and mount namespace of the process's own and never attached to any path, reached
// through its mount's descriptor. The kernel frees it when the process ends, however it ends:
// libFuzzer ends a run by a time-out, a crash or an interrupt with _Exit, which skips every exit
// handler, and a kill skips everything. unshare needs a process of one thread, so Make runs in
// LLVMFuzzerInitialize, before libFuzzer starts its own.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace private_tmp {

namespace detail {

inline bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

inline std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

inline std::optional<std::filesystem::path> PrivateFolder(std::string& why) {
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
    const int context = fsopen("tmpfs", FSOPEN_CLOEXEC);
    if (context < 0) {
        why = Failed("fsopen");
        return std::nullopt;
    }
    const bool made = fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0;
    const int mounted = made ? fsmount(context, FSMOUNT_CLOEXEC, 0) : -1;
    if (mounted < 0) why = Failed(made ? "fsmount" : "fsconfig");
    close(context);
    if (mounted < 0) return std::nullopt;
    return std::filesystem::path("/proc/self/fd") / std::to_string(mounted);
}

// Where no namespace can be made: a named memory-backed folder, removed at a normal exit only.
inline std::filesystem::path NamedFolder(const char* who, const std::string& why) {
    namespace fs = std::filesystem;
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string name = who;
    for (char& c : name)
        if (c == ' ') c = '_';
    const fs::path path = base / (name + "_" + std::to_string(getpid()));
    std::fprintf(stderr, "%s: no private tmpfs (%s); %s is removed at a normal exit only\n", who,
                 why.c_str(), path.c_str());
    fs::create_directories(path);
    static const fs::path remove_at_exit = path;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(remove_at_exit, ignored);
    });
    return path;
}

}  // namespace detail

// The folder; empty until Make.
inline std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

// Makes the folder (who names the fuzzer in a message) and points TMPDIR at it, so that
// temporary files and folders (QTemporaryDir, mkdtemp under the temporary path) go there too.
inline const std::filesystem::path& Make(const char* who) {
    std::string why;
    const std::optional<std::filesystem::path> made = detail::PrivateFolder(why);
    Folder() = made ? *made : detail::NamedFolder(who, why);
    setenv("TMPDIR", Folder().c_str(), 1);
    return Folder();
}

}  // namespace private_tmp
