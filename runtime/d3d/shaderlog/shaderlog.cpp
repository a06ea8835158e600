/*
 * Loads the two shader record files into entries and programs, keeping the longest run of whole,
 * well-formed records and dropping repeated ids, then readies each file for appending. Open locks
 * the records file first and takes the programs file only when the records file was not busy. Each
 * file's Hold then decides whether Repair rewrites it to its valid prefix or a fresh header, keeps
 * it as it is, or leaves it unwritten. Add and AddProgram share the seen sets with Open, so an id
 * loaded from disk or already added this run is not appended again.
 */
#include "runtime/d3d/shaderlog/shaderlog.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "core/gpu/records/hash.h"
#include "core/logx/logx.h"

namespace gpu::shaderlog {
namespace {

// Get and Put copy raw host-order bytes, so the files are little-endian only because this check
// holds.
static_assert(std::endian::native == std::endian::little, "the files are little-endian");

constexpr char kRecordMagic[4] = {'X', 'S', 'R', 'C'};
constexpr char kProgramMagic[4] = {'X', 'S', 'V', 'P'};

// Reads a T from bytes that may be unaligned; the caller must make sure sizeof(T) bytes are there.
template <class T>
T Get(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
void Put(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// 4 magic + 4 version + 8 build = 16 bytes, matching kRecordHeader. A file from another build
// fails StartsWith and is treated as foreign.
std::vector<uint8_t> RecordHeader(uint64_t build) {
    std::vector<uint8_t> header(kRecordMagic, kRecordMagic + 4);
    Put(header, kVersion);
    Put(header, build);
    return header;
}

// 4 magic + 4 version = 8 bytes, matching kProgramHeader.
std::vector<uint8_t> ProgramHeader() {
    std::vector<uint8_t> header(kProgramMagic, kProgramMagic + 4);
    Put(header, kVersion);
    return header;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& header) {
    return bytes.size() >= header.size() &&
           std::memcmp(bytes.data(), header.data(), header.size()) == 0;
}

// How a file is held: for writing, by another program, unwritable, or only read.
enum class Hold { kWrite, kBusy, kFailed, kRead };

// A lock that could not be taken, and any value outside the enum, end at the return after the
// switch.
Hold Take(Writer& writer, const std::filesystem::path& path) {
    switch (writer.Take(path)) {
        case Writer::Lock::kTaken: return Hold::kWrite;
        case Writer::Lock::kBusy: return Hold::kBusy;
        case Writer::Lock::kFailed: break;
    }
    return Hold::kFailed;
}

// Brings a file held for writing to its valid prefix (or a fresh header) and keeps it open.
void Repair(Writer& writer, Hold hold, const Contents& contents, uint64_t valid,
            const std::vector<uint8_t>& header, const std::filesystem::path& folder) {
    // kRead and kBusy files were never taken, so there is nothing to write. kFailed goes straight
    // to the log line.
    if (hold == Hold::kRead || hold == Hold::kBusy) return;
    if (hold == Hold::kWrite) {
        // A matched header already makes valid at least the header's length, so valid 0 means a
        // foreign or headerless file, which gets only a fresh header. valid equal to length means
        // every byte parsed, so appends go on from the end.
        if (valid != 0 && valid == contents.length) {
            writer.Keep();
        } else if (valid != 0) {
            writer.Replace(contents.bytes.data(), size_t(valid));
        } else {
            writer.Replace(header.data(), header.size());
        }
        // A failed Replace or Keep closes the writer, so Open is false here and the failure is
        // logged.
        if (writer.Open()) return;
    }
    logx::Write(2, "shaders: can't write %s", folder.c_str());
}

// A file whose whole records run on past what was read (past the cap, or cut short while being
// read) is kept as it is: what lies past is neither read, nor loaded, nor appended to, so that
// opening costs at most the cap's worth of reading and memory whatever the file's length. A
// file held for writing stays locked, so that no other program writes the pair.
void KeepUnread(Writer& writer, Hold hold, const Contents& contents,
                const std::filesystem::path& path, const std::filesystem::path& folder) {
    logx::Write(1, "shaders: only the first %zu of %llu bytes of %s are read; nothing past them "
                   "is loaded or added",
                contents.bytes.size(), static_cast<unsigned long long>(contents.length),
                path.c_str());
    // Passing the full length takes the Keep branch, since an unread file is longer than what was
    // read. The empty header is never used there.
    Repair(writer, hold, contents, contents.length, {}, folder);
    writer.Stop();
}

// head[0] is the kind, and only 1 to 3 are accepted. Callers use only whether a value comes back.
std::optional<uint64_t> RecordBody(const uint8_t* head) {
    if (head[0] == 0 || head[0] > 3) return std::nullopt;
    return Get<uint16_t>(head + 1);
}

// The count follows the 8-byte id. Any count above 544 marks damage; at most it means 544 * 4 =
// 2176 body bytes.
std::optional<uint64_t> ProgramBody(const uint8_t* head) {
    const uint32_t count = Get<uint32_t>(head + 8);
    if (count > kMaxProgramWords) return std::nullopt;
    return uint64_t(count) * 4;
}

}  // namespace

// The kind is ORed into the seed, so the same bytes under two kinds give two ids.
uint64_t Id(Kind kind, const void* bytes, size_t length) {
    return Hash(bytes, length, uint64_t(kind) | 0x5EC00000);
}

void Recorder::Open(const std::filesystem::path& folder, uint64_t build, bool write) {
    const std::filesystem::path records_path = folder / "shaders.rec";
    const std::filesystem::path programs_path = folder / "shader_programs.bin";

    // Whoever locks shaders.rec first writes both files; a second program only reads them.
    Hold records_hold = write ? Take(records_file_, records_path) : Hold::kRead;
    // Programs stay read-only when write is off or the records file is busy. A failed records lock
    // still lets the programs file be taken.
    Hold programs_hold = Hold::kRead;
    if (records_hold == Hold::kBusy)
        logx::Write(1, "shaders: %s is in use by another game program, reading it only",
                    records_path.c_str());
    else if (write)
        programs_hold = Take(programs_file_, programs_path);
    if (programs_hold == Hold::kBusy)
        logx::Write(1, "shaders: %s is in use by another game program, reading it only",
                    programs_path.c_str());

    // A held file is read through its locked descriptor, so the bytes are those of the file Repair
    // may replace.
    const Contents records = records_hold == Hold::kWrite ? records_file_.Read()
                                                          : ReadFile(records_path);
    const std::vector<uint8_t> records_header = RecordHeader(build);
    uint64_t records_valid = 0;
    bool records_unread = false;
    if (StartsWith(records.bytes, records_header)) {
        const uint8_t* const data = records.bytes.data();
        const size_t size = records.bytes.size();
        size_t at = kRecordHeader;
        bool damaged = false;
        // A partial 3-byte header at the end stops the walk before it, so records_valid leaves it
        // out.
        while (at + 3 <= size) {
            const uint8_t kind = data[at];
            const size_t length = Get<uint16_t>(data + at + 1);
            damaged = !RecordBody(data + at);
            // Because the loop condition keeps size - at - 3 from going negative, this comparison
            // cannot overflow, unlike at + 3 + length > size.
            if (damaged || length > size - at - 3) break;
            const uint8_t* const bytes = data + at + 3;
            const uint64_t id = Id(Kind(kind), bytes, length);
            // A repeated id still advances at, so it stays inside the valid prefix and in the
            // file.
            if (seen_.insert(id).second) entries.push_back({kind, id, {bytes, bytes + length}});
            at += 3 + length;
        }
        records_valid = at;
        // The walk reached the end of what was read, not damage, and the file goes on.
        records_unread = !damaged && size < records.length;
    } else if (records.length > 0) {
        // When the file is held, Repair later sees valid 0 and writes a fresh header.
        logx::Write(1, "shaders: %s is from another build%s", records_path.c_str(),
                    records_hold == Hold::kWrite ? ", starting it over" : "");
    }

    const Contents programs_bytes = programs_hold == Hold::kWrite ? programs_file_.Read()
                                                                  : ReadFile(programs_path);
    const std::vector<uint8_t> programs_header = ProgramHeader();
    uint64_t programs_valid = 0;
    bool programs_unread = false;
    if (StartsWith(programs_bytes.bytes, programs_header)) {
        const uint8_t* const data = programs_bytes.bytes.data();
        const size_t size = programs_bytes.bytes.size();
        size_t at = kProgramHeader;
        bool damaged = false;
        while (at + 12 <= size) {
            const uint64_t id = Get<uint64_t>(data + at);
            const uint32_t count = Get<uint32_t>(data + at + 8);
            damaged = !ProgramBody(data + at);
            // The count cap is checked first, so a huge count counts as damage rather than as a
            // record running past the read bytes.
            if (damaged || size_t(count) * 4 > size - at - 12) break;
            if (programs_seen_.insert(id).second) {
                // The word array is made only for the first copy of an id. memcpy is used because
                // the file bytes may be unaligned.
                std::vector<uint32_t>& words = programs[id];
                words.resize(count);
                if (count != 0) std::memcpy(words.data(), data + at + 12, size_t(count) * 4);
            }
            at += 12 + size_t(count) * 4;
        }
        programs_valid = at;
        programs_unread = !damaged && size < programs_bytes.length;
    }

    logx::Write(1, "shaders: %zu recorded shaders and pipelines, %zu vertex programs",
                entries.size(), programs.size());

    if (records_unread)
        KeepUnread(records_file_, records_hold, records, records_path, folder);
    else
        Repair(records_file_, records_hold, records, records_valid, records_header, folder);
    if (programs_unread)
        KeepUnread(programs_file_, programs_hold, programs_bytes, programs_path, folder);
    else
        Repair(programs_file_, programs_hold, programs_bytes, programs_valid, programs_header,
               folder);
}

// The id is marked seen before the open and size checks, so a description that is not written is
// not tried again this run.
void Recorder::Add(Kind kind, const void* bytes, size_t length) {
    const uint64_t id = Id(kind, bytes, length);
    if (!seen_.insert(id).second) return;
    // A length above 65535 would not fit the u16 length field.
    if (!records_file_.Open() || length > kMaxRecordBytes) return;
    std::vector<uint8_t> record;
    record.reserve(3 + length);
    Put(record, uint8_t(kind));
    Put(record, uint16_t(length));
    const uint8_t* const data = static_cast<const uint8_t*>(bytes);
    record.insert(record.end(), data, data + length);
    records_file_.Append(record.data(), record.size());
}

void Recorder::AddProgram(uint64_t id, const std::vector<uint32_t>& words) {
    if (!programs_seen_.insert(id).second) return;
    // More than 544 words would be read back as damage, so such a program is not written.
    if (!programs_file_.Open() || words.size() > kMaxProgramWords) return;
    std::vector<uint8_t> program;
    program.reserve(12 + words.size() * 4);
    Put(program, id);
    Put(program, uint32_t(words.size()));
    // Words go out in host order, which the assert at the top makes little-endian.
    const uint8_t* const data = reinterpret_cast<const uint8_t*>(words.data());
    program.insert(program.end(), data, data + words.size() * 4);
    programs_file_.Append(program.data(), program.size());
}

}  // namespace gpu::shaderlog
