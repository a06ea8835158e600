// The camera probe's steps on a clock of the test's own, over a few committed guest pages whose
// words the test moves with a scripted stick; the findings are read back from the log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/game/devtools/camprobe_steps.h"
#include "runtime/shell/window/game_main.h"

// No keys: the tests run the steps themselves.
namespace app {
bool KeyDown(int) { return false; }
}  // namespace app

namespace {

namespace steps = camprobe::steps;

constexpr uint32_t kWords = 0x00700000;   // the test's guest words, four pages
constexpr uint32_t kStatic = 0x00650000;  // a page of the game's static data
constexpr int64_t kFrameUs = 20000;

// The guest memory and the log, set up once for the process.
struct World {
    World() {
        char folder[] = "/tmp/camprobe-test-XXXXXX";
        if (mkdtemp(folder) == nullptr || !logx::Init(folder, "game", false)) std::abort();
        if (!mem::Init() || !mem::Commit(kWords, 0x4000) || !mem::Commit(kStatic, 0x1000)) std::abort();
    }
};
void Prepare() { static World& world = *new World; (void)world; }

float GetF(uint32_t at) {
    float f;
    std::memcpy(&f, mem::Base() + at, 4);
    return f;
}
void PutF(uint32_t at, float f) { std::memcpy(mem::Base() + at, &f, 4); }
void Put32(uint32_t at, uint32_t v) { std::memcpy(mem::Base() + at, &v, 4); }

size_t LogSize() {
    std::ifstream in(logx::Path(), std::ios::binary | std::ios::ate);
    return size_t(in.tellg());
}
// The camprobe lines logged since the offset, without time stamps and levels.
std::vector<std::string> LinesSince(size_t from) {
    std::ifstream in(logx::Path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::istringstream text(all.str().substr(from));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        const size_t at = line.find("camprobe:");
        if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
}

// The clock the passes see, and a pass at the next frame with the stick at (rx, ry).
int64_t g_now = 1000000000;
void PassAt(int16_t rx, int16_t ry, int64_t step_us = kFrameUs) {
    g_now += step_us;
    steps::Stick(rx, ry);
    steps::Pass(g_now);
}

// A fresh start: all words zero, the rest clock broken by a held stick, new slots.
void Fresh() {
    Prepare();
    std::memset(mem::Base() + kWords, 0, 0x4000);
    std::memset(mem::Base() + kStatic, 0, 0x1000);
    PassAt(20000, 0);
    steps::Reset();
}

struct Listed {
    bool found = false;
    int x = 0, y = 0;
    unsigned rest = 0;
    float value = 0;
};
// The dump's line for the word on the axis, and the axis' scored count.
Listed Find(const std::vector<std::string>& lines, bool yaw, uint32_t address, size_t* scored = nullptr) {
    Listed out;
    bool in_axis = false;
    char head[16];
    std::snprintf(head, sizeof head, "%08X = ", address);
    for (const std::string& line : lines) {
        if (line.find(" candidates (") != std::string::npos) {
            in_axis = (line.find("yaw (stick x)") != std::string::npos) == yaw;
            if (in_axis && scored) *scored = std::stoul(line.substr(line.find('(', 20) + 1));
            continue;
        }
        if (!in_axis || line.find(head) == std::string::npos || line.find("camprobe:   ") != 0) continue;
        std::smatch m;
        static const std::regex kLine(R"(= +(\S+)  x ([+-]\d+)  y ([+-]\d+)  at rest (\d+))");
        if (std::regex_search(line, m, kLine)) {
            out = {true, std::stoi(m[2]), std::stoi(m[3]), unsigned(std::stoul(m[4])), std::stof(m[1])};
            return out;
        }
    }
    return out;
}
std::vector<std::string> Dump() {
    const size_t from = LogSize();
    steps::Dump();
    return LinesSince(from);
}

// Before any dump the probe has nothing to nudge. (First in the file: the candidates of a dump
// stay for the rest of the process.)
TEST(CamProbe, ProbeBeforeAnyDump) {
    Prepare();
    const size_t from = LogSize();
    steps::Probe();
    EXPECT_EQ(LinesSince(from), std::vector<std::string>{"camprobe: F7 first, the probe nudges its candidates"});
}

// Words that follow the stick's x and y lead the candidates over words that change at random,
// always, or to numbers that are not finite; the static pointer and the page pointer are found.
TEST(CamProbe, FollowersLeadOverNoise) {
    Fresh();
    const uint32_t yaw = kWords + 0x1010, pitch = kWords + 0x1014;
    Put32(kStatic + 0x40, kWords + 0x1000);  // the static word that leads to the yaw's record
    Put32(kWords + 0x2000, kWords + 0x1000);  // a page word that leads to it too
    uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return float(int32_t(seed >> 8) % 2000) / 10.0f;
    };
    const auto frame = [&](int16_t rx, int16_t ry) {
        PutF(yaw, GetF(yaw) + float(rx) / 32768.0f * 3.0f);
        PutF(pitch, std::fmin(80.0f, std::fmax(-80.0f, GetF(pitch) + float(ry) / 32768.0f * 2.0f)));
        for (uint32_t i = 0; i < 16; ++i) PutF(kWords + 0x3000 + 4 * i, noise());
        PutF(kWords + 0x3100, GetF(kWords + 0x3100) + 1.0f);
        Put32(kWords + 0x3104, (seed & 1) ? 0x7FC00000u : 0x3F800000u);
        PassAt(rx, ry);
    };
    for (int i = 0; i < 30; ++i) frame(32767, 0);
    for (int i = 0; i < 30; ++i) frame(-32767, 0);
    for (int i = 0; i < 20; ++i) frame(0, 32767);
    for (int i = 0; i < 20; ++i) frame(0, -32767);
    for (int i = 0; i < 80; ++i) frame(0, 0);
    const std::vector<std::string> lines = Dump();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "camprobe: passes with the stick x held 60, y held 40, at rest 29");
    const Listed y = Find(lines, true, yaw);
    ASSERT_TRUE(y.found);
    EXPECT_EQ(y.x, 60);
    EXPECT_EQ(lines[2].substr(0, 21), "camprobe:   00701010 ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "camprobe:     [0x650040] = 00701000, +0x10"), lines.end());
    const Listed p = Find(lines, false, pitch);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.y, 40);
    // The first pitch line is the pitch word, and its page pointer is listed.
    bool first_pitch_checked = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].find("pitch (stick y) candidates") != std::string::npos) {
            EXPECT_EQ(lines[i + 1].substr(0, 21), "camprobe:   00701014 ");
            first_pitch_checked = true;
        }
    }
    EXPECT_TRUE(first_pitch_checked);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "camprobe:     *00702000 = 00701000, +0x14"), lines.end());
    EXPECT_FALSE(Find(lines, true, kWords + 0x3100).found);  // changes at rest too
    EXPECT_FALSE(Find(lines, true, kWords + 0x3104).found);  // NaN every other time
}

// One word moved by a script of passes; what the dump shows for it.
struct Pass {
    int16_t rx, ry;
    int64_t step_us;
    float value;  // the word's value before the pass
};
struct Case {
    const char* name;
    std::vector<Pass> passes;
    bool listed;
    int x, y;
    unsigned rest;
};

std::vector<Pass> Repeat(int n, int16_t rx, int16_t ry, float from, float by, int64_t step = kFrameUs) {
    std::vector<Pass> out;
    for (int i = 0; i < n; ++i) out.push_back({rx, ry, step, from + by * float(i + 1)});
    return out;
}
std::vector<Pass> Then(std::vector<Pass> a, const std::vector<Pass>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CamProbe, EdgeCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"12000 is held", Repeat(10, 12000, 0, 0, 1), true, 10, 0, 0},
        {"11999 is not", Repeat(10, 11999, 0, 0, 1), false, 0, 0, 0},
        {"-12000 is held the other way", Repeat(10, -12000, 0, 0, 1), true, -10, 0, 0},
        {"y alike", Repeat(10, 0, -12000, 0, -1), true, 0, 10, 0},
        // 40 held passes, then rest: the first still pass starts the rest clock; only passes
        // more than a second after it count.
        {"rest just over one second",
         Then(Repeat(40, 12000, 0, 0, 1),
              {{1999, -1999, kFrameUs, 41}, {1999, -1999, 1000000, 42}, {1999, -1999, 1, 43}, {1999, -1999, 1, 44}}),
         true, 40, 0, 2},
        {"2000 is not rest",
         Then(Repeat(40, 12000, 0, 0, 1), {{2000, 0, kFrameUs, 41}, {2000, 0, 2000000, 42}, {0, -2000, 2000000, 43}}),
         true, 40, 0, 0},
        {"NaN and infinity are remembered, not scored",
         Then(Repeat(10, 12000, 0, 0, 1), {{12000, 0, kFrameUs, nan}, {12000, 0, kFrameUs, 50},
                                           {12000, 0, kFrameUs, inf}, {12000, 0, kFrameUs, 60},
                                           {12000, 0, kFrameUs, 70}}),
         true, 11, 0, 0},
        {"x stops at +32767", Repeat(32800, 12000, 0, 0, 1), true, 32767, 0, 0},
        {"x stops at -32767", Repeat(32800, 12000, 0, 0, -1), true, -32767, 0, 0},
    };
    const uint32_t word = kWords + 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        for (const Pass& p : c.passes) {
            PutF(word, p.value);
            PassAt(p.rx, p.ry, p.step_us);
        }
        const std::vector<std::string> lines = Dump();
        const bool yaw = c.y == 0;
        const Listed found = Find(lines, yaw, word);
        EXPECT_EQ(found.found, c.listed);
        if (!c.listed || !found.found) continue;
        EXPECT_EQ(found.x, c.x);
        EXPECT_EQ(found.y, c.y);
        EXPECT_EQ(found.rest, c.rest);
    }
}

// Of two words with equal scores the higher one comes first; words above 100000 are not scored.
TEST(CamProbe, EqualScoresByHigherSlot) {
    Fresh();
    for (int i = 1; i <= 10; ++i) {
        PutF(kWords + 0x200, float(i));
        PutF(kWords + 0x2200, float(i));
        PutF(kWords + 0x300, 100000.0f + float(i));
        PassAt(20000, 0);
    }
    size_t scored = 0;
    const std::vector<std::string> lines = Dump();
    Find(lines, true, kWords + 0x200, &scored);
    EXPECT_EQ(scored, 2u);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2].substr(0, 21), "camprobe:   00702200 ");
    EXPECT_EQ(lines[3].substr(0, 21), "camprobe:   00700200 ");
}

// The probe nudges a candidate at 2.0 by 0.2 and one at -2.5 by 10 and leaves them there.
TEST(CamProbe, ProbeNudges) {
    Fresh();
    const uint32_t small = kWords + 0x400, large = kWords + 0x500;
    for (int i = 1; i <= 10; ++i) {
        PutF(small, 2.0f - 0.1f * float(10 - i));
        PutF(large, -2.5f - 0.1f * float(10 - i));
        PassAt(0, 20000);
    }
    ASSERT_EQ(GetF(small), 2.0f);
    Dump();
    const size_t from = LogSize();
    steps::Probe();
    const std::vector<std::string> lines = LinesSince(from);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "camprobe: probing 2 candidates a second apart; leave the stick at rest, watch the view tilt");
    // The first word scored 10, the second 8 (its first change, from 0, went down).
    EXPECT_EQ(lines[1], "camprobe:   #1 00700400 kept +0.200 of +0.2; moved with it: none");
    EXPECT_EQ(lines[2], "camprobe:   #2 00700500 kept +10.000 of +10.0; moved with it: none");
    EXPECT_EQ(lines[3], "camprobe: probe done");
    EXPECT_FLOAT_EQ(GetF(small), 2.2f);  // not put back
    EXPECT_FLOAT_EQ(GetF(large), 7.5f);
}

}  // namespace
