#pragma once
// Test helpers shared by the disc-image tests: scratch folders, source trees and images built
// with tools/make_xiso.py (an independent writer of the format).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef VARROW_PYTHON
#define VARROW_PYTHON "python3"
#endif

namespace xiso_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "varrow-disc-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Deterministic bytes that differ from file to file.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline void WriteFile(const fs::path& path, size_t size, uint32_t seed) { WriteFile(path, Pattern(size, seed)); }

// A file of the given size that is a hole except for tail at its very end.
inline void WriteSparse(const fs::path& path, uint64_t size, const std::vector<uint8_t>& tail) {
    WriteFile(path, {});
    fs::resize_file(path, size);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(size - tail.size()));
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
}

// A file's bytes, read in one call (byte-wise stream reads of the tens of megabytes some tests
// write take minutes under a sanitizer); empty when it cannot be opened.
inline std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// Runs a shell command; returns its exit status and what it printed.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds image from source with tools/make_xiso.py; throws with the tool's output on failure.
inline void MakeImage(const fs::path& source, const fs::path& image, const std::vector<std::string>& options = {}) {
    std::string command = VARROW_PYTHON;
    for (const std::string& word : {std::string(VARROW_SOURCE_DIR) + "/tools/make_xiso.py", std::string("--quiet"),
                                    source.string(), image.string()})
        command.append(" ").append(Quote(word));
    for (const std::string& option : options)
        command.append(" ").append(Quote(option));
    std::string output;
    if (RunCommand(command, &output) != 0)
        throw std::runtime_error("make_xiso.py failed: " + output);
}

// make_xiso.py options for a chain of `levels` folders named `name`, each table holding 12000
// made-up empty files; ManyEntriesTree makes the folders in the source tree they are added to.
inline std::vector<std::string> ManyEntries(const std::string& name, int levels) {
    std::vector<std::string> options;
    std::string path;
    for (int i = 0; i < levels; ++i) {
        path += (i ? "/" : "") + name;
        options.insert(options.end(), {"--extra-files", path, "12000"});
    }
    return options;
}

inline std::function<void(const fs::path&)> ManyEntriesTree(const std::string& name, int levels) {
    return [=](const fs::path& source) {
        fs::path path = source;
        for (int i = 0; i < levels; ++i)
            path /= name;
        fs::create_directories(path);
    };
}

inline std::string Sha1Sum(const fs::path& file) {
    std::string output;
    if (RunCommand(std::string("sha1sum ").append(Quote(file.string())), &output) != 0 || output.size() < 40)
        throw std::runtime_error("sha1sum failed: " + output);
    return output.substr(0, 40);
}

// Bytes the file really occupies on disk.
inline uint64_t DiskBytes(const fs::path& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return uint64_t(st.st_blocks) * 512;
}

// Regular files below root, as paths relative to it with "/" between components.
inline std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file())
            files.push_back(fs::relative(item.path(), root).generic_string());
    }
    return files;
}

// Source trees for round trips. Each holds a top-level default.xbe.
//   "flat": a few files in the root.
//   "nested": folders three deep, an empty file, sizes around a sector and a 4 MiB chunk,
//             and a folder of 150 files whose table spans several sectors.
//   "deep32": a file 32 folders below the root, the deepest nesting that is accepted.
//   "deep33": the same 33 folders deep, one too many.
inline void MakeLayout(const std::string& layout, const fs::path& dir) {
    fs::create_directories(dir);
    WriteFile(dir / "default.xbe", 70000, 1);
    if (layout == "flat") {
        WriteFile(dir / "readme.txt", 1234, 2);
        WriteFile(dir / "Data.bin", 2048, 3);
    } else if (layout == "nested") {
        WriteFile(dir / "media" / "intro.xmv", 9 * 1024 * 1024 + 17, 4);
        WriteFile(dir / "media" / "sound" / "music.wma", 2049, 5);
        WriteFile(dir / "media" / "sound" / "fx" / "hit.wav", 2047, 6);
        WriteFile(dir / "media" / "sound" / "fx" / "empty.wav", 0, 7);
        WriteFile(dir / "levels" / "Level01.map", 4 * 1024 * 1024, 8);
        for (int i = 0; i < 150; ++i)
            WriteFile(dir / "many" / ("texture_with_a_long_name_" + std::to_string(i) + ".xpr"), size_t(i * 37), 100 + i);
    } else if (layout == "deep32" || layout == "deep33") {
        fs::path path = dir;
        const int depth = layout == "deep32" ? 32 : 33;
        for (int i = 0; i < depth; ++i)
            path /= std::string("d").append(std::to_string(i));
        WriteFile(path / "bottom.bin", 3000, 9);
    } else {
        throw std::runtime_error("unknown layout " + layout);
    }
}

}  // namespace xiso_test
