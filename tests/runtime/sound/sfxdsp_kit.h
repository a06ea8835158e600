#pragma once
// Helpers of the DSP effects tests: a slot buffer and running the Python oracles, beside the
// images of sfxdsp_image_kit.h.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "runtime/sound/effects/sfxdsp.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"

namespace sfxdsp_kit {

// One slot: 32 bins of 32 planar floats.
struct Slot {
    std::array<float, 32 * 32> f{};
    float* bin(uint32_t b) { return f.data() + 32 * b; }
};

// A Python with numpy and scipy (chosen at configure time).
inline std::string RunPython(const std::string& args, const std::string& input = "") {
    const std::string in = ::testing::TempDir() + "sfxdsp_oracle_in_" + std::to_string(::getpid());
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    const std::string command = std::string(VARROW_NUMPY_PYTHON) + " " + args + " < " + in;
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, got);
        EXPECT_EQ(::pclose(p), 0) << command;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    std::remove(in.c_str());
    return out;
}

}  // namespace sfxdsp_kit
