// The call trace, read from the environment once per process: each case runs the same calls in
// a child process of this test program with XBE_TRACE_AUDIOHLE unset, empty, "1" and "all", and
// reads the lines the child logged on standard error.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <string>

#include "tests/runtime/sound/audiohle_streams_kit.h"

namespace audiohle_test {
namespace {

constexpr const char* kChildSwitch = "VARROW_AUDIOHLE_TRACE_CHILD";

// The child's side: a few calls, some of them quiet ones; the last line names the buffer.
using TraceChild = StreamTest;
TEST_F(TraceChild, Calls) {
    if (!std::getenv(kChildSwitch)) GTEST_SKIP() << "run by Trace.* in a child process";
    const uint32_t object = Buffer(0x10, 0x100);
    Call(sub_004C59E3, {object, 0x10, 0x20}, "SetPlayRegion");
    Call(sub_004C5020, {object, uint32_t(-600)}, "SetVolume");
    Call(sub_FFFF0053, {object, 0, 0, 0, 0}, "SetPosition");
    Call(sub_004C5164, {object, g_.Alloc(4)}, "GetStatus");
    Call(sub_FFFF004D, {object, 1, 2, g_.Alloc(4), g_.Alloc(4), 0, 0, 0}, "Lock");
    Release(object);
    std::fprintf(stderr, "object %08X\n", object);

    const uint32_t s = Stream(0, 0, 0, 0x10, Format(1, 2, 44100, 4, 16));
    Submit(s, 0x40);
    Submit(s, 0x80);
    Status(s);
    Status(s);
    Call(sub_004C45A9, {s, 0, 0, 4}, "FlushEx");
    DoWork();
    Call(sub_004C4343, {s}, "Release");
    std::fprintf(stderr, "stream %08X\n", s);
}

// Runs the child with XBE_TRACE_AUDIOHLE set to value (null: unset), and XBE_TRACE_VOICE when
// voice is given, and returns its output.
std::string RunChild(const char* value, const std::string& voice = "") {
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return "no /proc/self/exe";
    std::string command = std::string("env -u XBE_TRACE_AUDIOHLE -u XBE_TRACE_VOICE ") + kChildSwitch + "=1 ";
    if (value) command += std::string("XBE_TRACE_AUDIOHLE='") + value + "' ";
    if (!voice.empty()) command += "XBE_TRACE_VOICE=" + voice + " ";
    command += "'" + std::string(self.data()) + "' --gtest_filter=TraceChild.Calls 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    return output;
}

TEST(Trace, LinesBySwitch) {
    struct Row {
        const char* value;
        bool traced;       // creation, format and the methods outside the quiet list
        bool quiet_shown;  // SetVolume, SetPosition
    };
    for (const Row& row : {Row{nullptr, false, false}, Row{"", true, false}, Row{"1", true, false},
                           Row{"all", true, true}}) {
        SCOPED_TRACE(row.value ? std::string("XBE_TRACE_AUDIOHLE=") + row.value : "unset");
        const std::string out = RunChild(row.value);
        const size_t at = out.find("\nobject ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string object = out.substr(at + 8, 8);
        auto has = [&](const std::string& line) { return out.find(line) != std::string::npos; };
        EXPECT_EQ(has("[4] audiohle: " + object + " new buffer flags 10 bytes 100\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf SetPlayRegion 10 20 0\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf Lock 1 2 "), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf Release 0 0 0\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf SetVolume FFFFFDA8 0 0\n"), row.quiet_shown) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf SetPosition 0 0 0\n"), row.quiet_shown) << out;
        EXPECT_FALSE(has("GetStatus")) << out;
        // The stream's creation, format, packet and flush lines are not call-trace lines.
        const size_t at_stream = out.find("\nstream ");
        ASSERT_NE(at_stream, std::string::npos) << out;
        const std::string stream = out.substr(at_stream + 8, 8);
        EXPECT_EQ(has("[4] audiohle: " + stream + " new stream flags 10 packets 1 callback 00000000 context 00000000\n"),
                  row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + stream + " format tag 1 2 ch 44100 Hz align 4 bits 16\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + stream + " packet 12340000 40 (starts)\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + stream + " packet 12340000 80\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + stream + " str FlushEx 0 0 4\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + stream + " flush done, 2 packets\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + stream + " str Release 0 0 0\n"), row.traced) << out;
        EXPECT_FALSE(has(" str Process")) << out;
        if (!row.traced) EXPECT_FALSE(has("audiohle:")) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }
}

// XBE_TRACE_VOICE names one stream by its address in hexadecimal: each GetStatus of it is
// logged, whatever XBE_TRACE_AUDIOHLE says. The first run learns the address, which a fresh
// process allocates the same way.
TEST(Trace, VoiceStatusLines) {
    const std::string first = RunChild(nullptr);
    const size_t at = first.find("\nstream ");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string stream = first.substr(at + 8, 8);
    std::string trimmed = stream;
    trimmed.erase(0, trimmed.find_first_not_of('0'));
    std::string lower = stream;
    for (char& c : lower) c = char(std::tolower(c));
    for (const std::string& voice : {stream, trimmed, "000" + lower}) {
        SCOPED_TRACE(voice);
        const std::string out = RunChild(nullptr, voice);
        ASSERT_NE(out.find("\nstream " + stream), std::string::npos) << "another address: " << out;
        const std::string line = "[4] audiohle: " + stream + " GetStatus -> 10000 (2 packets)\n";
        size_t count = 0;
        for (size_t i = out.find(line); i != std::string::npos; i = out.find(line, i + 1)) ++count;
        EXPECT_EQ(count, 2u) << out;
    }
    const std::string other = RunChild("all", "1234");
    EXPECT_EQ(other.find("GetStatus"), std::string::npos) << other;
}

}  // namespace
}  // namespace audiohle_test
