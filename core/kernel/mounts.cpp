// The guest's device and drive names: a table of devices (guest device path -> host folder) and
// of symbolic links (guest name -> guest path), as the boot and the game's own mount calls set
// them up.

#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/io.h"
#include "core/logx/logx.h"

namespace kernel {
namespace {

constexpr int kMaxLinkDepth = 8;

struct MountTable {
    std::shared_mutex lock;
    std::vector<std::pair<std::string, std::string>> devices;  // lower-case guest path, host
    std::vector<std::pair<std::string, std::string>> links;    // lower-case guest name, target
};

MountTable& M() {
    static MountTable* table = new MountTable;
    return *table;
}

// Backslashes only, no trailing separator, lower case: the form names are compared in.
std::string Key(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    while (path.size() > 1 && path.back() == '\\') path.pop_back();
    return path;
}

std::string Slashes(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Length of the longest entry that is a whole-component prefix of path (compared in key
// form), and its index; 0 when none.
size_t LongestPrefix(const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::string& key, size_t& index) {
    size_t best = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].first;
        if (name.size() <= best || key.size() < name.size()) continue;
        if (key.compare(0, name.size(), name) != 0) continue;
        if (key.size() > name.size() && key[name.size()] != '\\') continue;
        best = name.size();
        index = i;
    }
    return best;
}

void Set(std::vector<std::pair<std::string, std::string>>& entries, std::string key,
         std::string value) {
    for (auto& entry : entries)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

}  // namespace

void MountDefaults(const std::string& game_location, const std::string& data_dir) {
    MountTable& m = M();
    std::unique_lock<std::shared_mutex> hold(m.lock);
    m.devices.clear();
    m.links.clear();
    Set(m.devices, Key("\\Device\\CdRom0"), game_location);
    for (int partition = 1; partition <= 5; ++partition) {
        const std::string name = "Partition" + std::to_string(partition);
        Set(m.devices, Key("\\Device\\Harddisk0\\" + name), data_dir + "/" + name);
    }
    const std::pair<const char*, const char*> drives[] = {
        {"\\??\\D:", "\\Device\\CdRom0"},
        {"\\??\\E:", "\\Device\\Harddisk0\\Partition1"},
        {"\\??\\C:", "\\Device\\Harddisk0\\Partition2"},
        {"\\??\\X:", "\\Device\\Harddisk0\\Partition3"},
        {"\\??\\Y:", "\\Device\\Harddisk0\\Partition4"},
    };
    for (const auto& [link, target] : drives) Set(m.links, Key(link), target);
    logx::Write(1, "kernel: D: is %s, the hard disk is %s", game_location.c_str(),
                data_dir.c_str());
}

bool CreateSymbolicLink(const std::string& link, const std::string& target) {
    if (Key(link).empty() || Key(target).empty()) return false;
    MountTable& m = M();
    std::unique_lock<std::shared_mutex> hold(m.lock);
    Set(m.links, Key(link), Slashes(target));
    logx::Write(1, "kernel: %s -> %s", link.c_str(), target.c_str());
    return true;
}

std::string ResolvePath(const std::string& guest_path) {
    std::string path = Slashes(guest_path);
    // "D:\x" is short for "\??\D:\x".
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        path = "\\??\\" + path;

    MountTable& m = M();
    std::shared_lock<std::shared_mutex> hold(m.lock);
    for (int depth = 0;; ++depth) {
        size_t index = 0;
        const size_t length = LongestPrefix(m.links, Key(path), index);
        if (length == 0) break;
        if (depth == kMaxLinkDepth) return {};  // links that lead to each other
        path = m.links[index].second + path.substr(length);
    }
    size_t index = 0;
    const size_t length = LongestPrefix(m.devices, Key(path), index);
    if (length == 0) return {};

    // The rest, component by component; ".." may not climb above the mount's folder.
    std::vector<std::string> parts;
    size_t at = length;
    while (at < path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string host = m.devices[index].second;
    for (const std::string& part : parts) host += "/" + part;
    return host;
}

void FlushPendingIo() {
    // Guest file I/O completes before its call returns, so nothing is ever outstanding.
}

void LogPendingIo() { logx::Write(3, "kernel: no I/O pending"); }

}  // namespace kernel
