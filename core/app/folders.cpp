#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/app/settings.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::mutex& OverrideLock() {
    static std::mutex lock;
    return lock;
}
fs::path& ExeOverride() {
    static fs::path folder;
    return folder;
}

fs::path ExeDir() {
    {
        std::lock_guard<std::mutex> hold(OverrideLock());
        if (!ExeOverride().empty()) return ExeOverride();
    }
    static const fs::path folder = [] {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n < 1) {
            std::error_code error;
            return fs::current_path(error);
        }
        return fs::path(std::string(buffer, size_t(n))).parent_path();
    }();
    return folder;
}

bool Portable() {
    std::error_code error;
    return fs::exists(ExeDir() / "portable.txt", error);
}

// XDG base folder: the variable when it holds an absolute path, else home + fallback.
fs::path XdgBase(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / fallback;
}

fs::path Clean(const fs::path& p) {
    fs::path clean = p.lexically_normal();
    if (!clean.has_filename() && clean.has_parent_path() && clean != clean.root_path())
        clean = clean.parent_path();
    return clean;
}

fs::path UserFolder(const char* variable, const char* fallback) {
    return Clean(XdgBase(variable, fallback) / "Brackenport");
}

fs::path Created(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

fs::path StatePath() { return Portable() ? ExeDir() : UserFolder("XDG_STATE_HOME", ".local/state"); }
fs::path DataPath() { return Portable() ? ExeDir() : UserFolder("XDG_DATA_HOME", ".local/share"); }
fs::path CachePath() {
    return Portable() ? ExeDir() / "cache" : UserFolder("XDG_CACHE_HOME", ".cache");
}

}  // namespace

void SetExeDirForTest(const fs::path& folder) {
    std::lock_guard<std::mutex> hold(OverrideLock());
    ExeOverride() = folder;
}

fs::path ConfigDir() { return Portable() ? ExeDir() : UserFolder("XDG_CONFIG_HOME", ".config"); }

fs::path SettingsPath(const char* settings_file) {
    return ConfigDir() / (settings_file && *settings_file ? settings_file : "settings.toml");
}

fs::path StateDir() { return Created(StatePath()); }
fs::path DataDir() { return Created(DataPath()); }
fs::path CacheDir() { return Created(CachePath()); }

void MoveOldData() {
    if (Portable()) return;
    std::error_code error;
    const fs::path data = DataPath();
    const fs::path old_logs = data / "logs";
    const fs::path new_logs = StatePath() / "logs";
    if (fs::is_directory(old_logs, error) && !fs::exists(new_logs, error)) {
        fs::create_directories(StatePath(), error);
        fs::rename(old_logs, new_logs, error);
    }
    const fs::path old_cache = data / "cache";
    const fs::path new_cache = CachePath();
    if (fs::is_directory(old_cache, error) && !fs::exists(new_cache, error)) {
        fs::create_directories(new_cache.parent_path(), error);
        fs::rename(old_cache, new_cache, error);
    }
}

}  // namespace app
