// The call trace, read from the environment once per process: each case runs the same calls in
// a child process of this test program with XBE_TRACE_AUDIOHLE unset, empty, "1" and "all", and
// reads the lines the child logged on standard error.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/runtime/sound/audiohle_kit.h"

namespace audiohle_test {
namespace {

constexpr const char* kChildSwitch = "VARROW_AUDIOHLE_TRACE_CHILD";

// The child's side: a few calls, some of them quiet ones; the last line names the buffer.
using TraceChild = SoundTest;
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
}

// Runs the child with XBE_TRACE_AUDIOHLE set to value (null: unset) and returns its output.
std::string RunChild(const char* value) {
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return "no /proc/self/exe";
    std::string command = std::string("env -u XBE_TRACE_AUDIOHLE ") + kChildSwitch + "=1 ";
    if (value) command += std::string("XBE_TRACE_AUDIOHLE='") + value + "' ";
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
        const size_t at = out.find("object ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string object = out.substr(at + 7, 8);
        auto has = [&](const std::string& line) { return out.find(line) != std::string::npos; };
        EXPECT_EQ(has("[4] audiohle: " + object + " new buffer flags 10 bytes 100\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf SetPlayRegion 10 20 0\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf Lock 1 2 "), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf Release 0 0 0\n"), row.traced) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf SetVolume FFFFFDA8 0 0\n"), row.quiet_shown) << out;
        EXPECT_EQ(has("[4] audiohle: " + object + " buf SetPosition 0 0 0\n"), row.quiet_shown) << out;
        EXPECT_FALSE(has("GetStatus")) << out;
        if (!row.traced) EXPECT_FALSE(has("audiohle:")) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace audiohle_test
