#pragma once
// The shader record: every shader and pipeline description the renderer built, kept across
// runs in the cache folder so the next start can build them all ahead of the game.
//
// shaders.rec: "XSRC", u32 version 1, u64 build id, then records {u8 kind, u16 length, bytes}.
// shader_programs.bin: "XSVP", u32 version 1, then programs {u64 id, u32 word count (at most
// 544), words}. All little-endian. Loading keeps the valid prefix of each file and drops repeated
// ids; with writing on, a file with a damaged tail is rewritten to its valid prefix, one from
// another build is started over, and new descriptions are appended one write at a time.
// Neither file is read past its first 64 MiB nor grows past them: what lies past is neither
// loaded nor added to, so that opening costs no more whatever a file's length.
//
// Only one program writes the files at a time: a second game program that finds them locked
// reads them only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/d3d/shaderlog/shaderlog_files.h"

namespace gpu::shaderlog {

enum class Kind : uint8_t {
    kVertex = 1,    // a VertexEntry, 48 bytes
    kPixel = 2,     // a PixelKey, 352 bytes
    kPipeline = 3,  // a PipelineEntry, 200 bytes
};

constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxProgramWords = 544;
constexpr size_t kMaxRecordBytes = 65535;
constexpr size_t kRecordHeader = 16;   // magic, version, build
constexpr size_t kProgramHeader = 8;   // magic, version

// The id of a description: its hash seeded with the kind.
uint64_t Id(Kind kind, const void* bytes, size_t length);

// One loaded record.
struct Entry {
    uint8_t kind = 0;
    uint64_t id = 0;
    std::vector<uint8_t> bytes;
};

class Recorder {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Loads both files from the folder; with write, also opens them for appending, repairing
    // them first. Called once.
    void Open(const std::filesystem::path& folder, uint64_t build, bool write);
    // Records a description once per run (one written record per id).
    void Add(Kind kind, const void* bytes, size_t length);
    // Records a vertex program once per run.
    void AddProgram(uint64_t id, const std::vector<uint32_t>& words);

    // Whether each file is open for appending.
    bool WritingRecords() const { return records_file_.Open(); }
    bool WritingPrograms() const { return programs_file_.Open(); }

    // What Open loaded, in file order without repeated ids; the caller moves them out.
    std::vector<Entry> entries;
    std::unordered_map<uint64_t, std::vector<uint32_t>> programs;

private:
    std::unordered_set<uint64_t> seen_;
    std::unordered_set<uint64_t> programs_seen_;
    Writer records_file_;
    Writer programs_file_;
};

}  // namespace gpu::shaderlog
