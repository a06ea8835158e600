// The Xc* exports through the guest-call kit, with contexts and data in guest memory, against
// sha1sum, Python's hmac and a Python RC4.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "runtime/system/kernel/kernhle.h"
#include "tests/core/kit/guest_kit.h"

namespace {

using guest_kit::Convention;
using guest_kit::Guest;
using Bytes = std::vector<uint8_t>;
constexpr auto kStd = Convention::kStdcall;

std::string Hex(const Bytes& bytes) {
    if (bytes.empty()) return "-";
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

Bytes Random(std::mt19937& rng, size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = uint8_t(rng());
    return bytes;
}

std::filesystem::path TempFile(const std::string& name) {
    return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
}

// Runs a shell command and gives its output lines.
std::vector<std::string> Lines(const std::string& command) {
    const auto out = TempFile("kernhle_crypto_out");
    EXPECT_EQ(std::system((command + " > " + out.string()).c_str()), 0) << command;
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(out);
    return lines;
}

std::string Sha1sum(const Bytes& data) {
    const auto file = TempFile("kernhle_crypto_data");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    const auto lines = Lines("sha1sum " + file.string());
    std::filesystem::remove(file);
    return lines.empty() ? "" : lines[0].substr(0, 40);
}

std::vector<std::string> PythonOracle(const std::string& requests) {
    const auto file = TempFile("kernhle_crypto_requests");
    std::ofstream(file) << requests;
    const char* python = std::getenv("PYTHON");
    const auto lines = Lines(std::string(python && *python ? python : "python3") + " " +
                             VARROW_SOURCE_DIR "/tests/core/crypto_oracle.py " + file.string());
    std::filesystem::remove(file);
    return lines;
}

uint32_t Put(Guest& g, const Bytes& bytes, uint32_t misalign = 0) {
    const uint32_t block = g.Alloc(uint32_t(bytes.size()) + 16);
    g.WriteBytes(block + misalign, bytes.data(), uint32_t(bytes.size()));
    return block + misalign;
}

const size_t kLengths[] = {0, 1, 55, 56, 63, 64, 65, 200, 4099};

TEST(KernelCrypto, ShaMatchesSha1sum) {
    Guest g;
    std::mt19937 rng(1601);
    const uint32_t context = g.Alloc(crypto::kShaContextSize + 8) + 3;  // any alignment
    const uint32_t digest = g.Alloc(20);
    for (size_t n : kLengths) {
        const Bytes data = Random(rng, n);
        const uint32_t input = Put(g, data, 1);
        EXPECT_EQ(g.Call(kernel::kentry_XcSHAInit, {context}, kStd), 0u);
        // In uneven pieces.
        size_t at = 0;
        for (size_t step = 1; at < n; step = step * 2 + 5) {
            const size_t take = std::min(step, n - at);
            EXPECT_EQ(g.Call(kernel::kentry_XcSHAUpdate, {context, input + uint32_t(at), uint32_t(take)}, kStd), 0u);
            at += take;
        }
        EXPECT_EQ(g.Call(kernel::kentry_XcSHAFinal, {context, digest}, kStd), 0u);
        EXPECT_EQ(Hex(g.ReadBytes(digest, 20)), Sha1sum(data)) << n << " bytes";
    }
}

TEST(KernelCrypto, HmacAndRc4MatchPython) {
    Guest g;
    std::mt19937 rng(1970);
    std::string requests;
    std::vector<std::string> ours;
    const uint32_t digest = g.Alloc(20);
    const uint32_t rc4 = g.Alloc(crypto::kRc4ContextSize + 8) + 1;
    for (size_t n : kLengths) {
        const Bytes key = Random(rng, 1 + n % 80);
        const Bytes first = Random(rng, n);
        const Bytes second = Random(rng, n / 3);
        // A data pointer of 0 stands for no data.
        const uint32_t first_at = first.empty() ? 0 : Put(g, first);
        const uint32_t second_at = second.empty() ? 0 : Put(g, second, 2);
        EXPECT_EQ(g.Call(kernel::kentry_XcHMAC,
                         {Put(g, key), uint32_t(key.size()), first_at, uint32_t(first.size()), second_at,
                          uint32_t(second.size()), digest},
                         kStd),
                  0u);
        requests += "hmac " + Hex(key) + " " + Hex(first) + " " + Hex(second) + "\n";
        ours.push_back(Hex(g.ReadBytes(digest, 20)));

        const uint32_t buffer = Put(g, first, 3);
        EXPECT_EQ(g.Call(kernel::kentry_XcRC4Key, {rc4, uint32_t(key.size()), Put(g, key)}, kStd), 0u);
        // In two pieces: the key stream carries on in the context.
        const uint32_t half = uint32_t(n / 2);
        EXPECT_EQ(g.Call(kernel::kentry_XcRC4Crypt, {rc4, half, buffer}, kStd), 0u);
        EXPECT_EQ(g.Call(kernel::kentry_XcRC4Crypt, {rc4, uint32_t(n) - half, buffer + half}, kStd), 0u);
        requests += "rc4 " + Hex(key) + " " + Hex(first) + "\n";
        ours.push_back(Hex(g.ReadBytes(buffer, uint32_t(n))));
    }
    EXPECT_EQ(PythonOracle(requests), ours);
}

TEST(KernelCrypto, BlockCryptCopiesInputToOutput) {
    Guest g;
    Bytes pattern(64);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i + 1);
    const uint32_t area = Put(g, pattern);
    struct Case {
        const char* label;
        uint32_t output_offset, input_offset, length;
    };
    const Case cases[] = {
        {"apart", 40, 0, 16}, {"output after input, overlapping", 8, 0, 32},
        {"output before input, overlapping", 0, 8, 32}, {"same buffer", 8, 8, 32}, {"nothing", 0, 8, 0},
    };
    for (const Case& c : cases) {
        g.WriteBytes(area, pattern.data(), 64);
        Bytes expected = pattern;
        std::copy(pattern.begin() + c.input_offset, pattern.begin() + c.input_offset + c.length,
                  expected.begin() + c.output_offset);
        EXPECT_EQ(g.Call(kernel::kentry_XcBlockCryptCBC,
                         {1, c.length, area + c.output_offset, area + c.input_offset, 0x100, 0, 0x200},
                         kStd, c.label),
                  0u);
        EXPECT_EQ(g.ReadBytes(area, 64), expected) << c.label;
    }
}

}  // namespace
