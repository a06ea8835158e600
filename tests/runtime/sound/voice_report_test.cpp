// The sound layer's reports over a store built through the replacements: the state dump and the
// voice descriptions, the dump while another thread holds the layer's lock, the logged gains,
// the audible report (XBE_TRACE_AUDIOHLE, its own run) and the export audit over a hand-made
// XBE. The dump of the empty store must come first: it runs before any voice exists.
#include "runtime/sound/reports/voice_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/mixer/routes.h"
#include "runtime/sound/reports/audiohle_audit.h"
#include "runtime/system/boot/boot.h"
#include "tests/runtime/sound/audiohle_streams_kit.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"
#include "tests/runtime/sound/xbe_kit.h"
#include "tests/tools/make_xiso_fixture.h"

namespace audiohle_test {
namespace {

// The log, opened once for the process in a folder of its own.
struct LogFile {
    xiso_test::TempDir dir;
    LogFile() {
        if (!logx::Init(dir.path(), "game", false)) throw std::runtime_error("no log");
    }
};
LogFile& Logged() {
    static LogFile& log = *new LogFile;
    return log;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines logged since the offset, as "[level] text" (the time stamp cut off).
std::vector<std::string> LinesSince(size_t from) {
    std::istringstream in(ReadAll(logx::Path()).substr(from));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" [");
        lines.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return lines;
}
size_t LogSize() { return ReadAll(logx::Path()).size(); }

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// The one line that starts with the prefix; "" (and a failure) when there is not exactly one.
std::string LineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::string found;
    int count = 0;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found = line, ++count;
    EXPECT_EQ(count, 1) << "lines starting with \"" << prefix << "\"";
    return found;
}

class Report : public StreamTest {
protected:
    static void SetUpTestSuite() {
        StreamTest::SetUpTestSuite();
        Logged();
    }
    void TearDown() override {
        uint32_t x[4096];
        sfxdsp::Load({}, x);
        StreamTest::TearDown();
    }
    void Play(uint32_t buffer, uint32_t flags = 0) { Call(sub_004C50E4, {buffer, 0, 0, flags}, "Play"); }
    uint32_t Mono() { return Format(1, 1, 48000, 2, 16); }
};

TEST_F(Report, EmptyStoreIsTheSummaryAlone) {
    ReleaseCompletionThread();  // nothing has run: DoWork's time is 0 (never)
    audiohle::g_pumped = 0;
    const size_t from = LogSize();
    audiohle::LogState();
    EXPECT_EQ(LinesSince(from),
              std::vector<std::string>{"[3] audiohle: 0 voices (0 streams), 0 playing; mixed -1.00s ago, "
                                       "DoWork -1.00s ago, callback -1.00s ago, 0 callbacks queued"});
}

TEST_F(Report, DumpAndDescriptions) {
    const uint32_t plain = Buffer(0, 0x1000, Mono());
    Play(plain);
    const uint32_t spatial = Buffer(0x10, 0x1000, Mono());
    Play(spatial, 1);
    const uint32_t idle = Buffer(0, 0x100, Mono());
    const uint32_t mixin = Buffer(0x2000, 0x100, Mono());
    const uint32_t fed = Buffer(0, 0x100, Mono(), Bins({{0, 0}, {31, 0}}));
    Call(sub_004C59AB, {fed, mixin}, "SetOutputBuffer");
    Play(fed);
    const uint32_t unfed = Buffer(0, 0x100, Mono(), Bins({{0, 0}, {31, 0}}));
    Play(unfed);
    const uint32_t to_plain = Buffer(0, 0x100, Mono(), Bins({{0, 0}, {31, 0}}));
    Call(sub_004C59AB, {to_plain, idle}, "SetOutputBuffer");
    Play(to_plain);
    const uint32_t sends = Buffer(0, 0x100, Mono(), Bins({{0, 0}, {6, 0}, {12, 0}}));
    Play(sends);
    const uint32_t stream = Stream(4, 0x1234, 0, 0, Mono());
    Submit(stream);
    Submit(stream);

    struct Case {
        const char* name;
        uint32_t object;
        std::string needle;  // in the voice's description line
    };
    const std::string all =
        "audiohle:  " + Hex(plain) +
        " 1ch 48000Hz out 00000000 vol 0 headroom -600 default bins 0:0=-600 1:0=-600 3d no att 0 "
        "pan 0.00 level -10000";
    const std::vector<Case> cases = {
        {"2D buffer", plain, all},
        {"3D buffer", spatial,
         " headroom 0 default bins 0:0=0 1:0=0 3d ds att 0 (at 0.0 0.0 0.0 min 1.0 max 1000000000.0 "
         "mode 0 curve 0) pan"},
        {"mix-in", mixin, " 1ch 48000Hz mixin out 00000000 vol 0 headroom 0 default bins 0:0=0 1:0=0 3d no"},
        {"fed", fed, " out " + Hex(mixin) + " vol 0 headroom -600 bins 31:0=-600 3d no"},
        {"unfed", unfed, " headroom -600 bins 0:0=-600 31!nosub:0=-600 3d no"},
        {"fed a plain buffer", to_plain, " out " + Hex(idle) + " vol 0 headroom -600 bins 0:0=-600 31!nosub:0=-600 3d"},
        {"sends, no image", sends, " bins 0:0=-600 6:0=-1800 12!unread:0=-600 3d no"},
        {"stream", stream, " 1ch 48000Hz out 00000000 vol 0 headroom -600 default bins 0:0=-600 1:0=-600"},
    };

    size_t from = LogSize();
    audiohle::LogState();
    std::vector<std::string> lines = LinesSince(from);
    const std::string summary = LineStarting(lines, "[3] audiohle: 9 voices (1 streams), 7 playing; mixed -1.00s ago");
    EXPECT_NE(summary.find(", 0 callbacks queued"), std::string::npos) << summary;
    const std::string stream_line = LineStarting(lines, "[3] audiohle:  " + Hex(stream) + " str 2/4 pk");
    EXPECT_NE(stream_line.find(" refs 1 cb 00001234 made "), std::string::npos) << stream_line;
    EXPECT_EQ(LineStarting(lines, "[3] audiohle:  " + Hex(spatial) + " buf"),
              "[3] audiohle:  " + Hex(spatial) + " buf loop pos 0/2048 refs 1");
    EXPECT_EQ(LineStarting(lines, "[3] audiohle:  " + Hex(plain) + " buf"),
              "[3] audiohle:  " + Hex(plain) + " buf pos 0/2048 refs 1");
    for (const std::string& line : lines)  // a buffer that does not play: neither listed nor described
        EXPECT_NE(line.rfind("audiohle:  " + Hex(idle), 4), 4u) << line;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = LineStarting(lines, "[4] audiohle:  " + Hex(c.object) + " ");
        EXPECT_NE(line.find(c.needle), std::string::npos) << line;
    }
    EXPECT_EQ(lines.size(), 1 + 1 + 6 + cases.size()) << "summary, a stream, six playing buffers, descriptions";

    // With an effects image that reads bin 12 but not bin 6.
    using namespace sfxdsp_kit;
    uint32_t x[4096];
    ASSERT_TRUE(sfxdsp::Load(MakeImage({Effect{kMixer, 0, {Bin(12), Bin(13)}}}), x));
    from = LogSize();
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::Describe(sends, *audiohle::Find(sends));
    }
    lines = LinesSince(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" bins 0:0=-600 6!unread:0=-1800 12:0=-600 3d no"), std::string::npos) << lines[0];
}

// Panned and externally calculated 3D: the 3D text and the front/back line.
TEST_F(Report, CalculatedThreeD) {
    const uint32_t b = Buffer(0x10, 0x100, Mono());
    Play(b);
    audiohle::SetVoice3d(b, 0x53, -300, -200, -100, 90.0f, 0, 0);
    const size_t from = LogSize();
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::Describe(b, *audiohle::Find(b));
    }
    const std::vector<std::string> lines = LinesSince(from);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" 3d calc att -600 (dist -300 cone -200 direct -100) pan 1.00 level -10000"),
              std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "[4] audiohle:  " + Hex(b) + " front/back -0.00");
}

// A hung game holds the lock: the dump gives up after a second with what the atomics tell.
// A play position past 2^32 frames (an ADPCM offset near 4 GiB) is listed by its low 32 bits.
TEST_F(Report, PositionBeyondThirtyTwoBits) {
    const uint32_t buffer = Buffer(0, 0x1000, Mono());
    Play(buffer);
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::Find(buffer)->pos = 4294967296.0 + 7;
    }
    const size_t from = LogSize();
    audiohle::LogState();
    EXPECT_EQ(LineStarting(LinesSince(from), "[3] audiohle:  " + Hex(buffer) + " buf"),
              "[3] audiohle:  " + Hex(buffer) + " buf pos 7/2048 refs 1");
}

TEST_F(Report, ReturnsWhileTheLockIsHeld) {
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        std::lock_guard lock(audiohle::g_lock);
        held = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    audiohle::g_mixed = 0;
    const size_t from = LogSize();
    audiohle::LogState();
    done = true;  // LogState returned while the holder still had the lock
    holder.join();
    const std::vector<std::string> lines = LinesSince(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[3] audiohle: the sound layer is busy (its lock is held); mixed -1.00s ago, DoWork ", 0), 0u)
        << lines[0];
}

TEST(Gains, Millibels) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int32_t> cases[] = {
        {1.0f, 0},       {0.5f, -602},   {2.0f, 602},     {0.501187f, -600}, {0.0f, -10000},
        {-1.0f, -10000}, {std::nanf(""), -10000}, {inf, -10000}, {-inf, -10000}, {1e-30f, -60000}};
    for (const auto& [gain, mb] : cases) EXPECT_EQ(audiohle::GainMillibels(gain), mb) << gain;
}

// Without XBE_TRACE_AUDIOHLE there is no audible report.
TEST_F(Report, AudibleReportOnlyWhenTracing) {
    if (audiohle::g_trace) GTEST_SKIP() << "runs without XBE_TRACE_AUDIOHLE";
    const size_t from = LogSize();
    std::lock_guard lock(audiohle::g_lock);
    for (int i = 0; i < 300; ++i) audiohle::AudibleReport(480);
    EXPECT_TRUE(LinesSince(from).empty());
}

// Every 48,000 frames: the voices heard since the last report, each described, energy cleared.
TEST_F(Report, AudibleEverySecond) {
    if (!audiohle::g_trace) GTEST_SKIP() << "runs with XBE_TRACE_AUDIOHLE";
    const uint32_t loud = Buffer(0, 0x100, Mono());
    Play(loud, 1);
    const uint32_t faint = Buffer(0, 0x100, Mono());
    const uint32_t stream = Stream(2, 0, 0, 0, Mono());
    auto energies = [&](double a, double b, double c) {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::Find(loud)->energy = a;
        audiohle::Find(faint)->energy = b;
        audiohle::Find(stream)->energy = c;
    };
    energies(0.25 * 96000, 0.00005 * 0.00005 * 96000, 0.0001 * 0.0001 * 96000 * 1.0001);
    size_t from = LogSize();
    std::lock_guard lock(audiohle::g_lock);
    for (int i = 0; i < 99; ++i) audiohle::AudibleReport(480);
    EXPECT_TRUE(LinesSince(from).empty());
    audiohle::AudibleReport(480);
    std::vector<std::string> lines = LinesSince(from);
    ASSERT_EQ(lines.size(), 3u);
    // The voices come in key order, whichever address the pool gave each.
    const std::string loud_entry = Hex(loud) + "L(0.500)", stream_entry = Hex(stream) + "s(0.000)";
    const bool loud_first = loud < stream;
    const uint32_t first = loud_first ? loud : stream, second = loud_first ? stream : loud;
    EXPECT_EQ(lines[0].rfind("[4] audiohle:  " + Hex(first) + " 1ch", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("[4] audiohle:  " + Hex(second) + " 1ch", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "[4] audiohle: audible " +
                            (loud_first ? loud_entry + " " + stream_entry
                                        : stream_entry + " " + loud_entry));
    EXPECT_EQ(audiohle::Find(loud)->energy, 0.0);
    EXPECT_EQ(audiohle::Find(faint)->energy, 0.0);

    from = LogSize();
    audiohle::AudibleReport(48000);
    EXPECT_EQ(LinesSince(from), std::vector<std::string>{"[4] audiohle: audible"});
}

// The replaced addresses are the linkage names of the replacement headers.
TEST(Audit, HandledAreTheReplacements) {
    std::set<uint32_t> names;
    for (const char* header : {"voices/audiohle_replaced.h", "effects/dsp_replaced.h"}) {
        const std::string text = ReadAll(std::string(VARROW_SOURCE_DIR) + "/runtime/sound/" + header);
        ASSERT_FALSE(text.empty()) << header;
        const std::regex name("void sub_([0-9A-F]{8})\\(");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
            names.insert(uint32_t(std::stoul((*it)[1].str(), nullptr, 16)));
    }
    EXPECT_EQ(names, std::set<uint32_t>(std::begin(audiohle::handled), std::end(audiohle::handled)));
}

void Converted(X86Context&, uint8_t*) {}

// A hand-made XBE: a code section around device creation, a later section, and a ".XTLID" list.
TEST_F(Report, AuditListsUnreplacedExports) {
    struct Entry {
        uint32_t id, address;
    };
    const Entry entries[] = {
        {0xB0010, 0x4C1000},  // converted, not replaced: listed
        {0xB0011, 0x4C69A3},  // replaced
        {0xB0012, 0x4C2000},  // jumps to a replacement
        {0xB0013, 0x4C3000},  // jumps elsewhere: listed
        {0xA0014, 0x4C4000},  // another library
        {0xB0015, 0x4D1000},  // outside the code section
        {0xB0016, 0x4C4100},  // no converted code
        {0xBFFFF, 0x4C4200},  // the last id of the library: listed
        {0xC0000, 0x4C4300},  // past the library
    };
    const uint32_t list = 0x800, listed = 8 * uint32_t(std::size(entries));
    // The list's raw size ends inside a tenth entry, which is not read (it would be listed).
    std::vector<uint8_t> file = xbe_kit::MakeXbe({{".text", 0x4C0000, 0x10000},
                                                  {"MOVIES", 0x4D0000, 0x10000},
                                                  {".XTLID", 0x500000, listed + 64, list, listed + 4}},
                                                 0x600000);
    for (size_t i = 0; i < std::size(entries); ++i) {
        xbe_kit::Put32(file, list + 8 * uint32_t(i), entries[i].id);
        xbe_kit::Put32(file, list + 8 * uint32_t(i) + 4, entries[i].address);
        dispatch::Register(entries[i].address, entries[i].id == 0xB0016 ? nullptr : Converted);
    }
    xbe_kit::Put32(file, list + listed, 0xB0020);
    xbe_kit::Put32(file, list + listed + 4, 0x4C1000);
    xbe::Image image;
    std::string error;
    ASSERT_TRUE(image.Parse(file, error)) << error;
    // The two jumps: rel32 from the end of the 5-byte instruction.
    ASSERT_TRUE(mem::Commit(0x4C0000, 0x10000));
    auto jump = [&](uint32_t from, uint32_t to) {
        const uint8_t opcode = 0xE9;
        g_.WriteBytes(from, &opcode, 1);
        g_.Write32(from + 1, to - (from + 5));
    };
    jump(0x4C2000, 0x4C5020);
    jump(0x4C3000, 0x4C1000);

    kernel::g_image = &image;
    const std::vector<std::string> audit = {"[2] audiohle: exports running their original code: B0010 "
                                            "at 004C1000 B0013 at 004C3000 BFFFF at 004C4200"};
    size_t from = LogSize();
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::AuditExports();
    }
    EXPECT_EQ(LinesSince(from), audit);

    // The first creation of the device runs it, later ones do not.
    if (audiohle::g_ds == 0) {
        const uint32_t out = g_.Alloc(4);
        for (int i = 0; i < 2; ++i) {
            from = LogSize();
            EXPECT_EQ(Call(sub_004C69A3, {0, out, 0}, "create device"), 0u);
            EXPECT_EQ(LinesSince(from), i == 0 ? audit : std::vector<std::string>{}) << "creation " << i;
        }
    } else {
        ADD_FAILURE() << "the device was created before this test";
    }

    // Every listed function replaced or left: no line.
    for (uint32_t address : {0x4C1000u, 0x4C3000u, 0x4C4200u}) dispatch::Register(address, nullptr);
    from = LogSize();
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::AuditExports();
    }
    EXPECT_TRUE(LinesSince(from).empty());
    kernel::g_image = nullptr;
    for (const Entry& e : entries) dispatch::Register(e.address, nullptr);
}

}  // namespace
}  // namespace audiohle_test
