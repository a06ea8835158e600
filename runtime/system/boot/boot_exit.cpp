// The process-level exits of the runtime, and the files a relaunch carries over.
#include "runtime/system/boot/boot_exit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/kernel/io.h"
#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/net/nethle.h"

namespace kernel {
namespace {

constexpr uint32_t kDisplayMagic = 0x50535044;  // "DPSP"

// What the next SavePersistedDisplay writes besides the picture. The Direct3D layer saves under
// its own lock; the mark and the name come from elsewhere, so they have a lock of their own.
std::mutex g_display_lock;
bool g_display_marked = false;
std::string g_shown_picture;

// The folder of g_launch_file, up to and including its last separator; empty when it has none
// (before the boot).
std::string DataFolder() {
    const size_t slash = g_launch_file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : g_launch_file.substr(0, slash + 1);
}

void LogWriteFailure(const std::string& path, int error) {
    logx::Write(3, "relaunch: cannot write %s: %s", path.c_str(), std::strerror(error));
}

// Writes everything, across short writes and interruptions; 0 or errno.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(size_t(n));
    }
    return 0;
}

// Writes a file of the data folder. The folder is made when it is missing: the guest's hard
// disk may not have been written to yet, and the data a relaunch carries over would be lost.
int WriteDataFile(const std::string& path, std::initializer_list<std::string_view> parts) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (error) return error.value();
    return ReplaceFile(path, parts);
}

[[noreturn]] void CannotStart(const std::string& target, int error) {
    logx::WriteLast(3, "relaunch: cannot start %s (%d)", target.c_str(), error);
    logx::Flush();
    std::_Exit(1);
}

}  // namespace

int ReplaceFile(const std::string& path, std::initializer_list<std::string_view> parts) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    for (std::string_view part : parts)
        if ((error = WriteAll(fd, part)) != 0) break;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

bool WriteLaunchFile(const uint8_t* page) {
    const int error = WriteDataFile(
        g_launch_file, {std::string_view(reinterpret_cast<const char*>(page), kLaunchPageBytes)});
    if (error != 0) LogWriteFailure(g_launch_file, error);
    return error == 0;
}

std::vector<std::string> RelaunchArguments(const std::string& target) {
    std::vector<std::string> arguments{target, "--relaunched"};
    if (app::Instance() != 0) {
        arguments.push_back("--instance");
        arguments.push_back(std::to_string(app::Instance()));
    }
    if (app::PortArg() != 0) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(app::PortArg()));
    }
    if (!app::JoinArg().empty()) {
        arguments.push_back("--join");
        arguments.push_back(app::JoinArg());
    }
    return arguments;
}

void Relaunch(const char* executable) {
    // The guest's file writes must be on disk before the next run reads them.
    FlushPendingIo();
    logx::Flush();

    // The executable the title table names lives beside the running one. Without the running
    // program's own path there is no folder to find it in, and running the bare name would
    // start whatever the working folder holds under that name.
    char own[4096];
    const ssize_t n = ::readlink("/proc/self/exe", own, sizeof own - 1);
    if (n <= 0 || size_t(n) >= sizeof own - 1) CannotStart(executable, n < 0 ? errno : ENAMETOOLONG);
    const std::string own_path(own, size_t(n));
    const size_t slash = own_path.rfind('/');
    const std::string target =
        (slash == std::string::npos ? std::string() : own_path.substr(0, slash + 1)) + executable;

    nethle::CloseSockets();

    const std::vector<std::string> arguments = RelaunchArguments(target);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(target.c_str(), argv.data());
    CannotStart(target, errno);
}

void Shutdown(int status) {
    FlushPendingIo();
    logx::WriteLast(4, "Exit (%d)", status);
    logx::Flush();
    std::_Exit(status);
}

void SavePersistedDisplay(uint32_t common, uint32_t format, uint32_t size, const void* pixels,
                          uint32_t byte_count) {
    const std::string folder = DataFolder();
    if (folder.empty()) {
        LogWriteFailure("display.bin", ENOENT);  // no data folder before the boot
        return;
    }
    const std::string path = folder + "display.bin";
    std::string name;
    uint32_t marked;
    {
        std::lock_guard<std::mutex> hold(g_display_lock);
        name = g_shown_picture;
        marked = g_display_marked ? 1 : 0;
    }
    const uint32_t header[7] = {kDisplayMagic, common, format, size, byte_count, marked,
                                uint32_t(name.size())};
    const int error = WriteDataFile(
        path, {std::string_view(reinterpret_cast<const char*>(header), sizeof header),
               std::string_view(static_cast<const char*>(pixels), byte_count), name});
    if (error != 0) LogWriteFailure(path, error);
}

void MarkPersistedDisplay() {
    std::lock_guard<std::mutex> hold(g_display_lock);
    g_display_marked = true;
}

void SetShownPicture(std::string name) {
    std::lock_guard<std::mutex> hold(g_display_lock);
    g_shown_picture = std::move(name);
}

std::wstring HandoverEvent(unsigned long n) {
    return std::wstring(L"Local\\") + (app::kGame.name ? app::kGame.name : L"") + L"Handover-" +
           std::to_wstring(n);
}

}  // namespace kernel
