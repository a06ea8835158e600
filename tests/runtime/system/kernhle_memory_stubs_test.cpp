// The settings, display and device exports through the guest-call kit: argument counts, fixed
// results, the words they write and their capped log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/app/settings.h"
#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/kernel/kernhle_settings.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/system/kernhle_memory_boot_double.h"
#include "tests/runtime/system/kernhle_memory_kit.h"

namespace {

using guest_kit::Convention;
using guest_kit::Guest;
constexpr auto kStd = Convention::kStdcall;

constexpr uint32_t kUnsuccessful = 0xC0000001;

// The audio flags are read once: the variable is set before any test runs.
class AudioFlagsVariable : public ::testing::Environment {
public:
    void SetUp() override { setenv("XBE_AUDIO_FLAGS", "a1B", 1); }
};
const auto* const g_audio_flags_variable =
    ::testing::AddGlobalTestEnvironment(new AudioFlagsVariable);

// n zero bytes followed by the 0xCC fill that must stay.
std::vector<uint8_t> ZerosThenCC(size_t n) {
    std::vector<uint8_t> bytes(n, 0);
    bytes.push_back(0xCC);
    return bytes;
}

void UseSettings(const char* language, const char* aspect) {
    app::Settings settings;
    settings.language = language;
    settings.aspect = aspect;
    app::SetForTest(settings);
}

TEST(KernelStubs, FixedAnswersPopTheirArguments) {
    Guest g;
    struct Row {
        const char* label;
        GuestFunction entry;
        std::initializer_list<uint32_t> args;
        uint32_t eax;
    };
    const Row rows[] = {
        {"HalIsResetOrShutdownPending", kernel::kentry_HalIsResetOrShutdownPending, {}, 0},
        {"HalRegisterShutdownNotification", kernel::kentry_HalRegisterShutdownNotification, {1, 2}, 0},
        {"HalWriteSMCScratchRegister", kernel::kentry_HalWriteSMCScratchRegister, {4}, 0},
        {"HalEnableSecureTrayEject", kernel::kentry_HalEnableSecureTrayEject, {}, 0},
        {"FscInvalidateIdleBlocks", kernel::kentry_FscInvalidateIdleBlocks, {}, 0},
        {"IoDismountVolume", kernel::kentry_IoDismountVolume, {0x1234}, 0},
        {"IoDismountVolumeByName", kernel::kentry_IoDismountVolumeByName, {0x1234}, 0},
        {"IoCreateDevice", kernel::kentry_IoCreateDevice, {1, 2, 3, 4, 5, 6}, kUnsuccessful},
        {"IoInvalidDeviceRequest", kernel::kentry_IoInvalidDeviceRequest, {1, 2}, 0xC0000010},
        {"IoBuildSynchronousFsdRequest", kernel::kentry_IoBuildSynchronousFsdRequest,
         {1, 2, 3, 4, 5, 6, 7}, 0},
        {"IoSynchronousFsdRequest", kernel::kentry_IoSynchronousFsdRequest, {1, 2, 3, 4, 5},
         kUnsuccessful},
        {"IoStartPacket", kernel::kentry_IoStartPacket, {1, 2, 3}, 0},
        {"IoStartNextPacket", kernel::kentry_IoStartNextPacket, {1}, 0},
        {"IoMarkIrpMustComplete", kernel::kentry_IoMarkIrpMustComplete, {1}, 0},
        {"ObReferenceObjectByPointer", kernel::kentry_ObReferenceObjectByPointer, {1, 2}, 0},
        {"PhyGetLinkState", kernel::kentry_PhyGetLinkState, {1}, 0},
        {"PhyInitialize", kernel::kentry_PhyInitialize, {1, 2}, 0},
        {"AvSetDisplayMode", kernel::kentry_AvSetDisplayMode, {1, 2, 3, 4, 5, 6}, 0},
        {"XcDESKeyParity", kernel::kentry_XcDESKeyParity, {1, 2}, 0},
        {"XcKeyTable", kernel::kentry_XcKeyTable, {1, 2, 3}, 0},
        {"XcModExp", kernel::kentry_XcModExp, {1, 2, 3, 4, 5}, 0},
        {"XcVerifyPKCS1Signature", kernel::kentry_XcVerifyPKCS1Signature, {1, 2, 3}, 1},
    };
    for (const Row& row : rows) {
        g.context().eax = 0xBAD;
        EXPECT_EQ(g.Call(row.entry, row.args, kStd, row.label), row.eax) << row.label;
    }

    // Register-argument exports read ecx (and edx) and pop only the return address.
    struct RegisterRow {
        const char* label;
        GuestFunction entry;
        uint32_t eax;
    };
    const RegisterRow registers[] = {
        {"IofCallDriver", kernel::kentry_IofCallDriver, kUnsuccessful},
        {"IofCompleteRequest", kernel::kentry_IofCompleteRequest, 0},
        {"ObfReferenceObject", kernel::kentry_ObfReferenceObject, 0},
    };
    for (const RegisterRow& row : registers) {
        g.context().ecx = 0x80010000;
        g.context().edx = 1;
        EXPECT_EQ(g.CallPopping(row.entry, {0x11, 0x22}, 0, row.label), row.eax) << row.label;
    }
}

TEST(KernelStubs, WordsTheDeviceExportsWrite) {
    Guest g;
    const uint32_t buffer = g.Alloc(64), word = g.Alloc(4);
    auto fill = [&] { g.WriteBytes(buffer, std::vector<uint8_t>(64, 0xCC).data(), 64); };

    // PCI space: a read zeroes the buffer over the length, a write leaves it.
    fill();
    EXPECT_EQ(g.Call(kernel::kentry_HalReadWritePCISpace, {0, 1, 0x40, buffer, 12, 0}, kStd), 0u);
    EXPECT_EQ(g.ReadBytes(buffer, 13), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCC}));
    fill();
    EXPECT_EQ(g.Call(kernel::kentry_HalReadWritePCISpace, {0, 1, 0x40, buffer, 12, 1}, kStd), 0u);
    EXPECT_EQ(g.Read32(buffer), 0xCCCCCCCCu);
    EXPECT_EQ(g.Call(kernel::kentry_HalReadWritePCISpace, {0, 1, 0x40, 0, 12, 0}, kStd), 0u);

    // Device control: fails, with the output zeroed and nothing returned.
    fill();
    g.Write32(word, 77);
    EXPECT_EQ(g.Call(kernel::kentry_IoSynchronousDeviceIoControlRequest,
                     {0x4D014, 0x1000, 0, 0, buffer, 20, word, 0}, kStd),
              kUnsuccessful);
    EXPECT_EQ(g.ReadBytes(buffer, 21).back(), 0xCC);
    EXPECT_EQ(g.Read32(buffer + 16), 0u);
    EXPECT_EQ(g.Read32(word), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_IoSynchronousDeviceIoControlRequest,
                     {0x4D014, 0x1000, 0, 0, 0, 20, 0, 0}, kStd),
              kUnsuccessful);

    // The file-system cache size starts at 16 and keeps what the game sets.
    EXPECT_EQ(g.Call(kernel::kentry_FscGetCacheSize, {}, kStd), 16u);
    EXPECT_EQ(g.Call(kernel::kentry_FscSetCacheSize, {40}, kStd), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_FscGetCacheSize, {}, kStd), 40u);
}

TEST(KernelStubs, VolumeInformationClassesAndLogCap) {
    Guest g;
    const uint32_t buffer = g.Alloc(64), returned = g.Alloc(4);
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();
    auto query = [&](uint32_t cls, uint32_t length, uint32_t out) {
        g.WriteBytes(buffer, std::vector<uint8_t>(64, 0xCC).data(), 64);
        g.Write32(returned, 0x55);
        EXPECT_EQ(g.Call(kernel::kentry_IoQueryVolumeInformation, {0x8000AB00, cls, length, out, returned},
                         kStd), 0u);
        EXPECT_EQ(g.Read32(returned), 0x55u);  // never written
    };
    query(3, 24, buffer);
    EXPECT_EQ(g.Read64(buffer), 0x80000u);
    EXPECT_EQ(g.Read64(buffer + 8), 0x40000u);
    EXPECT_EQ(g.Read32(buffer + 16), 8u);
    EXPECT_EQ(g.Read32(buffer + 20), 512u);
    EXPECT_EQ(g.Read32(buffer + 24), 0xCCCCCCCCu);
    query(3, 23, buffer);  // too short for the record: only zeroed
    EXPECT_EQ(g.ReadBytes(buffer, 24), ZerosThenCC(23));
    query(4, 8, buffer);
    EXPECT_EQ(g.Read32(buffer), 7u);
    EXPECT_EQ(g.Read32(buffer + 4), 0u);
    query(5, 16, buffer);
    EXPECT_EQ(g.ReadBytes(buffer, 17), ZerosThenCC(16));
    query(3, 24, 0);
    EXPECT_EQ(g.Read32(buffer), 0xCCCCCCCCu);
    EXPECT_EQ(log.Count(mark, "[1] IoQueryVolumeInformation device 8000AB00 class 3 len 24"), 2);

    for (int i = 0; i < 40; ++i) query(4, 8, buffer);
    EXPECT_EQ(log.Count(mark, "IoQueryVolumeInformation device"), 16);
}

TEST(KernelStubs, ShutdownAndSavedData) {
    Guest g;
    g.PushCall({});
    try {
        kernel::kentry_HalInitiateShutdown(g.context(), g.base());
        ADD_FAILURE() << "HalInitiateShutdown returned";
    } catch (const boot_double::ShutdownCalled& stop) {
        EXPECT_EQ(stop.status, 0);
    }

    EXPECT_EQ(g.Call(kernel::kentry_AvSetSavedDataAddress, {0x80123000}, kStd), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_AvGetSavedDataAddress, {}, kStd), 0x80123000u);
    EXPECT_EQ(g.Call(kernel::kentry_AvSetSavedDataAddress, {0}, kStd), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_AvGetSavedDataAddress, {}, kStd), 0u);
}

TEST(KernelStubs, TvEncoderOptionFollowsTheAspect) {
    Guest g;
    const uint32_t result = g.Alloc(4);
    struct Case {
        const char* aspect;
        uint32_t option;
        uint32_t value;
    };
    const Case cases[] = {{"16:9", 6, 0x490104}, {"4:3", 6, 0x480104}, {"16:9", 7, 0}, {"4:3", 0, 0}};
    for (const Case& c : cases) {
        UseSettings("english", c.aspect);
        g.Write32(result, 0xCCCCCCCC);
        EXPECT_EQ(g.Call(kernel::kentry_AvSendTVEncoderOption, {0xFD000000, c.option, 0, result}, kStd), 0u);
        EXPECT_EQ(g.Read32(result), c.value) << c.aspect << " option " << c.option;
    }
    EXPECT_EQ(g.Call(kernel::kentry_AvSendTVEncoderOption, {0xFD000000, 6, 0, 0}, kStd), 0u);
}

TEST(KernelSettings, QueryEachIndex) {
    Guest g;
    UseSettings("german", "16:9");
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();
    const uint32_t type = g.Alloc(4), value = g.Alloc(16), length = g.Alloc(4);
    struct Case {
        uint32_t index;
        uint32_t value;
    };
    const Case cases[] = {{7, 3},   {8, 0x90000}, {9, 0xA1B}, {18, 1},  {260, 1},
                          {259, 0x400100}, {3, 0}, {0x10, 0}, {261, 0}};
    for (const Case& c : cases) {
        g.WriteBytes(value, std::vector<uint8_t>(16, 0xCC).data(), 16);
        g.Write32(type, 0);
        g.Write32(length, 0);
        EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {c.index, type, value, 8, length}, kStd), 0u);
        EXPECT_EQ(g.Read32(value), c.value) << c.index;
        EXPECT_EQ(g.Read32(value + 4), 0u) << "zeroed over the length";
        EXPECT_EQ(g.Read32(value + 8), 0xCCCCCCCCu);
        EXPECT_EQ(g.Read32(type), 4u);
        EXPECT_EQ(g.Read32(length), 4u);
        char line[64];
        snprintf(line, sizeof line, "[1] ExQueryNonVolatileSetting %X -> %X\n", c.index, c.value);
        EXPECT_EQ(log.Count(mark, line), 1) << line;
    }
    EXPECT_EQ(kernel::AudioFlags(), 0xA1Bu);
    EXPECT_EQ(log.Count(0, "[4] kernel: audio flags 00000A1B (XBE_AUDIO_FLAGS)"), 1);

    // Short buffers and null pointers: only what fits is written.
    g.WriteBytes(value, std::vector<uint8_t>(16, 0xCC).data(), 16);
    EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {7, 0, value, 3, 0}, kStd), 0u);
    EXPECT_EQ(g.ReadBytes(value, 4), (std::vector<uint8_t>{0, 0, 0, 0xCC}));
    EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {7, type, 0, 4, length}, kStd), 0u);

    UseSettings("english", "4:3");
    EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {8, type, value, 4, length}, kStd), 0u);
    EXPECT_EQ(g.Read32(value), 0x80000u);
    EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {7, type, value, 4, length}, kStd), 0u);
    EXPECT_EQ(g.Read32(value), 1u);

    // The log stops after 32 query lines.
    for (int i = 0; i < 40; ++i)
        g.Call(kernel::kentry_ExQueryNonVolatileSetting, {18, type, value, 4, length}, kStd);
    EXPECT_EQ(log.Count(0, "ExQueryNonVolatileSetting "), 32);
}

TEST(KernelSettings, WholeBlock) {
    Guest g;
    UseSettings("french", "21:9");
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();
    const uint32_t type = g.Alloc(4), block = g.Alloc(300), length = g.Alloc(4);

    g.WriteBytes(block, std::vector<uint8_t>(300, 0xCC).data(), 300);
    EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {0xFFFF, type, block, 256, length}, kStd), 0u);
    EXPECT_EQ(g.Read32(type), 3u);
    EXPECT_EQ(g.Read32(length), 256u);
    std::vector<uint8_t> expected(256, 0);
    auto put = [&](uint32_t at, uint32_t v) { std::memcpy(expected.data() + at, &v, 4); };
    put(232, 4);
    put(236, 0x90000);
    put(240, 0xA1B);
    put(88, 0x400100);
    put(44, 1);
    EXPECT_EQ(g.ReadBytes(block, 256), expected);
    EXPECT_EQ(g.ReadBytes(block + 256, 1)[0], 0xCC);

    // A 100-byte buffer: zeroed, type and length written, nothing filled.
    g.WriteBytes(block, std::vector<uint8_t>(300, 0xCC).data(), 300);
    EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {0xFFFF, type, block, 100, length}, kStd), 0u);
    EXPECT_EQ(g.ReadBytes(block, 101), ZerosThenCC(100));
    EXPECT_EQ(g.Read32(type), 3u);
    EXPECT_EQ(g.Read32(length), 256u);
    EXPECT_EQ(log.Count(mark, "ExQueryNonVolatileSetting"), 0);
}

TEST(KernelSettings, SavesAreIgnored) {
    Guest g;
    UseSettings("english", "4:3");
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();
    const uint32_t value = g.Alloc(4), type = g.Alloc(4), length = g.Alloc(4);
    g.Write32(value, 5);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(g.Call(kernel::kentry_ExSaveNonVolatileSetting, {7, 4, value, 4}, kStd), 0u);
    EXPECT_EQ(log.Count(mark, "[1] ExSaveNonVolatileSetting 7 ignored"), 16);
    EXPECT_EQ(g.Call(kernel::kentry_ExQueryNonVolatileSetting, {7, type, value, 4, length}, kStd), 0u);
    EXPECT_EQ(g.Read32(value), 1u);
}

}  // namespace
