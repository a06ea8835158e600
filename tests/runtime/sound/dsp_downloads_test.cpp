// The effects-image downloads, the descriptor the game receives, effect parameters and the
// I3DL2 listener, through the guest-call kit. Images come from guest memory, from a section
// of a hand-made XBE, from a loose game file and from a disc image made with make_xiso.py.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/io.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/effects/dsp_replaced.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/disc.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/sound/sfxdsp_kit.h"
#include "tests/runtime/sound/xbe_kit.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

using guest_kit::Convention;
using namespace sfxdsp_kit;

constexpr uint32_t kX = sfxdsp::kXAddress;

class DspDownloads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!guest_)
            guest_ = new guest_kit::Guest;  // kept for the process: the layer keeps g_base
    }
    static inline guest_kit::Guest* guest_ = nullptr;
    guest_kit::Guest& g_ = *guest_;

    uint32_t Put(const std::vector<uint8_t>& bytes) {
        const uint32_t at = g_.Alloc(uint32_t(std::max<size_t>(bytes.size(), 1)));
        g_.WriteBytes(at, bytes.data(), uint32_t(bytes.size()));
        return at;
    }
    // Downloads the image from guest memory; returns the descriptor.
    uint32_t FromMemory(uint32_t address, uint32_t size) {
        const uint32_t out = g_.Alloc(4);
        g_.Write32(out, 0xDEADBEEF);
        EXPECT_EQ(g_.Call(sub_004C4F97, {0, address, size, 0, out}, Convention::kStdcall, "from memory"), 0u);
        return g_.Read32(out);
    }
    uint32_t FromMemory(const std::vector<uint8_t>& image) { return FromMemory(Put(image), uint32_t(image.size())); }
    uint32_t ByName(const std::string& name, uint32_t flags) {
        const uint32_t out = g_.Alloc(4);
        EXPECT_EQ(g_.Call(sub_004C5271, {g_.String(name), 0, flags, out}, Convention::kStdcall, "by name"), 0u);
        return g_.Read32(out);
    }
};

std::vector<Effect> Effects(size_t count) {
    const Sizes kinds[] = {kFanOut, kIir2, kReverb, kCrosstalk, kMixer, kCapture, kOther};
    std::vector<Effect> effects;
    for (size_t i = 0; i < count; ++i)
        effects.push_back({kinds[i % 7], uint32_t(0x100 + i), {Bin(uint32_t(i % 32))}});
    return effects;
}

TEST_F(DspDownloads, ShortImagesGiveAnEmptyDescriptor) {
    for (const size_t size : {0, 2055, 2063, 2075}) {
        const uint32_t desc = FromMemory(std::vector<uint8_t>(size, 0xFF));
        ASSERT_NE(desc, 0u) << size;
        EXPECT_EQ(mem::AllocationSize(desc), 40u) << size;
        EXPECT_EQ(g_.Read32(desc), 0u) << size;
        EXPECT_EQ(g_.Read32(desc + 4), 0u) << size;
        EXPECT_EQ(sfxdsp::Count(), 0u);
    }
}

TEST_F(DspDownloads, DescriptorEntries) {
    std::vector<uint8_t> image = MakeImage(Effects(100));
    const uint32_t desc = FromMemory(image);
    EXPECT_EQ(g_.Read32(desc), 64u);
    EXPECT_EQ(mem::AllocationSize(desc), 32u * 64 + 8);
    ASSERT_EQ(sfxdsp::Count(), 64u);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t entry = desc + 8 + 32 * i;
        // Pair 1 is the effect's state in X memory, which holds the image's words for it.
        const uint32_t state = g_.Read32(entry + 8);
        EXPECT_EQ(state, kX + 4 * sfxdsp::StateOf(i)) << i;
        EXPECT_EQ(state, kX + 4 * (128 + kStride * i)) << i;
        if (128 + kStride * i + 5 < 4096)
            EXPECT_EQ(g_.Read32(state + 20), Bin(i % 32)) << i;
        EXPECT_EQ(g_.Read32(entry + 12), Effects(100)[i].sizes.state) << i;
        EXPECT_EQ(g_.Read32(entry + 4), Effects(100)[i].sizes.code) << i;
        // Pairs 0, 2 and 3: fresh zeroed blocks of at least 64 bytes; their sizes as stated.
        for (const uint32_t pair : {0u, 2u, 3u}) {
            const uint32_t block = g_.Read32(entry + 8 * pair);
            const uint32_t size = g_.Read32(entry + 8 * pair + 4);
            ASSERT_NE(block, 0u);
            EXPECT_EQ(mem::AllocationSize(block), std::max(size, 64u)) << i << ' ' << pair;
            EXPECT_EQ(g_.Read32(block), 0u);
        }
        EXPECT_EQ(g_.Read32(entry + 20), 0u);  // the image's pair 2 size is 0: still a 64-byte block
    }
}

// An effect's block that cannot be had (a size from the image far past any DSP memory, or
// past what the heap holds) fails the download: the game gets no descriptor and no block at
// address 0, and every block made on the way goes back to the heap.
TEST_F(DspDownloads, BlocksThatCannotBeAllocatedFailTheDownload) {
    const uint32_t sizes[] = {0xFFFFFFF0u, (16u << 20) + 1, 0x7FFFFFFFu};
    for (const uint32_t size : sizes) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> image = MakeImage({{kMixer, 1, {}}, {kFanOut, 2, {}}, {kIir2, 3, {}}});
        // Effect 1's pair 3 size: entries start after the count and flags words of the table.
        const size_t table = image.size() - 3 * 32 - 8;
        const size_t at = table + 8 + 32 * 1 + 8 * 3 + 4;
        for (int b = 0; b < 4; ++b) image[at + b] = uint8_t(size >> (8 * b));
        const uint32_t address = Put(image);
        const uint32_t out = g_.Alloc(4);
        g_.Write32(out, 0xDEADBEEF);
        const mem::Stats before = mem::Query();
        EXPECT_EQ(g_.Call(sub_004C4F97, {0, address, uint32_t(image.size()), 0, out},
                          Convention::kStdcall, "from memory"),
                  audiohle::kOutOfMemory);
        EXPECT_EQ(g_.Read32(out), 0u);
        EXPECT_EQ(sfxdsp::Count(), 0u);
        EXPECT_EQ(mem::Query().pool_pages, before.pool_pages);
        // The same image with a size that fits downloads.
        for (int b = 0; b < 4; ++b) image[at + b] = uint8_t(256 >> (8 * b));
        const uint32_t desc = FromMemory(image);
        ASSERT_NE(desc, 0u);
        EXPECT_EQ(g_.Read32(desc), 3u);
        EXPECT_EQ(g_.Read32(desc + 8 + 32 + 28), 256u);
        EXPECT_EQ(mem::AllocationSize(g_.Read32(desc + 8 + 32 + 24)), 256u);
    }
}

TEST_F(DspDownloads, UnknownKindsKeepTheirXMemoryState) {
    const uint32_t desc = FromMemory(MakeImage({{kOther, 5, {}}, {kIir2, 6, {}}}));
    ASSERT_EQ(g_.Read32(desc), 2u);
    EXPECT_EQ(g_.Read32(desc + 8 + 8), kX + 4 * 128);
    EXPECT_EQ(g_.Read32(kX + 4 * 128 + 16), 5u);  // its flags word
    EXPECT_EQ(g_.Read32(desc + 40 + 8), kX + 4 * (128 + kStride));
}

TEST_F(DspDownloads, GuestMemoryIsCheckedAndCapped) {
    const std::vector<uint8_t> image = MakeImage(Effects(3));
    // Uncommitted, or reaching past the top of the address space: an empty image.
    EXPECT_EQ(g_.Read32(FromMemory(0x7FF00000, uint32_t(image.size()))), 0u);
    EXPECT_EQ(g_.Read32(FromMemory(0xFFFFF000, 0x2000)), 0u);
    EXPECT_EQ(g_.Read32(FromMemory(0, 0x1000)), 0u);
    // A size beyond 16 MiB reads the first 16 MiB when they are committed.
    const uint32_t big = 0x20000000;
    ASSERT_TRUE(mem::Commit(big, 16u << 20));
    g_.WriteBytes(big, image.data(), uint32_t(image.size()));
    EXPECT_EQ(g_.Read32(FromMemory(big, 0xFFFFFFF0)), 3u);
    EXPECT_EQ(g_.Read32(FromMemory(big + 0x1000, 0xFFFFFFF0)), 0u);  // its 16 MiB are not all committed
}

TEST_F(DspDownloads, ImageByName) {
    // A hand-made XBE with three sections: two named "DSSTDFX" (the last counts) and one whose
    // memory is not committed.
    const char* names[] = {"DSSTDFX", "DSSTDFX", "LOSTFX"};
    const uint32_t addresses[] = {0x30000, 0x50000, 0x70000};
    const std::vector<uint8_t> images[] = {MakeImage(Effects(1)), MakeImage(Effects(5)), MakeImage(Effects(2))};
    std::vector<xbe_kit::SectionSpec> sections;
    for (uint32_t i = 0; i < 3; ++i) {
        sections.push_back({names[i], addresses[i], uint32_t(images[i].size())});
        if (i < 2) {
            ASSERT_TRUE(mem::Commit(addresses[i], uint32_t(images[i].size())));
            g_.WriteBytes(addresses[i], images[i].data(), uint32_t(images[i].size()));
        }
    }
    const std::vector<uint8_t> file = xbe_kit::MakeXbe(sections, 0x100000);
    xbe::Image xbe;
    std::string error;
    ASSERT_TRUE(xbe.Parse(file, error)) << error;
    kernel::g_image = &xbe;

    // Loose files and a disc image: "DSSTDFX" names a file of 4 effects, a disc file of 6.
    xiso_test::TempDir game, data, source;
    xiso_test::WriteFile(game / "DSSTDFX", MakeImage(Effects(4)));
    kernel::MountDefaults(game.path().string(), data.path().string());

    EXPECT_EQ(g_.Read32(ByName("DSSTDFX", 1)), 5u);
    EXPECT_EQ(g_.Read32(ByName("DSSTDFX", 3)), 5u);
    EXPECT_EQ(g_.Read32(ByName("LOSTFX", 1)), 0u);
    EXPECT_EQ(g_.Read32(ByName("NOSUCH", 1)), 0u);
    EXPECT_EQ(g_.Read32(ByName("DSSTDFX", 0)), 4u);
    EXPECT_EQ(g_.Read32(ByName("D:\\DSSTDFX", 2)), 4u);
    EXPECT_EQ(g_.Read32(ByName("missing.bin", 0)), 0u);

    xiso_test::WriteFile(source / "Media" / "dsstdfx.bin", MakeImage(Effects(6)));
    const auto iso = source.path().string() + ".iso";
    xiso_test::MakeImage(source.path(), iso);
    auto disc = std::make_unique<kernel::Disc>();
    ASSERT_TRUE(disc->Open(iso, error)) << error;
    kernel::MountDisc(std::move(disc));
    EXPECT_EQ(g_.Read32(ByName("media\\DSSTDFX.bin", 0)), 6u);
    EXPECT_EQ(g_.Read32(ByName("DSSTDFX", 0)), 0u);  // only loose: the disc comes first
    kernel::MountDisc(nullptr);
    std::filesystem::remove(iso);

    // The descriptor pointer is optional.
    EXPECT_EQ(g_.Call(sub_004C5271, {g_.String("DSSTDFX"), 0, 1, 0}, Convention::kStdcall, "no out"), 0u);
    kernel::g_image = nullptr;
    EXPECT_EQ(g_.Read32(ByName("DSSTDFX", 1)), 0u);  // no image: no sections
}

TEST_F(DspDownloads, EffectParameters) {
    FromMemory(MakeImage({{kMixer, 0, {}}, {kIir2, 0, {}}}));
    const uint32_t state = kX + 4 * StateIndex(1);
    const uint32_t data = g_.Alloc(64);
    for (uint32_t k = 0; k < 16; ++k)
        g_.Write32(data + 4 * k, 0xAB000000 | (k + 1));
    // Size 10 passes two words, masked to 24 bits.
    EXPECT_EQ(g_.Call(sub_004C4FBE, {0, 1, 28, data, 10, 0}, Convention::kStdcall, "set"), 0u);
    EXPECT_EQ(g_.Read32(state + 28), 1u);
    EXPECT_EQ(g_.Read32(state + 32), 2u);
    EXPECT_EQ(g_.Read32(state + 36), 0u);
    // Unaligned guest words, no words, address 0, uncommitted words and unknown effects move
    // nothing.
    const uint32_t odd = g_.Alloc(16) + 1;
    g_.Write32(odd, 0x00654321);
    EXPECT_EQ(g_.Call(sub_004C4FBE, {0, 1, 36, odd, 4, 0}, Convention::kStdcall, "unaligned"), 0u);
    EXPECT_EQ(g_.Read32(state + 36), 0x654321u);
    const std::vector<uint8_t> before = g_.ReadBytes(kX, 0x4000);
    for (const auto& [effect, address, size] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {1, data, 3}, {1, 0, 64}, {1, 0x7FF00000, 64}, {1, 0xFFFFFFF0, 64}, {2, data, 64}}) {
        EXPECT_EQ(g_.Call(sub_004C4FBE, {0, effect, 0, address, size, 0}, Convention::kStdcall, "nothing"), 0u);
    }
    EXPECT_EQ(g_.ReadBytes(kX, 0x4000), before);

    // Read-back: whole words, from the effect's state on.
    g_.Write32(state + 40, 0xCD000077);
    const uint32_t back = g_.Alloc(64);
    EXPECT_EQ(g_.Call(sub_FFFF0059, {0, 1, 28, back, 16}, Convention::kStdcall, "get"), 0u);
    EXPECT_EQ(g_.Read32(back), 1u);
    EXPECT_EQ(g_.Read32(back + 12), 0xCD000077u);
    EXPECT_EQ(g_.Read32(back + 16), 0u);
    // An unknown effect reads zeros; address 0 does nothing.
    g_.Write32(back, 5);
    EXPECT_EQ(g_.Call(sub_FFFF0059, {0, 9, 0, back, 4}, Convention::kStdcall, "unknown"), 0u);
    EXPECT_EQ(g_.Read32(back), 0u);
    EXPECT_EQ(g_.Call(sub_FFFF0059, {0, 1, 0, 0, 4}, Convention::kStdcall, "null"), 0u);

    // A size past X memory moves 4,096 words: all of it, starting at the state.
    const uint32_t all = g_.Alloc(0x5000);
    EXPECT_EQ(g_.Call(sub_FFFF0059, {0, 1, 0, all, 0x5000}, Convention::kStdcall, "all"), 0u);
    EXPECT_EQ(g_.Read32(all + 40), 0xCD000077u);
    EXPECT_EQ(g_.Read32(all + 0x4000), 0u);
    const uint32_t ones = g_.Alloc(0x5000);
    for (uint32_t k = 0; k < 0x1400; ++k)
        g_.Write32(ones + 4 * k, 0xFFFFFFFF);
    EXPECT_EQ(g_.Call(sub_004C4FBE, {0, 1, 0, ones, 0xFFFFFFFF, 0}, Convention::kStdcall, "all"), 0u);
    for (uint32_t k = 0; k < 4096; ++k)
        ASSERT_EQ(g_.Read32(kX + 4 * k), 0xFFFFFFu) << k;
}

TEST_F(DspDownloads, I3dl2Listener) {
    sfxdsp::I3dl2 room{-1000, -200, 0, 2.0f, 0.5f, -500, 0.01f, 100, 0.02f, 80, 60, 4000};
    const uint32_t record = g_.Alloc(48);
    g_.WriteBytes(record, &room, 48);
    EXPECT_EQ(g_.Call(sub_004C67DD, {0, record, 0}, Convention::kStdcall, "listener"), 0u);
    sfxdsp::ReverbParams got = sfxdsp::g_rev;
    sfxdsp::SetI3dl2(room);
    EXPECT_EQ(std::memcmp(&got, &sfxdsp::g_rev, sizeof got), 0);
    EXPECT_NEAR(got.in_gain, std::pow(10.0, -0.5), 1e-6);
    EXPECT_EQ(g_.Call(sub_004C67DD, {0, 0, 0}, Convention::kStdcall, "none"), 0u);
    EXPECT_EQ(std::memcmp(&got, &sfxdsp::g_rev, sizeof got), 0);
}

// With the call trace on, both calls log their arguments (level 4).
TEST_F(DspDownloads, TraceLines) {
    xiso_test::TempDir logs;
    ASSERT_TRUE(logx::Init(logs.path(), "game", false));
    audiohle::g_trace = true;
    sfxdsp::I3dl2 room{-1000, -200, 0, 2.0f, 0.5f, -500, 0.01f, 100, 0.02f, 80, 60, 4000};
    const uint32_t record = g_.Alloc(48);
    g_.WriteBytes(record, &room, 48);
    EXPECT_EQ(g_.Call(sub_004C67DD, {0, record, 0}, Convention::kStdcall, "listener"), 0u);
    EXPECT_EQ(g_.Call(sub_004C4FBE, {0, 3, 0x1C, 0x1234, 10, 5}, Convention::kStdcall, "set"), 0u);
    audiohle::g_trace = false;
    logx::Flush();
    const std::vector<uint8_t> bytes = xiso_test::ReadFile(logx::Path());
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("[4] audiohle: I3DL2 room -1000 hf -200 decay 2.00 ratio 0.50 reflections -500 at 0.010 "
                       "reverb 100 at 0.020\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[4] audiohle: SetEffectData effect 3 offset 1C data 00001234 size A flags 5\n"),
              std::string::npos)
        << log;
}

}  // namespace
