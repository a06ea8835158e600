// Any bytes as shaders.rec (first input byte even) or shader_programs.bin (odd): loading never
// reads outside them or changes them, and a writer's repair leaves a file that loads to the
// same records and needs no further repair.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/logx/logx.h"
#include "runtime/d3d/shaderlog/shaderlog.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kBuild = 0x0123456789ABCDEF;

std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Loaded {
    std::vector<gpu::shaderlog::Entry> entries;
    std::unordered_map<uint64_t, std::vector<uint32_t>> programs;
};

Loaded Load(const fs::path& folder, bool write) {
    gpu::shaderlog::Recorder recorder;
    recorder.Open(folder, kBuild, write);
    for (const gpu::shaderlog::Entry& e : recorder.entries) {
        Check(e.kind >= 1 && e.kind <= 3 && e.bytes.size() <= 65535);
        Check(e.id == gpu::shaderlog::Id(gpu::shaderlog::Kind(e.kind), e.bytes.data(),
                                         e.bytes.size()));
    }
    for (const auto& [id, words] : recorder.programs) Check(words.size() <= 544);
    return {std::move(recorder.entries), std::move(recorder.programs)};
}

bool Same(const Loaded& a, const Loaded& b) {
    if (a.entries.size() != b.entries.size() || a.programs != b.programs) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].id != b.entries[i].id || a.entries[i].bytes != b.entries[i].bytes)
            return false;
    return true;
}

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A folder that cannot outlive the process: the root of a tmpfs made in a user and mount
// namespace of the process's own and never attached to any path, reached through its mount's
// descriptor. The kernel frees it when the process ends, however it ends: libFuzzer ends a run by
// a time-out, a crash or an interrupt with _Exit, which skips every exit handler. unshare needs
// a process of one thread, so this runs before libFuzzer starts its own.
std::optional<fs::path> PrivateFolder(std::string& why) {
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
    return fs::path("/proc/self/fd") / std::to_string(mounted);
}

// Where no namespace can be made: a named memory-backed folder, removed at a normal exit only.
fs::path NamedFolder(const std::string& why) {
    // Memory-backed when there is such a folder: repairs flush the file to disk each time.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path path = base / ("shaderlog_fuzz_" + std::to_string(getpid()));
    std::fprintf(stderr,
                 "shaderlog fuzzer: no private tmpfs (%s); %s is removed at a normal exit only\n",
                 why.c_str(), path.c_str());
    fs::create_directories(path);
    static const fs::path remove_at_exit = path;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(remove_at_exit, ignored);
    });
    return path;
}

fs::path& Folder() {
    static fs::path folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string why;
    const std::optional<fs::path> private_folder = PrivateFolder(why);
    Folder() = private_folder ? *private_folder : NamedFolder(why);
    logx::Init(Folder() / "logs", "fuzz", false);  // keeps the loader's lines off the terminal
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = Folder();
    if (size == 0) return 0;
    const fs::path file = folder / ((data[0] & 1) ? "shader_programs.bin" : "shaders.rec");
    fs::remove(folder / "shaders.rec");
    fs::remove(folder / "shader_programs.bin");
    const std::vector<uint8_t> bytes(data + 1, data + size);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const Loaded read = Load(folder, false);
    Check(Read(file) == bytes);
    const Loaded written = Load(folder, true);
    Check(Same(read, written));
    const std::vector<uint8_t> repaired = Read(file);
    Check(Same(Load(folder, true), read));
    Check(Read(file) == repaired);
    return 0;
}
