#pragma once
// The device tests' fixture: a guest thread, the game's release function standing in at its
// address, the recording backend that the device makes (through the renderer's factory), and
// the shell and boot services the device calls, recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/gpu/interp/interp.h"
#include "core/kernel/guest.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"
#include "tests/core/gpu/kit/recording_backend.h"
#include "tests/core/kit/guest_kit.h"

namespace device_test {

// The recording backend with answers the tests choose.
class TestBackend : public gpu::testing::RecordingBackend {
public:
    std::set<uint32_t> busy;     // headers Busy answers true for
    std::set<uint32_t> pending;  // fences FencePending answers true for
    // Per draw: the draw tag it was submitted with, and the bytes of stream 0's vertices first
    // to first + count - 1 as they were at the draw (empty for indexed draws).
    std::vector<gpu::interp::Tag> tags;
    std::vector<std::vector<uint8_t>> vertices;
    void Draw(const gpu::State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override;
    bool Busy(uint32_t header) override {
        RecordingBackend::Busy(header);
        return busy.count(header) != 0;
    }
    bool FencePending(uint32_t fence) override {
        RecordingBackend::FencePending(fence);
        return pending.count(fence) != 0;
    }
};

// What the doubles of the shell, boot and converted code saw.
struct Seen {
    std::vector<unsigned> paces;
    std::vector<uint32_t> saved_addresses;
    std::vector<std::vector<uint32_t>> persisted;  // common, format, size, bytes, first word
    std::vector<uint32_t> released;                // headers given to the game's release
    uint32_t frames = 0;
    bool handing_over = false;
    uint32_t handovers = 0;
    uint32_t own_lock_calls = 0, own_light_calls = 0, own_enable_calls = 0;
};
extern Seen g_seen;
// The backend the device made (null before the first CreateDevice).
extern TestBackend* g_backend;
// Hook run by the Pace double (the hold test resumes the clock from it).
extern void (*g_on_pace)(unsigned n);

// Presentation parameters in the guest layout.
struct Params {
    uint32_t width = 640, height = 480, format = 0x07, count = 1;
    uint32_t auto_depth = 1, depth_format = 0x2A, flags = 0, interval = 1;
};

class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // CreateDevice through its replacement; the device pointer goes to a word of the test.
    uint32_t Create(const Params& p);
    // Texts of the backend's calls since the test began (or since the last Mark).
    std::vector<std::string> Calls() const;
    void Mark();
    uint32_t Word(uint32_t address) const { return guest_.Read32(address); }
    float Float(uint32_t address) const {
        const uint32_t bits = Word(address);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // A resource header: common word, data, lock, format, size, parent.
    uint32_t Header(uint32_t common, uint32_t data = 0, uint32_t format = 0, uint32_t size = 0,
                    uint32_t parent = 0);
    static void ClearDirty();

    guest_kit::Guest guest_;
    uint32_t device_out_ = 0;
    size_t mark_ = 0;
};

}  // namespace device_test
