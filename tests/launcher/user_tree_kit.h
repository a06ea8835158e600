#pragma once
// Test helpers for folders a test lays out on disk and compares before and after: writing and
// reading a file's bytes, and a snapshot of a whole tree that shows links as links.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace user_tree {

inline void WriteBytes(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << data;
    ASSERT_TRUE(file.good()) << path;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every entry below root by its path relative to root: a link by its target (never followed), a
// folder as "/", a regular file by its bytes, anything else as "<special>".
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string key = fs::relative(path, root).string();
        if (fs::is_symlink(fs::symlink_status(path)))
            tree[key] = "link to " + fs::read_symlink(path).string();
        else if (fs::is_directory(path))
            tree[key] = "/";
        else if (fs::is_regular_file(path))
            tree[key] = ReadBytes(path);
        else
            tree[key] = "<special>";
    }
    return tree;
}

}  // namespace user_tree
