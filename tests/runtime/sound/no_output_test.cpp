// The sound layer without a host output, and its start: with a driver SDL does not have, the
// mix still runs on a silent clock of its own, so buffers finish, packets complete and signal
// their events and the sample counter advances; and a host output that is slow to start keeps
// no guest sound call waiting. Each runs in a process of its own (the layer starts once).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/app/settings.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/wait.h"
#include "core/logx/logx.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/sound/output/audio_out.h"
#include "tests/runtime/sound/audiohle_streams_kit.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

using namespace std::chrono_literals;

bool DriverIs(const char* name) {
    const char* driver = std::getenv("SDL_AUDIO_DRIVER");
    return driver && std::strcmp(driver, name) == 0;
}

std::string Log() {
    std::ifstream in(logx::Path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until the condition holds, for at most 20 s (a guard against hanging only).
template <typename Condition>
bool Eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class NoDriver : public audiohle_test::StreamTest {};

// A driver SDL does not have: SDL audio does not start and nothing opens later, but the game's
// sounds still play out in time.
TEST_F(NoDriver, RunsSilent) {
    if (!DriverIs("no_such_driver")) GTEST_SKIP() << "runs with SDL_AUDIO_DRIVER=no_such_driver";
    xiso_test::TempDir dir;
    ASSERT_TRUE(logx::Init(dir.path(), "game", false));
    app::SetForTest(app::Settings{});
    const uint32_t device = g_.Alloc(4);
    EXPECT_EQ(Call(sub_004C69A3, {0, device, 0}, "create device"), 0u);
    audio::SelectDevice("");
    const std::string log = Log();
    EXPECT_NE(log.find("audio: SDL audio unavailable, no sound: "), std::string::npos) << log;
    EXPECT_NE(log.find("audio: the mix runs on a silent 10 ms clock"), std::string::npos) << log;
    EXPECT_EQ(log.find("audio: output "), std::string::npos) << log;
    EXPECT_TRUE(audio::Devices().empty());

    // The sample counter follows the guest clock.
    const uint32_t count = kernel::gm::Load32(audiohle::kSampleCounter);
    EXPECT_TRUE(Eventually([&] { return kernel::gm::Load32(audiohle::kSampleCounter) - count >= 4800; }));

    // A 50 ms buffer plays to its end.
    const uint32_t buffer = Buffer(0, 4800, Format(audiohle::kTagPcm, 1, 48000, 2));
    EXPECT_EQ(Call(sub_004C50E4, {buffer, 0, 0, 0}, "Play"), 0u);
    const uint32_t status = g_.Alloc(4);
    auto playing = [&] {
        EXPECT_EQ(Call(sub_004C5164, {buffer, status}, "GetStatus"), 0u);
        return (g_.Read32(status) & 1) != 0;
    };
    EXPECT_TRUE(playing());
    EXPECT_TRUE(Eventually([&] { return !playing(); }));

    // A stream's 50 ms packets complete and signal their events.
    const uint32_t stream = Stream(4, 0, 0, 0, Format(audiohle::kTagPcm, 1, 48000, 2));
    std::vector<std::shared_ptr<kernel::Object>> events;
    std::vector<audiohle_test::StreamTest::PacketWords> packets;
    for (int i = 0; i < 2; ++i) {
        events.push_back(std::make_shared<kernel::Object>(kernel::kKindEvent));
        const uint32_t samples = g_.Alloc(4800);
        PacketWords p = Packet(4800, kernel::NewHandle(events.back()));
        g_.Write32(p.record, samples);
        EXPECT_EQ(Call(sub_004C44E1, {stream, p.record, 0}, "Process"), 0u);
        packets.push_back(p);
    }
    for (auto& event : events)
        EXPECT_EQ(kernel::Wait({event}, false, -20 * 10000000LL, false), 0u) << "an event was not signalled";
    for (const PacketWords& p : packets) {
        EXPECT_TRUE(Eventually([&] { return g_.Read32(p.status) == 0; }));
        EXPECT_EQ(g_.Read32(p.completed), 4800u);
    }
}

// Blocks the host output's start (in its device query) until released.
std::mutex g_gate;
std::condition_variable g_gate_changed;
bool g_entered = false, g_released = false;

bool SlowFormat(SDL_AudioDeviceID device, SDL_AudioSpec* spec, int* frames) {
    std::unique_lock lock(g_gate);
    g_entered = true;
    g_gate_changed.notify_all();
    g_gate_changed.wait(lock, [] { return g_released; });
    return SDL_GetAudioDeviceFormat(device, spec, frames);
}

class Start : public audiohle_test::SoundTest {};

// While the host output starts (slowly), another guest thread's sound calls still go through:
// the start does not hold the sound layer's lock.
TEST_F(Start, SlowOutputKeepsNoSoundCallWaiting) {
    if (!std::getenv("VARROW_SOUND_START_ALONE")) GTEST_SKIP() << "runs in a process of its own";
    xiso_test::TempDir dir;
    ASSERT_TRUE(logx::Init(dir.path(), "game", false));
    app::SetForTest(app::Settings{});
    audio::g_device_format = SlowFormat;
    // Another thread looks at the sound lock while this one starts the output (SDL keeps state
    // per thread that calls it: the thread that ends must not be the one calling SDL).
    bool taken = false;
    std::thread checker([&] {
        {
            std::unique_lock lock(g_gate);
            if (!g_gate_changed.wait_for(lock, 20s, [] { return g_entered; })) return;
        }
        // The output is starting and stays so until released: the sound lock is free meanwhile.
        for (int i = 0; i < 2000 && !taken; ++i) {
            taken = audiohle::g_lock.try_lock();
            if (!taken) std::this_thread::sleep_for(5ms);
        }
        if (taken) audiohle::g_lock.unlock();
        std::lock_guard lock(g_gate);
        g_released = true;
        g_gate_changed.notify_all();
    });
    const uint32_t device = g_.Alloc(4);
    EXPECT_EQ(Call(sub_004C69A3, {0, device, 0}, "create device"), 0u);
    checker.join();
    EXPECT_TRUE(g_entered) << "the output's start never asked for the device's format";
    EXPECT_TRUE(taken) << "the sound lock was held while the output started";
    audio::g_device_format = SDL_GetAudioDeviceFormat;
}

}  // namespace
