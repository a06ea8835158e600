// SHA-1, HMAC-SHA-1 and RC4 against Python's hashlib and hmac and a Python RC4.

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

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* p, size_t n) {
    if (n == 0) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

Bytes Random(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

std::vector<std::string> RunOracle(const std::string& input) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto in = dir / ("crypto_oracle_in_" + std::to_string(getpid()));
    const auto out = dir / ("crypto_oracle_out_" + std::to_string(getpid()));
    std::ofstream(in) << input;
    const char* python = std::getenv("PYTHON");
    const std::string command = std::string(python && *python ? python : "python3") + " " +
                                VARROW_SOURCE_DIR "/tests/core/crypto_oracle.py " + in.string() +
                                " > " + out.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> lines;
    std::ifstream result(out);
    for (std::string line; std::getline(result, line);) lines.push_back(line);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return lines;
}

// Message lengths around the 64-byte block and its 56-byte padding limit.
const size_t kLengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099};

TEST(Crypto, MatchesPythonOnRandomInputs) {
    std::mt19937 rng(20240607);
    std::string input;
    std::vector<std::string> ours;

    for (size_t n : kLengths) {
        const Bytes data = Random(rng, n);
        // The context at an odd address, updated in uneven pieces.
        std::vector<uint8_t> storage(crypto::kShaContextSize + 3);
        uint8_t* ctx = storage.data() + 3;
        crypto::ShaInit(ctx);
        size_t at = 0, step = 1;
        while (at < n) {
            const size_t take = std::min(step, n - at);
            crypto::ShaUpdate(ctx, data.data() + at, uint32_t(take));
            at += take;
            step = step * 3 + 1;
        }
        uint8_t digest[20];
        crypto::ShaFinal(ctx, digest);
        input += "sha " + Hex(data) + "\n";
        ours.push_back(Hex(digest, 20));
    }

    const size_t key_lengths[] = {0, 1, 16, 20, 63, 64, 65, 200};
    for (size_t k : key_lengths) {
        const Bytes key = Random(rng, k);
        const Bytes d1 = Random(rng, rng() % 150);
        const Bytes d2 = Random(rng, rng() % 3 == 0 ? 0 : rng() % 90);
        uint8_t digest[20];
        crypto::Hmac(key.data(), uint32_t(k), d1.data(), uint32_t(d1.size()),
                     d2.empty() ? nullptr : d2.data(), uint32_t(d2.size()), digest);
        input += "hmac " + Hex(key) + " " + Hex(d1) + " " + Hex(d2) + "\n";
        ours.push_back(Hex(digest, 20));
    }

    const size_t rc4_keys[] = {1, 5, 16, 40, 256};
    for (size_t k : rc4_keys) {
        const Bytes key = Random(rng, k);
        Bytes data = Random(rng, 37 + rng() % 700);
        const Bytes plain = data;
        std::vector<uint8_t> storage(crypto::kRc4ContextSize + 1);
        uint8_t* ctx = storage.data() + 1;
        crypto::Rc4Key(ctx, key.data(), uint32_t(k));
        // Two calls continue one key stream.
        const uint32_t half = uint32_t(data.size() / 3);
        crypto::Rc4Crypt(ctx, data.data(), half);
        crypto::Rc4Crypt(ctx, data.data() + half, uint32_t(data.size() - half));
        input += "rc4 " + Hex(key) + " " + Hex(plain) + "\n";
        ours.push_back(Hex(data));
        // Decrypting with a fresh key gives the plain text back.
        crypto::Rc4Key(ctx, key.data(), uint32_t(k));
        crypto::Rc4Crypt(ctx, data.data(), uint32_t(data.size()));
        EXPECT_EQ(data, plain);
    }

    const std::vector<std::string> expected = RunOracle(input);
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << "case " << i;
}

TEST(Crypto, KnownAnswers) {
    uint8_t ctx[crypto::kShaContextSize];
    uint8_t digest[20];
    crypto::ShaInit(ctx);
    crypto::ShaUpdate(ctx, "abc", 3);
    crypto::ShaFinal(ctx, digest);
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // RFC 2202 test case 2.
    crypto::Hmac("Jefe", 4, "what do ya want ", 16, "for nothing?", 12, digest);
    EXPECT_EQ(Hex(digest, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

}  // namespace
