// Loading effects images written by a Python writer of the image layout: X memory, the effect
// list and its log lines, for the layout's edge cases, cuts at every field boundary and an
// image of 100 effects.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/logx/logx.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "tests/runtime/sound/sfxdsp_kit.h"

namespace {

// One expected loader log line. io must hold at least eight words, since Expected reads io[0] to
// io[7] unchecked.
struct Line {
    uint32_t index;
    std::string name;
    uint32_t state;
    std::vector<uint32_t> io;
};

// x starts as kXWords zeros, and only the words a case lists differ from zero; known is false
// unless a known line says otherwise.
struct Case {
    std::string name;
    std::vector<uint8_t> image;
    std::vector<uint32_t> x = std::vector<uint32_t>(sfxdsp::kXWords);
    std::vector<Line> lines;
    bool known = false;
};

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // "-" stands for an empty image; an odd trailing hex digit is dropped.
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads the writer's line format. Every tag other than case applies to the latest case, so the
// text must open with a case line; unknown tags are ignored.
std::vector<Case> ReadCases(const std::string& text) {
    std::vector<Case> cases;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            cases.emplace_back();
            std::getline(words >> std::ws, cases.back().name);
        } else if (tag == "image") {
            std::string hex;
            words >> hex;
            cases.back().image = FromHex(hex);
        } else if (tag == "x") {
            for (std::string pair; words >> pair;) {
                const size_t colon = pair.find(':');
                // Each pair is hex index:value.
                cases.back().x[std::stoul(pair.substr(0, colon), nullptr, 16)] =
                    uint32_t(std::stoul(pair.substr(colon + 1), nullptr, 16));
            }
        } else if (tag == "fx") {
            Line l;
            std::string state;
            words >> l.index >> l.name >> state;
            // Underscores in the writer's names stand for spaces, as in "i3dl2 reverb".
            for (char& c : l.name)
                c = c == '_' ? ' ' : c;
            l.state = uint32_t(std::stoul(state, nullptr, 16));
            for (std::string w; words >> w;)
                l.io.push_back(uint32_t(std::stoul(w, nullptr, 16)));
            cases.back().lines.push_back(l);
        } else if (tag == "known") {
            int k = 0;
            words >> k;
            cases.back().known = k != 0;
        }
    }
    return cases;
}

std::string Expected(const Line& l) {
    char text[200];
    // The loader's log line: index, name, then the state address and eight io words in four-digit
    // hex.
    std::snprintf(text, sizeof text,
                  "audiohle: effect %u %s, state at x:%04X io %04X %04X %04X %04X %04X %04X %04X %04X", l.index,
                  l.name.c_str(), l.state, l.io[0], l.io[1], l.io[2], l.io[3], l.io[4], l.io[5], l.io[6], l.io[7]);
    return text;
}

// The effect lines written to the log since byte `from`, without their time stamps.
std::vector<std::string> EffectLines(size_t from) {
    // Seeks to the byte offset taken before the Load, so only this case's lines are kept, each cut
    // to start at the marker.
    std::ifstream log(logx::Path());
    log.seekg(std::streamoff(from));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("audiohle: effect ");
        if (at != std::string::npos)
            lines.push_back(line.substr(at));
    }
    return lines;
}

TEST(SfxdspLoad, ImagesFromThePythonWriter) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "sfxdsp_load_logs";
    ASSERT_TRUE(logx::Init(dir, "game", false));
    const std::vector<Case> cases =
        ReadCases(sfxdsp_kit::RunPython(VARROW_SOURCE_DIR "/tests/runtime/sound/sfxdsp_images.py"));
    ASSERT_GT(cases.size(), 100u);

    // X is filled once with 0xA5A5A5A5 and reused across cases, so the whole-buffer compare only
    // holds if each Load overwrites every word and zeroes those the image leaves out.
    std::vector<uint32_t> x(sfxdsp::kXWords, 0xA5A5A5A5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log size before the Load marks where this case's lines begin.
        const size_t from = std::filesystem::file_size(logx::Path());
        EXPECT_EQ(sfxdsp::Load(c.image, x.data()), c.known);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(sfxdsp::Count(), c.lines.size());
        EXPECT_EQ(sfxdsp::Loaded(), !c.lines.empty());
        std::vector<std::string> want;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(sfxdsp::StateOf(uint32_t(i)), c.lines[i].state) << "effect " << i;
            want.push_back(Expected(c.lines[i]));
        }
        // One index past the loaded effects gives state 0.
        EXPECT_EQ(sfxdsp::StateOf(uint32_t(c.lines.size())), 0u);
        // Flushes so the lines just logged are in the file before it is read back.
        logx::Flush();
        EXPECT_EQ(EffectLines(from), want);
    }
}

// The named cases of the layout, checked here by hand besides the writer's own model.
TEST(SfxdspLoad, LayoutLandmarks) {
    const std::vector<Case> cases =
        ReadCases(sfxdsp_kit::RunPython(VARROW_SOURCE_DIR "/tests/runtime/sound/sfxdsp_images.py"));
    std::vector<uint32_t> x(sfxdsp::kXWords);
    for (const Case& c : cases) {
        sfxdsp::Load(c.image, x.data());
        if (c.name == "skipped words") {
            // c = 3, n = 10, B = 0x100: word 0 from byte 0x824, top byte dropped, at X 0x180.
            EXPECT_EQ(x[0x180], 0x000000u);
            EXPECT_EQ(x[0x189], 0x000009u);
            EXPECT_EQ(x[0x17F], 0u);
            EXPECT_EQ(sfxdsp::Count(), 1u);
            EXPECT_EQ(sfxdsp::StateOf(0), 0x182u);
        } else if (c.name == "state at base") {
            EXPECT_EQ(sfxdsp::StateOf(0), 0x20u + 128);
        } else if (c.name == "100 effects") {
            // An image of 100 effects loads only 64 of them.
            EXPECT_EQ(sfxdsp::Count(), 64u);
        } else if (c.name == "reverb sizes" || c.name == "reverb sizes off by one") {
            ASSERT_EQ(c.lines.size(), 1u);
            // Exact reverb sizes are named "i3dl2 reverb", and sizes off by one are named
            // "unknown", yet the effect still counts as loaded.
            EXPECT_EQ(c.lines[0].name, c.name == "reverb sizes" ? "i3dl2 reverb" : "unknown");
            EXPECT_EQ(sfxdsp::Loaded(), true);
        }
    }
}

TEST(SfxdspLoad, EmptyAndShortImagesLoadNothing) {
    std::vector<uint32_t> x(sfxdsp::kXWords, 7);
    // Short images of 0xFF bytes: Load returns false, loads no effects, and still clears X from 7
    // to zero.
    for (size_t size : {0, 0x7FF, 0x803, 0x817, 0x81B}) {
        EXPECT_FALSE(sfxdsp::Load(std::vector<uint8_t>(size, 0xFF), x.data())) << size;
        EXPECT_FALSE(sfxdsp::Loaded());
        EXPECT_EQ(sfxdsp::Count(), 0u);
        EXPECT_EQ(x, std::vector<uint32_t>(sfxdsp::kXWords)) << size;
    }
}

}  // namespace
