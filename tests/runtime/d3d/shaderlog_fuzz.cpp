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
#include "tests/kit/private_tmp.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kBuild = 0x0123456789ABCDEF;

std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Aborts instead of asserting, so libFuzzer reports the failed property as a crash with its input.
void Check(bool ok) {
    if (!ok) std::abort();
}

struct Loaded {
    std::vector<gpu::shaderlog::Entry> entries;
    std::unordered_map<uint64_t, std::vector<uint32_t>> programs;
};

// Opens the folder, to read or to write, and checks every loaded entry: kind 1 to 3, a body that
// fits a 16-bit length, and an id that matches Id over its kind and bytes. Every program holds at
// most 544 words.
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

// Entries must match in order by id and bytes; the program maps must be equal as wholes.
bool Same(const Loaded& a, const Loaded& b) {
    if (a.entries.size() != b.entries.size() || a.programs != b.programs) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].id != b.entries[i].id || a.entries[i].bytes != b.entries[i].bytes)
            return false;
    return true;
}

fs::path& Folder() { return private_tmp::Folder(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Gives the fuzzer a private folder and sends the log into it.
    private_tmp::Make("shaderlog fuzzer", *argc, *argv);
    logx::Init(Folder() / "logs", "fuzz", false);  // keeps the loader's lines off the terminal
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = Folder();
    if (size == 0) return 0;
    // The first byte only picks the file; both files are removed first, so only the chosen one
    // exists when the folder is opened.
    const fs::path file = folder / ((data[0] & 1) ? "shader_programs.bin" : "shaders.rec");
    fs::remove(folder / "shaders.rec");
    fs::remove(folder / "shader_programs.bin");
    const std::vector<uint8_t> bytes(data + 1, data + size);
    {
        // The stream closes at the end of this scope, so the bytes are on disk before the first
        // Open.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const Loaded read = Load(folder, false);
    // A read-only Open leaves the file byte for byte as written.
    Check(Read(file) == bytes);
    const Loaded written = Load(folder, true);
    Check(Same(read, written));
    // A second writing Open must load the same records and leave the repaired file as it is.
    const std::vector<uint8_t> repaired = Read(file);
    Check(Same(Load(folder, true), read));
    Check(Read(file) == repaired);
    return 0;
}
