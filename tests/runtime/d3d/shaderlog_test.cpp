// The shader record files: crafted files of every kind of damage, every truncation and byte flip
// of a small file, appends, a second writer, a failing disk, files at and past the 64 MiB cap
// and a folder in the file's place.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "core/logx/logx.h"
#include "runtime/d3d/shaderlog/shaderlog.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/runtime/d3d/shaderlog_fixture.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace shaderlog_test;
using gpu::shaderlog::Kind;
using gpu::shaderlog::Recorder;

constexpr uint64_t kBuild = 0x1122334455667788;

class ShaderLog : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temp_.path() / "cache";
        fs::create_directories(folder_);
        ASSERT_TRUE(logx::Init(temp_.path() / "logs", "shaders", false));
    }

    fs::path Records() const { return folder_ / "shaders.rec"; }
    fs::path Programs() const { return folder_ / "shader_programs.bin"; }

    static std::optional<Bytes> Read(const fs::path& path) {
        if (!fs::is_regular_file(path)) return std::nullopt;
        return xiso_test::ReadFile(path);
    }

    // Gives path the bytes of prepared (a file beside the cache folder) followed by tail. The
    // kernel copies the large part, so a case over a file of tens of megabytes does not build and
    // write a copy of its own under the sanitizer.
    static void CopyWithTail(const fs::path& prepared, const fs::path& path, const Bytes& tail) {
        fs::copy_file(prepared, path, fs::copy_options::overwrite_existing);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
        out.close();
        ASSERT_TRUE(out) << "cannot append to " << path;
        ASSERT_EQ(fs::file_size(path), fs::file_size(prepared) + tail.size()) << path;
    }

    // The log written since the last call.
    std::string NewLog() {
        const std::string all = gpu::testing::LogText();
        const std::string fresh = all.substr(std::min(log_seen_, all.size()));
        log_seen_ = all.size();
        return fresh;
    }

    // Files in the folder besides the two record files.
    std::vector<std::string> Strays() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name != "shaders.rec" && name != "shader_programs.bin") names.push_back(name);
        }
        return names;
    }

    xiso_test::TempDir temp_;
    fs::path folder_;
    size_t log_seen_ = 0;
};

struct Want {
    uint8_t kind;
    Bytes bytes;
};

void ExpectEntries(const Recorder& recorder, const std::vector<Want>& want, const char* name) {
    ASSERT_EQ(recorder.entries.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(recorder.entries[i].kind, want[i].kind) << name << " entry " << i;
        EXPECT_EQ(recorder.entries[i].bytes, want[i].bytes) << name << " entry " << i;
        EXPECT_EQ(recorder.entries[i].id,
                  gpu::shaderlog::Id(Kind(want[i].kind), want[i].bytes.data(),
                                     want[i].bytes.size()))
            << name << " entry " << i;
    }
}

TEST_F(ShaderLog, CraftedRecordFiles) {
    const Bytes header = RecordsHeader(kBuild);
    const Bytes r1 = Record(1, Vertex(1));
    const Bytes r2 = Record(2, Pixel(2));
    const Bytes r3 = Record(3, Pipeline(3));
    const Bytes extra = Record(3, Pipeline(9));  // appended by every writing case
    const std::string another = "is from another build";
    struct Case {
        const char* name;
        std::optional<Bytes> file;  // none: missing
        bool write;
        std::vector<Want> entries;
        std::optional<Bytes> after;  // the file after Open; none: still missing
        std::string line;            // expected in the log ("" = no "another build" line)
    };
    Bytes past_end = Join({header, r1});
    past_end.push_back(2);
    Put(past_end, uint16_t(1000));
    past_end.resize(past_end.size() + 10, 0xEE);
    const Case cases[] = {
        {"missing, reading", std::nullopt, false, {}, std::nullopt, ""},
        {"missing, writing", std::nullopt, true, {}, header, ""},
        {"empty, reading", Bytes{}, false, {}, Bytes{}, ""},
        {"empty, writing", Bytes{}, true, {}, header, ""},
        {"wrong magic", Join({RecordsHeader(kBuild, "XSRD"), r1}), true, {},
         header, another + ", starting it over"},
        {"wrong version", Join({RecordsHeader(kBuild, "XSRC", 2), r1}), false, {},
         Join({RecordsHeader(kBuild, "XSRC", 2), r1}), another + "\n"},
        {"wrong build", Join({RecordsHeader(kBuild + 1), r1}), true, {}, header,
         another + ", starting it over"},
        {"shorter than a header", Bytes(header.begin(), header.begin() + 10), true, {}, header,
         another + ", starting it over"},
        {"header only", header, true, {}, header, ""},
        {"three records", Join({header, r1, r2, r3}), true,
         {{1, Vertex(1)}, {2, Pixel(2)}, {3, Pipeline(3)}}, Join({header, r1, r2, r3}), ""},
        {"repeats", Join({header, r1, r2, r1, r2}), true, {{1, Vertex(1)}, {2, Pixel(2)}},
         Join({header, r1, r2, r1, r2}), ""},
        {"kind 0", Join({header, r1, Record(0, Vertex(5)), r2}), true, {{1, Vertex(1)}},
         Join({header, r1}), ""},
        {"kind 4", Join({header, r1, Record(4, Vertex(5)), r2}), true, {{1, Vertex(1)}},
         Join({header, r1}), ""},
        {"kind 255", Join({header, r1, Record(255, Vertex(5)), r2}), false, {{1, Vertex(1)}},
         Join({header, r1, Record(255, Vertex(5)), r2}), ""},
        {"length past the end", past_end, true, {{1, Vertex(1)}}, Join({header, r1}), ""},
        {"a head cut short", Join({header, r1, Bytes{2, 0x60}}), true, {{1, Vertex(1)}},
         Join({header, r1}), ""},
        {"empty description", Join({header, Record(2, {})}), false, {{2, {}}},
         Join({header, Record(2, {})}), ""},
    };
    for (const Case& c : cases) {
        fs::remove(Records());
        fs::remove(Programs());
        if (c.file) xiso_test::WriteFile(Records(), *c.file);
        NewLog();
        {
            Recorder recorder;
            recorder.Open(folder_, kBuild, c.write);
            ExpectEntries(recorder, c.entries, c.name);
            EXPECT_EQ(recorder.WritingRecords(), c.write) << c.name;
            EXPECT_EQ(Read(Records()), c.after) << c.name;
            const std::string log = NewLog();
            if (c.line.empty())
                EXPECT_EQ(log.find(another), std::string::npos) << c.name << "\n" << log;
            else
                EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
            EXPECT_NE(log.find("shaders: " + std::to_string(c.entries.size()) +
                               " recorded shaders and pipelines, 0 vertex programs"),
                      std::string::npos)
                << c.name << "\n" << log;
            recorder.Add(Kind::kPipeline, Pipeline(9).data(), 200);
            // The entries list is what was loaded; new records only reach the file.
            EXPECT_EQ(recorder.entries.size(), c.entries.size()) << c.name;
            if (c.write) {
                EXPECT_EQ(Read(Records()), Join({*c.after, extra})) << c.name;
            } else {
                EXPECT_EQ(Read(Records()), c.after) << c.name;
                EXPECT_EQ(Read(Programs()), std::nullopt) << c.name;
            }
        }
        EXPECT_TRUE(Strays().empty()) << c.name;
    }
}

TEST_F(ShaderLog, LastRecordCutAtEveryByte) {
    const Bytes whole = Join({RecordsHeader(kBuild), Record(1, Vertex(1)), Record(3, Pipeline(3))});
    const size_t last = 16 + 51;
    for (size_t cut = last + 1; cut < whole.size(); ++cut) {
        const Bytes file(whole.begin(), whole.begin() + ptrdiff_t(cut));
        xiso_test::WriteFile(Records(), file);
        {
            Recorder reader;
            reader.Open(folder_, kBuild, false);
            ExpectEntries(reader, {{1, Vertex(1)}}, "reading");
            EXPECT_EQ(Read(Records()), file) << cut;
        }
        // The repair never cuts the old file short: whoever has it open still reads all of it.
        const int old_file = open(Records().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(old_file, 0);
        Recorder writer;
        writer.Open(folder_, kBuild, true);
        ExpectEntries(writer, {{1, Vertex(1)}}, "writing");
        EXPECT_EQ(Read(Records()), Bytes(whole.begin(), whole.begin() + ptrdiff_t(last))) << cut;
        Bytes old_bytes(file.size() + 1);
        EXPECT_EQ(pread(old_file, old_bytes.data(), old_bytes.size(), 0), ssize_t(file.size()));
        old_bytes.resize(file.size());
        EXPECT_EQ(old_bytes, file) << cut;
        close(old_file);
        // New records follow the last whole one.
        writer.Add(Kind::kPipeline, Pipeline(3).data(), 200);
        EXPECT_EQ(Read(Records()), whole) << cut;
    }
}

// A shaders.rec of the largest records, 40 of them past the read cap: record i is a pixel key
// of 65,535 bytes that starts with i.
constexpr size_t kLargest = 65535;
constexpr size_t kLargestRecord = 3 + kLargest;
constexpr size_t kWithinCap = (gpu::shaderlog::kReadCap - 16) / kLargestRecord;
constexpr size_t kPastCap = 40;

Bytes LargestBody(size_t i) {
    Bytes body(kLargest, 0);
    std::memcpy(body.data(), &i, sizeof i);
    return body;
}

Bytes RecordsPastTheCap() {
    Bytes whole = RecordsHeader(kBuild);
    whole.reserve(16 + (kWithinCap + kPastCap + 1) * kLargestRecord);
    for (size_t i = 0; i < kWithinCap + kPastCap; ++i) {
        Put(whole, uint8_t(2));
        Put(whole, uint16_t(kLargest));
        const size_t at = whole.size();
        whole.resize(at + kLargest, 0);
        std::memcpy(whole.data() + at, &i, sizeof i);
    }
    return whole;
}

// A shader_programs.bin of the longest programs, program id n (from 1) running past the cap.
Bytes ProgramsPastTheCap() {
    const std::vector<uint32_t> most(544, 0xABCD);
    Bytes whole = ProgramsHeader();
    for (uint64_t id = 1; whole.size() < gpu::shaderlog::kReadCap + (1u << 20); ++id) {
        const Bytes program = Program(id, most);
        whole.insert(whole.end(), program.begin(), program.end());
    }
    return whole;
}

// The cap as the recorder's users are promised it: 64 MiB of each file, no more.
constexpr uint64_t kCap = 64ull << 20;
constexpr const char* kUnreadLine = "are read; nothing past them is loaded or added";
constexpr const char* kFullLine = "has reached its 64 MiB cap; nothing more is recorded in it";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Writes a shaders.rec of n of the largest records, record i's body zero but for i in its first
// eight bytes, then tail. Only the heads and the indices are written: the rest of the file is a
// hole, so a file of hundreds of megabytes costs a few megabytes of disk and no time to write.
void WriteSparseRecords(const fs::path& path, size_t n, const Bytes& tail) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const uint64_t end = 16 + uint64_t(n) * kLargestRecord;
    ASSERT_EQ(ftruncate(fd, off_t(end + tail.size())), 0) << path;
    const Bytes header = RecordsHeader(kBuild);
    ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
    for (size_t i = 0; i < n; ++i) {
        Bytes head = {2, 0xFF, 0xFF};
        Put(head, uint64_t(i));
        const off_t at = off_t(16 + uint64_t(i) * kLargestRecord);
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), at), ssize_t(head.size())) << i;
    }
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(end)), ssize_t(tail.size()));
    close(fd);
}

// What this process has read so far, as the kernel counts it: bytes and read calls.
struct ReadTally {
    uint64_t bytes = 0;
    uint64_t calls = 0;
};

std::optional<ReadTally> ProcessReads() {
    std::ifstream io("/proc/self/io");
    std::optional<uint64_t> bytes, calls;
    std::string key;
    uint64_t value;
    while (io >> key >> value) {
        if (key == "rchar:") bytes = value;
        if (key == "syscr:") calls = value;
    }
    if (!bytes || !calls) return std::nullopt;
    return ReadTally{*bytes, *calls};
}

// A shaders.rec of 320 MiB of whole records: opening it, to read or to write, reads at most the
// cap's worth in a few calls, loads the records that lie wholly within the cap and changes and
// adds nothing. Under the rule the reading is bounded by the cap, not by the file; a walk of
// the records past the cap would read 256 MiB more in thousands of calls.
TEST_F(ShaderLog, OpeningFarPastTheCapReadsAtMostTheCap) {
    if (!ProcessReads()) GTEST_SKIP() << "skipped: /proc/self/io gives no read counts here";
    constexpr size_t kRecords = 5120;  // 320 MiB
    ASSERT_NO_FATAL_FAILURE(WriteSparseRecords(Records(), kRecords, {}));
    const uint64_t length = fs::file_size(Records());
    ASSERT_GT(length, 5 * kCap);
    const size_t within = (kCap - 16) / kLargestRecord;
    const Bytes added = Vertex(77);
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "writing" : "reading");
        NewLog();
        Recorder recorder;
        const ReadTally before = *ProcessReads();
        recorder.Open(folder_, kBuild, write);
        const ReadTally after = *ProcessReads();
        EXPECT_LE(after.bytes - before.bytes, kCap + (1u << 20));
        EXPECT_LE(after.calls - before.calls, 64u);
        ASSERT_EQ(recorder.entries.size(), within);
        EXPECT_EQ(recorder.entries.front().bytes, LargestBody(0));
        EXPECT_EQ(recorder.entries.back().bytes, LargestBody(within - 1));
        EXPECT_FALSE(recorder.WritingRecords());
        recorder.Add(Kind::kVertex, added.data(), added.size());
        recorder.Add(Kind::kPixel, Pixel(3).data(), 352);
        EXPECT_EQ(fs::file_size(Records()), length);
        const std::string log = NewLog();
        EXPECT_EQ(Count(log, kUnreadLine), 1u) << log;
        EXPECT_EQ(Count(log, kFullLine), 0u) << log;
    }
    EXPECT_TRUE(Strays().empty());
}

// A writer stops at the cap: the record that would end past it is not written, and nothing is
// written after it, not even a record small enough to fit; it says so once. What it wrote up to
// the cap loads in the next run.
TEST_F(ShaderLog, AppendingStopsAtTheCap) {
    // shaders.rec 60 bytes short of the cap: room for one vertex entry and 9 bytes more.
    const size_t within = (kCap - 16) / kLargestRecord;
    const size_t filler = size_t(kCap - 60 - 16 - within * kLargestRecord) - 3;
    ASSERT_NO_FATAL_FAILURE(WriteSparseRecords(Records(), within, Record(2, Body(filler, 5))));
    ASSERT_EQ(fs::file_size(Records()), kCap - 60);
    // shader_programs.bin 32 bytes short: room for a two-word program and 12 bytes more.
    const std::vector<uint32_t> most(544, 0xABCD);
    Bytes programs = ProgramsHeader();
    programs.reserve(size_t(kCap));
    for (uint64_t id = 1; programs.size() + 12 + 544 * 4 < kCap - 32; ++id) {
        const Bytes program = Program(id, most);
        programs.insert(programs.end(), program.begin(), program.end());
    }
    ASSERT_GE(size_t(kCap - 32) - programs.size(), 12u);
    const size_t rest_words = (size_t(kCap - 32) - programs.size() - 12) / 4;
    programs = Join({programs, Program(1u << 20, std::vector<uint32_t>(rest_words, 7))});
    ASSERT_EQ(programs.size(), kCap - 32);
    xiso_test::WriteFile(Programs(), programs);
    programs.clear();
    programs.shrink_to_fit();

    NewLog();
    {
        Recorder writer;
        writer.Open(folder_, kBuild, true);
        ASSERT_TRUE(writer.WritingRecords() && writer.WritingPrograms());
        writer.Add(Kind::kVertex, Vertex(200).data(), 48);   // ends 9 bytes short of the cap
        writer.Add(Kind::kVertex, Vertex(201).data(), 48);   // would end past it
        writer.Add(Kind::kPixel, Body(4, 1).data(), 4);     // 7 bytes: would fit, but too late
        writer.Add(Kind::kVertex, Vertex(202).data(), 48);
        writer.AddProgram(2u << 20, {1, 2});                 // ends 12 bytes short
        writer.AddProgram(3u << 20, {1});                    // would end past it
        writer.AddProgram(4u << 20, {});                     // 12 bytes: would fit, too late
        EXPECT_FALSE(writer.WritingRecords());
        EXPECT_FALSE(writer.WritingPrograms());
        EXPECT_EQ(fs::file_size(Records()), kCap - 9);
        EXPECT_EQ(fs::file_size(Programs()), kCap - 12);
        const std::string log = NewLog();
        EXPECT_EQ(Count(log, kFullLine), 2u) << log;
        EXPECT_EQ(Count(log, "shaders.rec " + std::string(kFullLine)), 1u) << log;
        EXPECT_EQ(Count(log, "shader_programs.bin " + std::string(kFullLine)), 1u) << log;
        EXPECT_EQ(Count(log, kUnreadLine), 0u) << log;
    }
    Recorder next;
    next.Open(folder_, kBuild, false);
    ASSERT_EQ(next.entries.size(), within + 2);
    EXPECT_EQ(next.entries.back().bytes, Vertex(200));
    ASSERT_EQ(next.programs.count(2u << 20), 1u);
    EXPECT_EQ(next.programs[2u << 20], (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(next.programs.count(3u << 20), 0u);
    EXPECT_EQ(next.programs.count(4u << 20), 0u);
}

// Past the cap nothing is examined: whole records, a cut record, a bad kind or a cut head there
// are all left as they are, by a reader and by a writer, and nothing is appended after them.
TEST_F(ShaderLog, WhatLiesPastTheCapIsLeftAlone) {
    const size_t within = kWithinCap;  // whole records in the cap
    const Bytes whole = RecordsPastTheCap();
    ASSERT_GT(whole.size(), gpu::shaderlog::kReadCap + 16 * kLargestRecord);
    const fs::path prepared = temp_.path() / "whole.rec";
    xiso_test::WriteFile(prepared, whole);

    struct Case {
        const char* name;
        Bytes tail;  // appended after the whole records
    };
    const Case cases[] = {
        {"whole records past the cap", {}},
        {"a record cut past the cap", Join({Bytes{2, 0xFF, 0xFF}, Body(100, 9)})},
        {"a bad kind past the cap", Join({Bytes{7, 4, 0}, Body(4, 3)})},
        {"a header cut past the cap", Bytes{1, 0x30}},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(CopyWithTail(prepared, Records(), c.tail)) << c.name;
        for (bool write : {false, true}) {
            Recorder recorder;
            recorder.Open(folder_, kBuild, write);
            EXPECT_EQ(recorder.entries.size(), within) << c.name;
            recorder.Add(Kind::kVertex, Vertex(77).data(), Vertex(77).size());
        }
        const std::optional<Bytes> after = Read(Records());
        ASSERT_TRUE(after) << c.name;
        EXPECT_TRUE(*after == Join({whole, c.tail})) << c.name;
        EXPECT_TRUE(Strays().empty()) << c.name;
    }
}

// The same for the vertex program file.
TEST_F(ShaderLog, ProgramsPastTheCapAreLeftAlone) {
    const Bytes whole = ProgramsPastTheCap();
    const size_t length = whole.size();
    const fs::path prepared = temp_.path() / "whole.bin";
    xiso_test::WriteFile(prepared, whole);
    struct Case {
        const char* name;
        Bytes tail;
    };
    const Case cases[] = {
        {"whole programs past the cap", {}},
        {"a program cut past the cap", Program(1u << 30, {1, 2}, 3)},
        {"a count past the limit", Program(1u << 31, {1, 2}, 545)},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(CopyWithTail(prepared, Programs(), c.tail)) << c.name;
        Recorder writer;
        writer.Open(folder_, kBuild, true);
        writer.AddProgram(1u << 29, {1, 2, 3});
        EXPECT_EQ(fs::file_size(Programs()), length + c.tail.size()) << c.name;
    }
}

// A file past the cap is not appended to, in this run or the next: neither the descriptions and
// programs the renderer builds again nor new ones; the writer still holds both files.
TEST_F(ShaderLog, NothingIsAppendedToAFilePastTheCap) {
    const Bytes records = RecordsPastTheCap();
    const Bytes programs = ProgramsPastTheCap();
    xiso_test::WriteFile(Records(), records);
    xiso_test::WriteFile(Programs(), programs);
    const size_t last_program = (programs.size() - 8) / (12 + 544 * 4);  // the last id
    const std::vector<uint32_t> most(544, 0xABCD);
    const Bytes past = LargestBody(kWithinCap + kPastCap - 1);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        NewLog();
        Recorder writer;
        writer.Open(folder_, kBuild, true);
        EXPECT_FALSE(writer.WritingRecords());
        EXPECT_FALSE(writer.WritingPrograms());
        writer.Add(Kind::kPixel, past.data(), past.size());
        writer.AddProgram(last_program, most);
        writer.Add(Kind::kVertex, Vertex(77).data(), Vertex(77).size());
        writer.AddProgram(last_program + 1, {1, 2, 3});
        EXPECT_EQ(fs::file_size(Records()), records.size());
        EXPECT_EQ(fs::file_size(Programs()), programs.size());
        const std::string log = NewLog();
        EXPECT_EQ(Count(log, "shaders.rec are read; nothing past them is loaded or added"), 1u)
            << log;
        EXPECT_EQ(Count(log, "shader_programs.bin are read; nothing past them is loaded or added"),
                  1u)
            << log;
        // A second program still finds the pair held.
        Recorder second;
        second.Open(folder_, kBuild, true);
        EXPECT_NE(NewLog().find("shaders.rec is in use by another game program"),
                  std::string::npos);
    }
}

TEST_F(ShaderLog, CraftedProgramFiles) {
    const std::vector<uint32_t> three = {1, 2, 3};
    const std::vector<uint32_t> most(544, 0xABCD);
    const std::vector<uint32_t> too_many(545, 0xABCD);
    const Bytes header = ProgramsHeader();
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::pair<uint64_t, size_t>> programs;  // id, word count
        Bytes after;                                       // the file after Open with writing
    };
    const Case cases[] = {
        {"header only", header, {}, header},
        {"544 words", Join({header, Program(10, three), Program(11, most)}),
         {{10, 3}, {11, 544}}, Join({header, Program(10, three), Program(11, most)})},
        {"545 words first", Join({header, Program(12, too_many), Program(10, three)}), {}, header},
        {"545 words second", Join({header, Program(10, three), Program(12, too_many)}),
         {{10, 3}}, Join({header, Program(10, three)})},
        {"words past the end", Join({header, Program(10, three), Program(13, three, 4)}),
         {{10, 3}}, Join({header, Program(10, three)})},
        {"head cut short", Join({header, Program(10, three), Bytes(11, 0)}), {{10, 3}},
         Join({header, Program(10, three)})},
        {"repeated id", Join({header, Program(10, three), Program(10, {9})}), {{10, 3}},
         Join({header, Program(10, three), Program(10, {9})})},
        {"no words", Join({header, Program(14, {})}), {{14, 0}}, Join({header, Program(14, {})})},
        {"wrong magic", Join({ProgramsHeader("XSVQ"), Program(10, three)}), {}, header},
        {"wrong version", Join({ProgramsHeader("XSVP", 0), Program(10, three)}), {}, header},
        {"empty", {}, {}, header},
    };
    for (const Case& c : cases) {
        for (bool write : {false, true}) {
            fs::remove(Records());
            xiso_test::WriteFile(Programs(), c.file);
            NewLog();
            Recorder recorder;
            recorder.Open(folder_, kBuild, write);
            ASSERT_EQ(recorder.programs.size(), c.programs.size()) << c.name;
            for (const auto& [id, count] : c.programs) {
                ASSERT_EQ(recorder.programs.count(id), 1u) << c.name;
                EXPECT_EQ(recorder.programs[id].size(), count) << c.name;
            }
            if (recorder.programs.count(10)) {
                EXPECT_EQ(recorder.programs[10], three) << c.name;
            }
            EXPECT_EQ(Read(Programs()), write ? c.after : c.file) << c.name << " write " << write;
            // The log names only shaders.rec.
            EXPECT_EQ(NewLog().find("another build"), std::string::npos) << c.name;
        }
    }
}

// Every truncation and every single-byte change of a three-record file (and of a three-program
// file): nothing is read outside the bytes, loading keeps a valid prefix, reading leaves both
// files untouched, and a writer leaves files that load again to the same records with nothing
// to repair.
TEST_F(ShaderLog, EveryTruncationAndFlip) {
    const Bytes records = Join({RecordsHeader(kBuild), Record(1, Vertex(1)), Record(2, Pixel(2)),
                                Record(3, Pipeline(3))});
    const Bytes programs = Join({ProgramsHeader(), Program(1, {1, 2}), Program(2, {3}),
                                 Program(3, {4, 5, 6})});
    std::vector<std::pair<Bytes, Bytes>> variants;
    for (size_t n = 0; n <= records.size(); ++n)
        variants.push_back({Bytes(records.begin(), records.begin() + ptrdiff_t(n)), programs});
    for (size_t n = 0; n <= programs.size(); ++n)
        variants.push_back({records, Bytes(programs.begin(), programs.begin() + ptrdiff_t(n))});
    for (size_t i = 0; i < records.size(); ++i) {
        Bytes flipped = records;
        flipped[i] ^= 0xFF;
        variants.push_back({flipped, programs});
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        Bytes flipped = programs;
        flipped[i] ^= 0xFF;
        variants.push_back({records, flipped});
    }
    for (size_t v = 0; v < variants.size(); ++v) {
        const auto& [rec, prog] = variants[v];
        xiso_test::WriteFile(Records(), rec);
        xiso_test::WriteFile(Programs(), prog);
        Recorder reader;
        reader.Open(folder_, kBuild, false);
        for (const gpu::shaderlog::Entry& e : reader.entries) {
            EXPECT_TRUE(e.kind >= 1 && e.kind <= 3) << v;
            EXPECT_EQ(e.id, gpu::shaderlog::Id(Kind(e.kind), e.bytes.data(), e.bytes.size())) << v;
        }
        for (const auto& [id, words] : reader.programs) EXPECT_LE(words.size(), 544u) << v;
        ASSERT_EQ(Read(Records()), rec) << v;
        ASSERT_EQ(Read(Programs()), prog) << v;

        Recorder writer;
        writer.Open(folder_, kBuild, true);
        EXPECT_EQ(writer.entries.size(), reader.entries.size()) << v;
        EXPECT_EQ(writer.programs, reader.programs) << v;
        const Bytes repaired = *Read(Records());
        const Bytes repaired_programs = *Read(Programs());
        Recorder again;
        again.Open(folder_, kBuild, false);
        ASSERT_EQ(again.entries.size(), reader.entries.size()) << v;
        for (size_t i = 0; i < again.entries.size(); ++i)
            EXPECT_EQ(again.entries[i].bytes, reader.entries[i].bytes) << v;
        EXPECT_EQ(again.programs, reader.programs) << v;
        EXPECT_EQ(Read(Records()), repaired) << v;
        EXPECT_EQ(Read(Programs()), repaired_programs) << v;
        EXPECT_TRUE(Strays().empty()) << v;
    }
}

TEST_F(ShaderLog, DescriptionsAndProgramsAreWrittenOnceAndAtOnce) {
    xiso_test::WriteFile(Records(), Join({RecordsHeader(kBuild), Record(1, Vertex(1))}));
    Recorder recorder;
    recorder.Open(folder_, kBuild, true);
    const size_t start = Read(Records())->size();
    // Already loaded: nothing new.
    recorder.Add(Kind::kVertex, Vertex(1).data(), 48);
    EXPECT_EQ(Read(Records())->size(), start);
    // New: on disk as soon as Add returns, once.
    recorder.Add(Kind::kPixel, Pixel(4).data(), 352);
    EXPECT_EQ(Read(Records())->size(), start + 355);
    recorder.Add(Kind::kPixel, Pixel(4).data(), 352);
    EXPECT_EQ(Read(Records())->size(), start + 355);
    // The same bytes under another kind are another record.
    recorder.Add(Kind::kPipeline, Pixel(4).data(), 352);
    EXPECT_EQ(Read(Records())->size(), start + 2 * 355);
    // The largest description that fits a record, and one byte more, which is never written
    // but still counts as seen for the run.
    const Bytes largest = Body(65535, 7);
    const Bytes larger = Body(65536, 8);
    recorder.Add(Kind::kPixel, largest.data(), largest.size());
    EXPECT_EQ(Read(Records())->size(), start + 2 * 355 + 3 + 65535);
    recorder.Add(Kind::kPixel, larger.data(), larger.size());
    recorder.Add(Kind::kPixel, larger.data(), larger.size());
    EXPECT_EQ(Read(Records())->size(), start + 2 * 355 + 3 + 65535);

    const std::vector<uint32_t> most(544, 5);
    const std::vector<uint32_t> too_many(545, 5);
    recorder.AddProgram(20, most);
    recorder.AddProgram(20, {1});
    recorder.AddProgram(21, too_many);
    recorder.AddProgram(21, {1});
    EXPECT_EQ(Read(Programs()), Join({ProgramsHeader(), Program(20, most)}));
    EXPECT_TRUE(recorder.programs.empty());

    Recorder next;
    next.Open(folder_, kBuild, false);
    ASSERT_EQ(next.entries.size(), 4u);
    EXPECT_EQ(next.entries[3].bytes, largest);
    EXPECT_EQ(next.programs.size(), 1u);
}

TEST_F(ShaderLog, ASecondWriterOnlyReads) {
    xiso_test::WriteFile(Records(), Join({RecordsHeader(kBuild), Record(1, Vertex(1)),
                                          Bytes{3, 0xC8}}));  // a cut tail
    auto first = std::make_unique<Recorder>();
    first->Open(folder_, kBuild, true);
    ASSERT_TRUE(first->WritingRecords());
    const Bytes repaired = *Read(Records());
    NewLog();
    Recorder second;
    second.Open(folder_, kBuild, true);
    EXPECT_FALSE(second.WritingRecords());
    EXPECT_FALSE(second.WritingPrograms());
    ExpectEntries(second, {{1, Vertex(1)}}, "second");
    EXPECT_NE(NewLog().find("shaders.rec is in use by another game program, reading it only"),
              std::string::npos);
    second.Add(Kind::kPixel, Pixel(2).data(), 352);
    second.AddProgram(1, {1});
    EXPECT_EQ(Read(Records()), repaired);
    first->Add(Kind::kPixel, Pixel(3).data(), 352);
    EXPECT_EQ(Read(Records())->size(), repaired.size() + 355);
    // Once the first is gone the next one writes.
    first.reset();
    Recorder third;
    third.Open(folder_, kBuild, true);
    EXPECT_TRUE(third.WritingRecords());
    EXPECT_TRUE(third.WritingPrograms());
    EXPECT_EQ(third.entries.size(), 2u);
}

TEST_F(ShaderLog, AFolderWhereTheFileShouldBe) {
    fs::create_directories(Records() / "inside");
    for (bool write : {false, true}) {
        NewLog();
        Recorder recorder;
        recorder.Open(folder_, kBuild, write);
        EXPECT_TRUE(recorder.entries.empty());
        EXPECT_FALSE(recorder.WritingRecords());
        EXPECT_EQ(recorder.WritingPrograms(), write);
        const std::string log = NewLog();
        EXPECT_EQ(log.find("another build"), std::string::npos) << log;
        EXPECT_EQ(log.find("shaders: can't write " + folder_.string()) != std::string::npos, write)
            << log;
        recorder.Add(Kind::kVertex, Vertex(1).data(), 48);
        recorder.AddProgram(3, {1, 2});
        EXPECT_TRUE(fs::is_directory(Records() / "inside"));
        if (write) {
            EXPECT_EQ(Read(Programs()), Join({ProgramsHeader(), Program(3, {1, 2})}));
        }
    }
}

// A disk that takes part of a record: the rest of the run writes nothing more, says so once,
// and the next start cuts the partial record off.
TEST_F(ShaderLog, AppendingStopsAfterAShortWrite) {
    Bytes file = RecordsHeader(kBuild);
    for (uint8_t i = 0; i < 200; ++i) file = Join({file, Record(1, Vertex(i))});
    xiso_test::WriteFile(Records(), file);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        Recorder recorder;
        recorder.Open(folder_, kBuild, true);
        // Room for one more record and half of the next.
        const rlim_t limit = rlim_t(file.size() + 51 + 25);
        const struct rlimit cap = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(2);
        for (uint8_t i = 0; i < 4; ++i)
            recorder.Add(Kind::kVertex, Vertex(uint8_t(i + 200)).data(), 48);
        _exit(recorder.WritingRecords() ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(Records())->size(), file.size() + 51 + 25);
    const std::string log = NewLog();
    const std::string line = "shaders: only 25 of 51 bytes reached " + Records().string() +
                             "; nothing more is recorded in it";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    Recorder next;
    next.Open(folder_, kBuild, true);
    EXPECT_EQ(next.entries.size(), 201u);
    EXPECT_EQ(Read(Records())->size(), file.size() + 51);
}

}  // namespace
