// Xbox ADPCM blocks decoded by sox (rewrapped as an IMA ADPCM WAV): the independent decoder the
// sound tests check the layer's samples against.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/runtime/sound/adpcm_wav_kit.h"

namespace sox_adpcm_kit {

// Signed 16-bit samples, interleaved, 65 frames a block.
inline std::vector<int16_t> SoxDecode(const std::vector<uint8_t>& blocks, uint16_t channels) {
    const std::string base = ::testing::TempDir() + "adpcm_" + std::to_string(::getpid());
    {
        std::ofstream f(base + ".wav", std::ios::binary);
        f << adpcm_wav_kit::ImaAdpcmWav(blocks, channels);
    }
    const std::string command =
        "sox -V1 " + base + ".wav -t raw -e signed-integer -b 16 -L " + base + ".raw";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(base + ".raw", std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    std::remove((base + ".wav").c_str());
    std::remove((base + ".raw").c_str());
    return out;
}

// Random blocks: header samples anywhere, step indexes up to 88, random codes.
inline std::vector<uint8_t> RandomBlocks(std::mt19937& rng, uint32_t channels, uint32_t count) {
    std::vector<uint8_t> b(36u * channels * count);
    for (auto& byte : b) byte = uint8_t(rng());
    for (uint32_t k = 0; k < count; ++k)
        for (uint32_t c = 0; c < channels; ++c) b[36 * channels * k + 4 * c + 2] = uint8_t(rng() % 89);
    return b;
}

}  // namespace sox_adpcm_kit
