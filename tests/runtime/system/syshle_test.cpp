// The XAPI replacements through the guest-call kit: the utility drive, the device records and
// the port poller, the XInput calls over scripted ports, and the launch refusal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/input/ports.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/kernel.h"
#include "core/mem/mem.h"
#include "runtime/system/services/syshle.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/system/kernhle_memory_kit.h"

// What the converted game code would give: the profiler's trigger input and the game's own
// XLaunchNewImage.
std::atomic<int> g_trigger{-1};
void x86_profile_trigger(int value) { g_trigger = value; }
std::atomic<int> g_game_launches{0};
void __imp__sub_0042E3DB(X86Context& ctx, uint8_t*) {
    ++g_game_launches;
    ctx.eax = 0x77;
    ctx.esp += 12;
}

namespace {

using guest_kit::Convention;
using guest_kit::Guest;
constexpr auto kStd = Convention::kStdcall;

// Polls until the condition holds; the bound only catches a hang.
bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

input::Pad MakePad(int16_t lx, uint8_t left_trigger = 0) {
    input::Pad pad;
    pad.buttons = input::kStart | input::kDpadLeft;
    for (int i = 0; i < 8; ++i) pad.analog[i] = uint8_t(10 * i + 1);
    pad.analog[input::kLeftTrigger] = left_trigger;
    pad.lx = lx;
    pad.ly = -2;
    pad.rx = 32767;
    pad.ry = -32768;
    return pad;
}

// The device records are read and written by the poller thread too: atomic accesses.
uint32_t Word(uint32_t address) { return kernel::gm::Load32(address); }
void SetWord(uint32_t address, uint32_t value) { kernel::gm::Store32(address, value); }

size_t HostThreads() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (readdir(tasks)) ++count;
        closedir(tasks);
    }
    return count;
}

class Syshle : public ::testing::Test {
protected:
    // One guest for the whole suite: the kit sets the guest base when it starts, and the poller
    // thread reads it from the first XInitDevices on.
    static void SetUpTestSuite() { guest_ = new Guest; }
    static void TearDownTestSuite() {
        delete guest_;
        guest_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(mem::Commit(0x558000, 0x1000));
        for (int port = 0; port < input::kPorts; ++port) input::ports::Unplug(port);
        input::ports::ClearRumble();
    }
    void TearDown() override { input::ports::ReleaseAll(); }

    uint32_t Open(uint32_t port) {
        return g_.Call(sub_0055BD96, {syshle::kGamepadType, port, 0, 0}, kStd, "XInputOpen");
    }
    static inline Guest* guest_ = nullptr;
    Guest& g_ = *guest_;
};

TEST_F(Syshle, UtilityDriveIsPartitionFive) {
    const auto folder = std::filesystem::temp_directory_path() / ("syshle_hdd_" + std::to_string(getpid()));
    kernel::MountDefaults(folder.string(), folder.string());
    EXPECT_EQ(g_.Call(sub_0042CEE2, {1}, kStd, "XMountUtilityDrive"), 1u);
    const std::string z = kernel::ResolvePath("Z:\\cache\\a.bin");
    EXPECT_FALSE(z.empty());
    EXPECT_EQ(z, kernel::ResolvePath("\\Device\\Harddisk0\\Partition5\\cache\\a.bin"));
    std::filesystem::remove_all(folder);
}

TEST_F(Syshle, DevicesStartAndThePollerSeesPlugs) {
    auto& log = kernhle_kit::Log::Get();
    for (uint32_t word = 0; word < 3; ++word) {
        SetWord(syshle::kGamepadType + 4 * word, 0xFFFF);
        SetWord(syshle::kOtherType + 4 * word, 0xFFFF);
    }
    input::ports::Plug(1, MakePad(0));
    auto mark = log.Mark();
    EXPECT_EQ(g_.Call(sub_00558BA7, {4, 0x12340}, kStd, "XInitDevices"), 0u);
    EXPECT_EQ(Word(syshle::kConnectedWord), 2u);
    EXPECT_EQ(Word(syshle::kChangedWord), 2u);
    EXPECT_EQ(Word(syshle::kGamepadType + 8), 0u);
    for (uint32_t word = 0; word < 3; ++word) EXPECT_EQ(Word(syshle::kOtherType + 4 * word), 0u);
    EXPECT_EQ(log.Count(mark, "[1] syshle: controller ports now 2\n"), 1);
    EXPECT_TRUE(syshle::PollerStarted());

    // A later call clears the records again and updates at once; the poller is not started
    // a second time.
    const size_t threads = HostThreads();
    input::ports::Unplug(1);
    SetWord(syshle::kChangedWord, 0x10);
    EXPECT_EQ(g_.Call(sub_00558BA7, {0, 0}, kStd, "XInitDevices again"), 0u);
    EXPECT_EQ(Word(syshle::kConnectedWord), 0u);
    EXPECT_EQ(Word(syshle::kChangedWord), 0u);
    EXPECT_EQ(HostThreads(), threads);

    // A pad plugged into port 2 shows in the ports word by the poller's hand, with its changed
    // bit and one log line.
    mark = log.Mark();
    input::ports::Plug(2, MakePad(5));
    ASSERT_TRUE(Eventually([&] { return Word(syshle::kConnectedWord) == 4; }));
    EXPECT_EQ(Word(syshle::kChangedWord), 4u);
    // The poller stores the word before it writes the line: the line may still be coming.
    ASSERT_TRUE(Eventually([&] { return log.Count(mark, "syshle: controller ports now") > 0; }))
        << log.Since(mark);
    // Later polls see no change and write nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * syshle::kPollPeriodMs));
    EXPECT_EQ(log.Count(mark, "syshle: controller ports now"), 1) << log.Since(mark);
    EXPECT_EQ(log.Count(mark, "[1] syshle: controller ports now 4\n"), 1);

    // Pulled out again: the changed word keeps the earlier bit.
    SetWord(syshle::kChangedWord, 0);
    input::ports::Unplug(2);
    ASSERT_TRUE(Eventually([&] { return Word(syshle::kConnectedWord) == 0; }));
    EXPECT_EQ(Word(syshle::kChangedWord), 4u);
}

TEST_F(Syshle, OpenChecksTypeAndPort) {
    EXPECT_EQ(g_.Call(sub_0055BD96, {0x5583D8, 0, 0, 0}, kStd, "another type"), 0u);
    EXPECT_EQ(Open(4), 0u);
    EXPECT_EQ(Open(0xFFFFFFFF), 0u);
    // Whether a pad is plugged in does not matter.
    const uint32_t handle = Open(3);
    ASSERT_NE(handle, 0u);
    EXPECT_GE(handle, mem::kPoolBase);
    EXPECT_EQ(mem::AllocationSize(handle), 16u);
    EXPECT_EQ(g_.Call(sub_0055BDEC, {handle}, kStd, "XInputClose"), 0u);
}

TEST_F(Syshle, StatePacketNumbersCountChanges) {
    const uint32_t state = g_.Alloc(24);
    const uint32_t first = Open(0), second = Open(0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    auto get = [&](uint32_t handle) {
        return g_.Call(sub_0055BDF8, {handle, state}, kStd, "XInputGetState");
    };

    // Nothing plugged in: 1167 and the record untouched.
    g_.WriteBytes(state, std::vector<uint8_t>(24, 0xCC).data(), 24);
    EXPECT_EQ(get(first), syshle::kErrorDeviceNotConnected);
    EXPECT_EQ(g_.ReadBytes(state, 24), std::vector<uint8_t>(24, 0xCC));
    EXPECT_EQ(get(0x8C0FFFF0), syshle::kErrorInvalidHandle);
    EXPECT_EQ(g_.ReadBytes(state, 24), std::vector<uint8_t>(24, 0xCC));

    input::ports::Plug(0, MakePad(100, 200));
    EXPECT_EQ(get(first), 0u);
    const uint32_t packet = g_.Read32(state);
    EXPECT_EQ(g_.Read16(state + 4), input::kStart | input::kDpadLeft);
    EXPECT_EQ(g_.ReadBytes(state + 6, 8), (std::vector<uint8_t>{1, 11, 21, 31, 41, 51, 200, 71}));
    EXPECT_EQ(int16_t(g_.Read16(state + 14)), 100);
    EXPECT_EQ(int16_t(g_.Read16(state + 16)), -2);
    EXPECT_EQ(int16_t(g_.Read16(state + 18)), 32767);
    EXPECT_EQ(int16_t(g_.Read16(state + 20)), -32768);
    EXPECT_EQ(g_.Read16(state + 22), 0xCCCC);  // past the 22-byte record
    EXPECT_EQ(g_trigger.load(), 200);

    // Unchanged pad: the same number; a moved stick: one more.
    EXPECT_EQ(get(first), 0u);
    EXPECT_EQ(g_.Read32(state), packet);
    input::ports::Plug(0, MakePad(101, 200));
    EXPECT_EQ(get(first), 0u);
    EXPECT_EQ(g_.Read32(state), packet + 1);
    EXPECT_EQ(get(first), 0u);
    EXPECT_EQ(g_.Read32(state), packet + 1);

    // A second handle on the same port counts on its own.
    EXPECT_EQ(get(second), 0u);
    const uint32_t second_packet = g_.Read32(state);
    EXPECT_EQ(get(second), 0u);
    EXPECT_EQ(g_.Read32(state), second_packet);
    input::ports::Plug(0, MakePad(101, 9));
    EXPECT_EQ(get(second), 0u);
    EXPECT_EQ(g_.Read32(state), second_packet + 1);
    EXPECT_EQ(get(first), 0u);
    EXPECT_EQ(g_.Read32(state), packet + 2);

    // Only port 0 feeds the profiler's trigger.
    const uint32_t other = Open(2);
    input::ports::Plug(2, MakePad(0, 77));
    EXPECT_EQ(get(other), 0u);
    EXPECT_EQ(g_trigger.load(), 9);

    for (uint32_t handle : {first, second, other}) g_.Call(sub_0055BDEC, {handle}, kStd);
    EXPECT_EQ(get(first), syshle::kErrorInvalidHandle);
}

TEST_F(Syshle, SetStateRumblesAndSignals) {
    const uint32_t feedback = g_.Alloc(70);
    const uint32_t handle = Open(1);
    auto event = std::make_shared<kernel::Object>(kernel::kKindEvent);
    event->manual_reset = true;
    const uint32_t event_handle = kernel::NewHandle(event);
    ASSERT_NE(event_handle, 0u);

    g_.Write32(feedback, 0x103);
    g_.Write32(feedback + 4, event_handle);
    g_.Write16(feedback + 66, 0x1234);
    g_.Write16(feedback + 68, 0xFEDC);
    EXPECT_EQ(g_.Call(sub_0055BE6B, {handle, feedback}, kStd, "XInputSetState"), syshle::kErrorIoPending);
    EXPECT_EQ(g_.Read32(feedback), 0u);
    const auto rumble = input::ports::LastRumble(1);
    EXPECT_EQ(rumble.left, 0x1234);
    EXPECT_EQ(rumble.right, 0xFEDC);
    EXPECT_EQ(rumble.count, 1u);
    {
        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
        EXPECT_EQ(event->signal, 1);
    }

    // Without an event; and on a handle that is not open.
    g_.Write32(feedback + 4, 0);
    EXPECT_EQ(g_.Call(sub_0055BE6B, {handle, feedback}, kStd), syshle::kErrorIoPending);
    EXPECT_EQ(input::ports::LastRumble(1).count, 2u);
    g_.Write32(feedback, 0x103);
    EXPECT_EQ(g_.Call(sub_0055BE6B, {0x8C0FFFF0, feedback}, kStd), syshle::kErrorInvalidHandle);
    EXPECT_EQ(g_.Read32(feedback), 0x103u);
    EXPECT_EQ(input::ports::LastRumble(1).count, 2u);

    g_.Call(sub_0055BDEC, {handle}, kStd);
    kernel::CloseHandle(event_handle);
}

TEST_F(Syshle, CloseFreesOnlyItsOwnBlocks) {
    const uint32_t handle = Open(0);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(g_.Call(sub_0055BDEC, {handle}, kStd), 0u);
    EXPECT_EQ(mem::AllocationSize(handle), 0u);

    // A pool block that is no handle, and a handle closed twice, are left alone.
    const uint32_t block = mem::AllocSystem(16, 16);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(g_.Call(sub_0055BDEC, {block}, kStd), 0u);
    EXPECT_EQ(mem::AllocationSize(block), 16u);
    if (block == handle) {
        EXPECT_EQ(g_.Call(sub_0055BDEC, {handle}, kStd), 0u);
        EXPECT_EQ(mem::AllocationSize(block), 16u);
    }
    mem::FreeSystem(block);
}

TEST_F(Syshle, OpenWithAnExhaustedPoolGivesNoHandle) {
    std::vector<uint32_t> blocks;
    for (uint32_t size = 0x1000000; size >= 16; size /= 2)
        while (const uint32_t block = mem::AllocSystem(size, 16)) blocks.push_back(block);
    input::ports::Plug(0, MakePad(1));
    EXPECT_EQ(Open(0), 0u);
    // Handle 0 was not registered.
    const uint32_t state = blocks.back();
    EXPECT_EQ(g_.Call(sub_0055BDF8, {0, state}, kStd), syshle::kErrorInvalidHandle);
    for (uint32_t block : blocks) mem::FreeSystem(block);
}

TEST_F(Syshle, LaunchOfAnotherImageIsRefused) {
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();
    const uint32_t other = g_.String("d:\\other.xbe");
    EXPECT_EQ(g_.Call(sub_0042E3DB, {other, 0x80010000}, kStd, "XLaunchNewImage"),
              syshle::kErrorFileNotFound);
    EXPECT_EQ(log.Count(mark, "[2] syshle: launch of d:\\other.xbe refused, it is not recompiled"), 1);
    EXPECT_EQ(g_game_launches.load(), 0);

    // This game's own image goes to the game's own launch.
    const uint32_t own = g_.String("\\Device\\CdRom0\\default.xbe");
    EXPECT_EQ(g_.Call(sub_0042E3DB, {own, 0x80010000}, kStd, "XLaunchNewImage"), 0x77u);
    EXPECT_EQ(g_game_launches.load(), 1);
}

TEST(InputPorts, ScriptedPortsAndRecordedRumble) {
    input::Pad pad;
    input::ports::ReleaseAll();
    // Without devices a released port has nothing plugged in.
    EXPECT_FALSE(input::ports::Poll(1, pad));
    input::ports::Plug(1, MakePad(-7));
    ASSERT_TRUE(input::ports::Poll(1, pad));
    EXPECT_TRUE(pad.connected);
    EXPECT_EQ(pad.lx, -7);
    input::ports::Unplug(1);
    EXPECT_FALSE(input::ports::Poll(1, pad));
    EXPECT_FALSE(pad.connected);
    EXPECT_FALSE(input::ports::Poll(4, pad));
    EXPECT_FALSE(input::ports::Poll(-1, pad));

    input::ports::ClearRumble();
    input::ports::Rumble(3, 1, 2);
    input::ports::Rumble(3, 300, 400);
    input::ports::Rumble(7, 1, 1);
    EXPECT_EQ(input::ports::LastRumble(3).left, 300);
    EXPECT_EQ(input::ports::LastRumble(3).right, 400);
    EXPECT_EQ(input::ports::LastRumble(3).count, 2u);
    EXPECT_EQ(input::ports::LastRumble(0).count, 0u);
    input::ports::ReleaseAll();
}

}  // namespace
