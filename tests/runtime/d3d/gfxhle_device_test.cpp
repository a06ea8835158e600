// The device replacements through the guest-call kit: the fields CreateDevice leaves, the
// frame buffers and their rotation, pacing by the presentation interval, the surface getters,
// render-target binding, and the backend queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app/settings.h"
#include "core/gpu/textures/surfaces.h"
#include "core/mem/mem.h"
#include "runtime/system/services/clock.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/runtime/d3d/gfxhle_device_kit.h"
#include "tests/runtime/d3d/push_encoder.h"

namespace device_test {
namespace {

using push_test::FloatBits;

// Packs a surface size word the way the headers under test hold it: width minus one in the low 12
// bits, height minus one from bit 12, and pitch in 64-byte units minus one from bit 24. For
// 720x480 at pitch 2880 that is 719 | 479 << 12 | 44 << 24, because 2880 / 64 = 45.
uint32_t SizeWord(uint32_t w, uint32_t h, uint32_t pitch) {
    return (w - 1) | (h - 1) << 12 | (pitch / 64 - 1) << 24;
}

// Exact match only: a call text that merely starts with the wanted text does not count.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

// Creates a 720x480 device with interval 2 and checks every guest word CreateDevice is expected to
// leave, then the renderer state it sets up from the same buffers.
TEST_F(DeviceTest, CreateDeviceFillsTheDeviceAndItsBuffers) {
    Params p;
    p.width = 720;
    p.height = 480;
    p.interval = 2;
    ASSERT_EQ(Create(p), 0u);
    ASSERT_NE(g_backend, nullptr);
    // Slot 0 is the front buffer and slot 1 the back buffer; the depth surface is kept apart from
    // the colour buffers.
    const uint32_t front = d3d::g_buffers[0], back = d3d::g_buffers[1], depth = d3d::g_depth;
    ASSERT_NE(front, 0u);
    ASSERT_NE(back, 0u);
    ASSERT_NE(depth, 0u);
    EXPECT_EQ(d3d::g_buffer_count, 2u);
    // With two buffers, the third slot stays zero, so later code can tell how many headers are
    // live.
    EXPECT_EQ(d3d::g_buffers[2], 0u);
    // The push region starts at g_scratch_push; the put pointer, the put limit and the walker are
    // all expected to begin there.
    const uint32_t start = d3d::g_scratch_push;
    const uint32_t records = Word(d3d::kDeviceRecord);
    // The expected video flags put bit 0 (widescreen setting) together with 0x40 into the upper
    // half of the word, so they follow whatever the settings report in this run.
    const uint32_t flags = (uint32_t(app::Widescreen() ? 1 : 0) | 0x40) << 16;
    struct Row {
        const char* name;
        uint32_t address, expected;
    };
    // The record pointer slots are not in record order: the second slot names the record 64 bytes
    // in and the third the one 32 bytes in. The put limit sits 4096 bytes short of start +
    // 0x10000.
    const Row rows[] = {
        {"device pointer stored through ecx", device_out_, d3d::kDevice},
        {"device pointer", d3d::kDevicePointer, d3d::kDevice},
        {"put pointer", d3d::kDevice, start},
        {"put limit", d3d::kPutLimit, start + 0x10000 - 4096},
        {"record 0", d3d::kRecordPointers, records},
        {"record 2", d3d::kRecordPointers + 4, records + 64},
        {"record 1", d3d::kRecordPointers + 8, records + 32},
        {"link word", d3d::kDeviceLink, 0x547040},
        {"depth scale", d3d::kDepthScale, FloatBits(16777215.0f)},
        {"pair 0 x", d3d::kUnitPair0, FloatBits(1.0f)},
        {"pair 0 y", d3d::kUnitPair0 + 4, FloatBits(1.0f)},
        {"pair 1 x", d3d::kUnitPair1, FloatBits(1.0f)},
        {"pair 1 y", d3d::kUnitPair1 + 4, FloatBits(1.0f)},
        {"render target", d3d::kRenderTarget, back},
        {"depth stencil", d3d::kDepthStencil, depth},
        {"back buffer", d3d::kBackBuffer, back},
        {"front buffer", d3d::kFrontBuffer, front},
        {"depth buffer", d3d::kDepthBuffer, depth},
        {"video flags", d3d::kVideoFlags, flags},
        {"event header", d3d::kVblankEvent, 0x00040000},
        {"event signalled", d3d::kVblankEvent + 4, 1},
        {"front common", front, 0x000D0001},
        {"front format", front + 12, 0x1E << 8 | 0x10021},
        {"front size", front + 16, SizeWord(720, 480, 2880)},
        {"front lock", front + 8, 0},
        {"front parent", front + 20, 0},
        {"back format", back + 12, 0x1E << 8 | 0x10021},
        {"depth common", depth, 0x000D0001},
        {"depth format", depth + 12, 0x2E << 8 | 0x10021},
        {"depth size", depth + 16, SizeWord(720, 480, 2880)},
        {"viewport copy width", 0x548428, 720},
        {"viewport copy max z", 0x548434, FloatBits(1.0f)},
    };
    // Streaming the row name makes a failing expectation say which field differs, since all rows
    // share one loop.
    for (const Row& row : rows) EXPECT_EQ(Word(row.address), row.expected) << row.name;
    EXPECT_NE(records, 0u);
    // The walker must start where the put pointer does, or it would read commands the device never
    // wrote.
    EXPECT_EQ(d3d::g_walk.load(), start);
    EXPECT_EQ(d3d::g_interval, 2u);
    // The pixels are distinct blocks in contiguous memory.
    EXPECT_NE(Word(front + 4), Word(back + 4));
    // The whole 2880 x 480 byte range behind the back buffer must be committed, not just its first
    // page.
    EXPECT_TRUE(mem::IsCommitted(mem::VirtualFromPhysical(Word(back + 4)), 2880 * 480));

    const gpu::State& s = d3d::State();
    EXPECT_EQ(s.render_target.header, back);
    EXPECT_EQ(s.render_target.size, Word(back + 16));
    EXPECT_EQ(s.depth_target.header, depth);
    EXPECT_EQ(s.viewport.width, 720u);
    EXPECT_EQ(s.viewport.height, 480u);
    // Constant 58 holds half the width, minus half the height and the depth scale (360, -240,
    // 16777215 for 720x480); constant 59 holds the two halves with the height positive.
    EXPECT_FLOAT_EQ(s.vertex_constants[58][0], 360.0f);
    EXPECT_FLOAT_EQ(s.vertex_constants[58][1], -240.0f);
    EXPECT_FLOAT_EQ(s.vertex_constants[58][2], 16777215.0f);
    EXPECT_FLOAT_EQ(s.vertex_constants[59][0], 360.0f);
    EXPECT_FLOAT_EQ(s.vertex_constants[59][1], 240.0f);
    // Each row's offset is streamed so a failing method says which of the three it was.
    for (uint32_t m : {0x370u, 0x374u, 0x378u}) EXPECT_EQ(s.methods[m / 4], 0x1E00u) << m;
    EXPECT_EQ(s.methods[0x364 / 4], 0x207u);
    EXPECT_EQ(s.methods[0x36C / 4], 0xFFu);
    EXPECT_EQ(s.methods[0x360 / 4], 0xFFu);
    EXPECT_EQ(s.render_states[145], 0x1E00u);
}

// Each row runs CreateDevice with its own parameters and checks the buffer count, every colour
// buffer's size word, the depth surface and the depth scale.
TEST_F(DeviceTest, ParametersShapeTheBuffers) {
    struct Row {
        const char* name;
        Params p;
        uint32_t buffers, width, height, depth_format, depth_pitch;
        float depth_scale;
    };
    // Zero width and height give 640x480. A back-buffer count of 2 gives three buffers, 7 is
    // capped at three, and 0xFFFFFFFF falls back to two. A depth pitch of zero in a row means no
    // depth surface is expected at all.
    const Row rows[] = {
        {"defaults", {0, 0, 0x06, 0, 1, 0x2A, 0, 1}, 2, 640, 480, 0x2E, 2560, 16777215.0f},
        {"two back buffers", {320, 240, 0x07, 2, 1, 0x2C, 0, 1}, 3, 320, 240, 0x30, 640, 65535.0f},
        {"at most three", {320, 240, 0x07, 7, 1, 0x2D, 0, 1}, 3, 320, 240, 0x31, 640, 16777215.0f},
        {"a count that overflows", {100, 10, 0x07, 0xFFFFFFFF, 0, 0, 0, 1}, 2, 100, 10, 0, 0, 16777215.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Create(row.p), 0u);
        EXPECT_EQ(d3d::g_buffer_count, row.buffers);
        // The colour pitch is four bytes a pixel rounded up to a multiple of 64: 320 gives 1280
        // exactly, while 100 gives 400 and rounds up to 448.
        const uint32_t pitch = (row.width * 4 + 63) / 64 * 64;
        for (uint32_t i = 0; i != row.buffers; ++i)
            EXPECT_EQ(Word(d3d::g_buffers[i] + 16), SizeWord(row.width, row.height, pitch)) << i;
        // No depth surface must also leave the renderer with no depth target, not a stale header
        // from the previous row.
        if (row.depth_pitch == 0) {
            EXPECT_EQ(d3d::g_depth, 0u);
            EXPECT_EQ(d3d::State().depth_target.header, 0u);
        } else {
            EXPECT_EQ(Word(d3d::g_depth + 12), row.depth_format << 8 | 0x10021);
            EXPECT_EQ(Word(d3d::g_depth + 16), SizeWord(row.width, row.height, row.depth_pitch));
        }
        EXPECT_EQ(Float(d3d::kDepthScale), row.depth_scale);
        // Whatever the buffer count, the render target after creation is slot 1, the first back
        // buffer.
        EXPECT_EQ(Word(d3d::kRenderTarget), d3d::g_buffers[1]);
    }
}

// A second CreateDevice must reuse what the first made, and a failing one must leave the first
// device's buffers intact.
TEST_F(DeviceTest, ASecondDeviceReusesTheBuffersAndMemoryShortageIsReported) {
    ASSERT_EQ(Create({}), 0u);
    const uint32_t front = d3d::g_buffers[0], back = d3d::g_buffers[1];
    const uint32_t pixels = Word(back + 4);
    const uint32_t region = d3d::g_scratch_push;
    gpu::testing::RecordingBackend* backend = g_backend;

    // Too large for guest memory: E_OUTOFMEMORY, nothing stored for the game, no header at 0.
    guest_.Write32(device_out_, 0);
    Params huge;
    // 8192 x 8192 at four bytes a pixel is 256 MiB of colour per buffer, more than the create can
    // place.
    huge.width = huge.height = 8192;
    EXPECT_EQ(Create(huge), d3d::kOutOfMemory);
    EXPECT_EQ(Word(device_out_), 0u);
    Params wrapping;
    // Pitch 0x400000 times height 0x10000 is 2^38 bytes, which wraps to zero in 32 bits. The
    // create must still report a shortage rather than treat it as an empty request.
    wrapping.width = 0x100000;
    wrapping.height = 0x10000;
    EXPECT_EQ(Create(wrapping), d3d::kOutOfMemory);
    // The headers the game may hold still name live pixels.
    EXPECT_TRUE(mem::IsCommitted(mem::VirtualFromPhysical(Word(back + 4)), 4));

    // After the failures, a default create returns the same headers, the same pixels and the same
    // push region as before.
    ASSERT_EQ(Create({}), 0u);
    EXPECT_EQ(d3d::g_buffers[0], front);
    EXPECT_EQ(d3d::g_buffers[1], back);
    EXPECT_EQ(Word(back + 4), pixels);
    EXPECT_EQ(d3d::g_scratch_push, region);
    EXPECT_EQ(g_backend, backend) << "the backend is made once";
}

// Three buffers, so the rotation over every slot is visible, and distinct lock words so it is
// clear the lock field moves with the pixels.
TEST_F(DeviceTest, SwapPresentsRotatesAndCounts) {
    Params p;
    p.count = 2;
    ASSERT_EQ(Create(p), 0u);
    ASSERT_EQ(d3d::g_buffer_count, 3u);
    uint32_t data[3], lock[3];
    for (uint32_t i = 0; i != 3; ++i) {
        guest_.Write32(d3d::g_buffers[i] + 8, 0x100 + i);
        data[i] = Word(d3d::g_buffers[i] + 4);
        lock[i] = Word(d3d::g_buffers[i] + 8);
    }
    // The described surface is taken before the swap, because the present must name the back
    // buffer as it was drawn.
    const std::string back = gpu::testing::Describe(d3d::SurfaceOf(d3d::g_buffers[1]));
    const uint32_t swaps = Word(d3d::kSwapCount);
    Mark();
    // The swap returns the swap count it has just raised, so the result and the stored counter
    // must agree.
    EXPECT_EQ(guest_.CallPopping(sub_0053D700, {}, 0, "Swap"), swaps + 1);
    EXPECT_EQ(Word(d3d::kSwapCount), swaps + 1);
    EXPECT_TRUE(Contains(Calls(), "Present " + back));
    // Buffer 0 holds buffer 2's old pixels, buffer 1 buffer 0's, buffer 2 buffer 1's.
    const uint32_t from[3] = {2, 0, 1};
    for (uint32_t i = 0; i != 3; ++i) {
        EXPECT_EQ(Word(d3d::g_buffers[i] + 4), data[from[i]]) << i;
        EXPECT_EQ(Word(d3d::g_buffers[i] + 8), lock[from[i]]) << i;
    }
    // After the rotation, slot 1 holds what slot 0 had, so the renderer's target data must have
    // been read again and equal the old front's pixels.
    EXPECT_EQ(d3d::State().render_target.data, data[0]) << "the target re-read after rotating";
    EXPECT_EQ(g_seen.frames, 1u);
    ASSERT_EQ(g_seen.saved_addresses.size(), 1u);
    EXPECT_EQ(g_seen.saved_addresses[0], 0u);
}

// While an instance hand-over is pending, the third and every later present first submits
// what was drawn and then finishes the hand-over; the first two presents leave it waiting.
TEST_F(DeviceTest, SwapFinishesAPendingHandOverFromTheThirdPresent) {
    ASSERT_EQ(Create({}), 0u);
    struct Case {
        const char* name;
        bool handing_over;
        uint32_t presents_before;
        bool finishes;
    };
    const Case cases[] = {
        {"first present", true, 0, false},
        {"second present", true, 1, false},
        {"third present", true, 2, true},
        {"a later present", true, 40, true},
        {"no hand-over", false, 40, false},
    };
    for (const Case& c : cases) {
        g_seen.handing_over = c.handing_over;
        g_seen.handovers = 0;
        // Setting the present counter directly stands in for the presents a run would have made
        // before this one.
        d3d::g_presents = c.presents_before;
        Mark();
        guest_.CallPopping(sub_0053D700, {}, 0, "Swap");
        EXPECT_EQ(g_seen.handovers, c.finishes ? 1u : 0u) << c.name;
        const std::vector<std::string> calls = Calls();
        // A missing Flush leaves the iterator at end(), which is what the non-finishing cases
        // require.
        const auto flush = std::find(calls.begin(), calls.end(), "Flush");
        const auto present = std::find_if(calls.begin(), calls.end(), [](const std::string& t) {
            return t.rfind("Present ", 0) == 0;
        });
        ASSERT_NE(present, calls.end()) << c.name;
        // Comparing iterators checks order within the recorded calls: the Flush must come earlier
        // than the present.
        if (c.finishes)
            EXPECT_LT(flush, present) << c.name << ": submitted before the hand-over";
        else
            EXPECT_EQ(flush, calls.end()) << c.name;
    }
    // Reset so the pending hand-over does not leak into later tests that share g_seen.
    g_seen.handing_over = false;
}

// A present more than 250 ms after the previous one logs the frame's time, except for the first
// two presents of the run (the start-up's own long frames).
TEST_F(DeviceTest, ALongFrameIsLoggedFromTheThirdPresent) {
    ASSERT_EQ(Create({}), 0u);
    struct Case {
        uint32_t presents_before;
        bool logged;
    };
    const Case cases[] = {{0, false}, {1, false}, {2, true}, {9, true}};
    for (const Case& c : cases) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // never less
        // The frame number in the log is the counter plus one, so with two earlier presents the
        // expected text is "d3d: frame 3 took ".
        d3d::g_presents = c.presents_before;
        testing::internal::CaptureStderr();  // the log goes there in these tests
        guest_.CallPopping(sub_0053D700, {}, 0, "Swap");
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = "d3d: frame " + std::to_string(c.presents_before + 1) + " took ";
        // Exactly one line is required, so a frame logged twice also fails; the captured output is
        // printed to show what was logged instead.
        EXPECT_EQ(gpu::testing::Count(err, line), c.logged ? 1u : 0u) << c.presents_before << err;
    }
}

// The game's own interval lives in render state 127 and overrides the one the device was created
// with. When it is zero, the created interval is used, and a created zero still paces one period.
TEST_F(DeviceTest, TheIntervalPacesDisplayPeriods) {
    struct Row {
        uint32_t game_interval, created_interval;
        unsigned periods;
    };
    // For game values in bits 0 to 3, the highest set bit decides: 1, 2, 4 and 8 pace 1, 2, 3 and
    // 4 periods, so 0xC paces like 8 and 0x6 like 4. 0x80000000 paces a single period.
    const Row rows[] = {{0x80000000, 1, 1}, {0, 2, 2}, {0, 0, 1}, {1, 4, 1}, {2, 1, 2},
                        {4, 1, 3},          {8, 1, 4}, {0xC, 1, 4}, {0x6, 1, 3}};
    for (const Row& row : rows) {
        Params p;
        p.interval = row.created_interval;
        ASSERT_EQ(Create(p), 0u);
        // Writing the render state straight into guest memory is how the game's setting reaches
        // the swap here.
        guest_.Write32(d3d::kRenderStates + 4 * 127, row.game_interval);
        g_seen.paces.clear();
        guest_.CallPopping(sub_0053D700, {}, 0, "Swap");
        EXPECT_EQ(g_seen.paces, std::vector<unsigned>{row.periods}) << std::hex << row.game_interval;
    }
    // Cleared so later tests start with the created interval governing pacing.
    guest_.Write32(d3d::kRenderStates + 4 * 127, 0);
}

// With the kernel clock held, the swap keeps pacing one period at a time. The callback lifts the
// hold on the fourth pace, so the swap must have paced four times and shown the frame again three
// times between them.
TEST_F(DeviceTest, AFrozenClockRedisplaysUntilItRuns) {
    ASSERT_EQ(Create({}), 0u);
    kernel::Hold(true);
    g_on_pace = [](unsigned) {
        if (g_seen.paces.size() == 4) kernel::Hold(false);
    };
    Mark();
    guest_.CallPopping(sub_0053D700, {}, 0, "Swap");
    EXPECT_FALSE(kernel::Held());
    EXPECT_EQ(g_seen.paces, (std::vector<unsigned>{1, 1, 1, 1}));
    int redisplays = 0;
    for (const std::string& text : Calls()) redisplays += text == "Redisplay";
    EXPECT_EQ(redisplays, 3);
}

TEST_F(DeviceTest, SwapHandsThePendingGammaRampToTheBackend) {
    ASSERT_EQ(Create({}), 0u);
    // The two gamma slots and their pending flags alternate with the swap count's low bit, so the
    // test writes the slot this swap will read.
    const uint32_t r = Word(d3d::kSwapCount) & 1;
    std::vector<uint8_t> ramp(768);
    // Each byte is i * 7 truncated to eight bits, giving 768 distinct-looking bytes (256 for each
    // of three channels).
    for (size_t i = 0; i != ramp.size(); ++i) ramp[i] = uint8_t(i * 7);
    guest_.WriteBytes(d3d::kGammaRamps + 768 * r, ramp.data(), 768);
    guest_.Write32(d3d::kGammaPending + 4 * r, 1);
    Mark();
    guest_.CallPopping(sub_0053D700, {}, 0, "Swap");
    // The swap must clear the pending flag it consumed, or every later swap would send the ramp
    // again.
    EXPECT_EQ(Word(d3d::kGammaPending + 4 * r), 0u);
    std::string expected = "SetGamma ";
    for (uint8_t b : ramp) expected += gpu::testing::Format("%02X", b);
    EXPECT_TRUE(Contains(Calls(), expected));

    // The setter copies the ramp it is given.
    const uint32_t block = guest_.Alloc(768);
    guest_.WriteBytes(block, ramp.data(), 768);
    Mark();
    EXPECT_EQ(guest_.CallPopping(sub_FFFF001F, {0, block}, 2, "SetGammaRamp"), 0u);
    // The backend must see exactly one SetGamma call with the same bytes, so the setter passes the
    // ramp on with no pending-flag round trip.
    EXPECT_EQ(Calls(), std::vector<std::string>{expected});
}

TEST_F(DeviceTest, GettersAddAReference) {
    Params p;
    ASSERT_EQ(Create(p), 0u);
    struct Row {
        int32_t index;
        uint32_t buffer;
    };
    // Index -1 returns the front buffer, and an index past the last back buffer (5 with one back
    // buffer) returns that last one. Each getter must raise the header's common word by one.
    for (const Row& row : {Row{-1, 0}, Row{0, 1}, Row{5, 1}}) {
        const uint32_t header = d3d::g_buffers[row.buffer];
        const uint32_t common = Word(header);
        EXPECT_EQ(guest_.CallPopping(sub_FFFF0015, {uint32_t(row.index)}, 1, "GetBackBuffer"), header)
            << row.index;
        EXPECT_EQ(Word(header), common + 1);
    }
    p.count = 2;
    ASSERT_EQ(Create(p), 0u);
    // With two back buffers, index 1 is slot 2, and index 9 clamps to the same slot.
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0015, {1}, 1, "GetBackBuffer"), d3d::g_buffers[2]);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0015, {9}, 1, "GetBackBuffer"), d3d::g_buffers[2]);

    const uint32_t target = Word(d3d::kRenderTarget), common = Word(target);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0017, {}, 0, "GetRenderTarget"), target);
    EXPECT_EQ(Word(target), common + 1);
    const uint32_t depth = Word(d3d::kDepthStencil), depth_common = Word(depth);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0016, {}, 0, "GetDepthStencil"), depth);
    EXPECT_EQ(Word(depth), depth_common + 1);
    p.auto_depth = 0;
    ASSERT_EQ(Create(p), 0u);
    // A device created without automatic depth has no depth surface, so the getter answers zero.
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0016, {}, 0, "GetDepthStencil"), 0u);
}

// Sets a separate 256x128 target and a 16-bit depth surface, then checks the use counts, the
// releases, the stored pointers and the renderer state they produce.
TEST_F(DeviceTest, SetRenderTargetCountsUsesAndKeepsTheRegisters) {
    ASSERT_EQ(Create({}), 0u);
    const uint32_t back = d3d::g_buffers[1], depth = d3d::g_depth;
    const uint32_t parent = Header(0x00040001);
    // A 256x128 surface in its own memory, child of a texture, and a 16-bit depth surface.
    const uint32_t target = Header(0x00050001, 0x01000000, 0x12 << 8, SizeWord(256, 128, 1024), parent);
    const uint32_t zbuffer = Header(0x00050001, 0x01100000, 0x30 << 8, SizeWord(256, 128, 512));
    X86Context& c = guest_.context();
    // The registers are filled with distinct values so the checks below catch any one the
    // replacement clobbers.
    c.ebx = 0x11111111;
    c.ecx = 0x22222222;
    c.edx = 0x33333333;
    c.esi = 0x44444444;
    c.edi = 0x55555555;
    c.ebp = 0x66666666;
    const uint32_t back_common = Word(back), depth_common = Word(depth);
    EXPECT_EQ(guest_.CallPopping(sub_00538E00, {target, zbuffer}, 2, "SetRenderTarget"), 0u);
    EXPECT_EQ(c.ebx, 0x11111111u);
    EXPECT_EQ(c.ecx, 0x22222222u);
    EXPECT_EQ(c.edx, 0x33333333u);
    EXPECT_EQ(c.esi, 0x44444444u);
    EXPECT_EQ(c.edi, 0x55555555u);
    EXPECT_EQ(c.ebp, 0x66666666u);
    // Binding adds kUseUnit to the common word, a different unit from the plus one the getters
    // add.
    EXPECT_EQ(Word(target), 0x00050001u + d3d::kUseUnit);
    EXPECT_EQ(Word(parent), 0x00040001u + d3d::kUseUnit) << "a surface's parent gains a use too";
    EXPECT_EQ(Word(zbuffer), 0x00050001u + d3d::kUseUnit);
    // The previous target and depth surface are released in that order, each losing the same unit
    // the new ones gained.
    EXPECT_EQ(g_seen.released, (std::vector<uint32_t>{back, depth}));
    EXPECT_EQ(Word(back), back_common - d3d::kUseUnit);
    EXPECT_EQ(Word(depth), depth_common - d3d::kUseUnit);
    EXPECT_EQ(Word(d3d::kRenderTarget), target);
    EXPECT_EQ(Word(d3d::kDepthStencil), zbuffer);
    const gpu::State& s = d3d::State();
    EXPECT_EQ(s.render_target.header, target);
    EXPECT_EQ(s.depth_target.format, 0x30u << 8);
    // The viewport follows the new target's size word, so binding 256x128 narrows it from the
    // device's 640x480.
    EXPECT_EQ(s.viewport.width, 256u);
    EXPECT_EQ(s.viewport.height, 128u);
    // This depth format gives a depth range of 65535, and the scale in vertex constant 58 follows
    // it.
    EXPECT_EQ(s.depth_max, 65535.0f);
    EXPECT_FLOAT_EQ(s.vertex_constants[58][2], 65535.0f);

    // A null target keeps the current one; the depth surface goes.
    g_seen.released.clear();
    // Passing null for both keeps the current target but drops the depth surface. The recorded
    // releases then name the kept target as well as the dropped depth surface.
    EXPECT_EQ(guest_.CallPopping(sub_00538E00, {0, 0}, 2, "SetRenderTarget"), 0u);
    EXPECT_EQ(Word(d3d::kRenderTarget), target);
    EXPECT_EQ(Word(d3d::kDepthStencil), 0u);
    EXPECT_EQ(g_seen.released, (std::vector<uint32_t>{target, zbuffer}));
    EXPECT_EQ(s.depth_target.header, 0u);
    // With no depth surface, the depth range returns to 16777215.
    EXPECT_EQ(s.depth_max, 16777215.0f);

    // With no target at all, both surfaces are none.
    guest_.Write32(d3d::kRenderTarget, 0);
    EXPECT_EQ(guest_.CallPopping(sub_00538E00, {0, 0}, 2, "SetRenderTarget"), 0u);
    EXPECT_EQ(s.render_target.header, 0u);
    EXPECT_EQ(s.depth_target.header, 0u);
}

// Binding the front buffer as target and then moving away from it must present the front buffer
// once, with no other backend call in between.
TEST_F(DeviceTest, LeavingTheFrontBufferPresentsIt) {
    ASSERT_EQ(Create({}), 0u);
    const uint32_t front = d3d::g_buffers[0], back = d3d::g_buffers[1];
    guest_.CallPopping(sub_00538E00, {front, 0}, 2, "SetRenderTarget");
    Mark();
    guest_.CallPopping(sub_00538E00, {back, 0}, 2, "SetRenderTarget");
    EXPECT_EQ(Calls(), std::vector<std::string>{"Present " + gpu::testing::Describe(d3d::SurfaceOf(front))});
}

TEST_F(DeviceTest, BackendQueries) {
    ASSERT_EQ(Create({}), 0u);
    // A 32 x 16 texture: its size comes from the log2 sizes of its format word.
    const uint32_t idle_texture = Header(0x00040001, 0x02000000, 5u << 20 | 4u << 24);
    // The "in use" rows differ from the idle one only by kUseUnit in the common word, or by
    // kUseUnit on the parent for the child surface.
    const uint32_t used_texture = Header(0x00040001 + d3d::kUseUnit, 0x02000000);
    const uint32_t parent = Header(0x00040001 + d3d::kUseUnit);
    const uint32_t child = Header(0x00050001, 0x02000000, 0, 0, parent);
    const uint32_t vertices = Header(0x00010001);
    // The vertex header has no use count, so only the backend's busy list makes it busy.
    g_backend->busy = {vertices};
    struct Row {
        const char* name;
        uint32_t resource, busy;
    };
    for (const Row& row : {Row{"none", 0, 0}, Row{"idle", idle_texture, 0}, Row{"in use", used_texture, 1},
                           Row{"parent in use", child, 1}, Row{"backend busy", vertices, 1}}) {
        // The busy query takes its resource in ecx and no stack arguments; a null resource answers
        // not busy.
        guest_.context().ecx = row.resource;
        EXPECT_EQ(guest_.CallPopping(sub_0053B940, {}, 0, row.name), row.busy) << row.name;
    }

    Mark();
    // Blocking on a texture reads its pixels back (the Sync entry with its 32x16 size), while
    // blocking on a resource the backend holds waits on it instead.
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0046, {idle_texture}, 1, "BlockOnResource"), 0u);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0046, {vertices}, 1, "BlockOnResource"), 0u);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0045, {vertices}, 1, "BlockUntilNotBusy"), 0u);
    const uint32_t fence = guest_.CallPopping(sub_FFFF0018, {}, 0, "InsertFence");
    // Only the fence placed in pending answers 1; a fence the backend never issued (fence + 7)
    // answers 0 after the same query.
    g_backend->pending = {fence};
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0019, {fence}, 1, "IsFencePending"), 1u);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0019, {fence + 7}, 1, "IsFencePending"), 0u);
    // The second fence call is expected to hand out the next number, fence + 1.
    EXPECT_EQ(guest_.CallPopping(sub_0053BEA0, {0}, 1, "InsertFence"), fence + 1);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF000C, {fence}, 1, "BlockOnFence"), 0u);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0049, {}, 0, "KickPushBuffer"), 0u);
    const std::vector<std::string> expected = {
        gpu::testing::Format("Sync %08X 32x16", mem::VirtualFromPhysical(0x02000000)),
        gpu::testing::Format("WaitResource %08X", vertices),
        gpu::testing::Format("WaitResource %08X", vertices),
        gpu::testing::Format("Fence %u", fence),
        gpu::testing::Format("FencePending %u", fence),
        gpu::testing::Format("FencePending %u", fence + 7),
        gpu::testing::Format("Fence %u", fence + 1),
        gpu::testing::Format("WaitFence %u", fence),
        "Flush"};
    EXPECT_EQ(Calls(), expected);

    // The surface lock reads back late only for a NOOVERWRITE lock, then runs the game's own;
    // the backend learns the surface's size from its header as it is at the lock.
    const uint32_t locked = Header(0x00050001, 0x02100000, 0x12 << 8, SizeWord(96, 40, 384));
    Mark();
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0062, {locked, 0, 0, 0, 0, 0x20}, 6, "Lock"), 0x1234u);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0062, {locked, 0, 0, 0, 0, 0}, 6, "Lock"), 0x1234u);
    // Both locks reach the game's own lock, and its result 0x1234 is what each returns. Only the
    // 0x20 lock produces a backend call.
    EXPECT_EQ(g_seen.own_lock_calls, 2u);
    EXPECT_EQ(Calls(), std::vector<std::string>{gpu::testing::Format(
                           "SyncLate %08X 96x40", mem::VirtualFromPhysical(0x02100000))});
}

// Moves the put pointer past the start and checks that both space requests rewind it, the put
// limit and the walker to the region's start.
TEST_F(DeviceTest, MakeSpaceRewindsThePushBuffer) {
    ASSERT_EQ(Create({}), 0u);
    const uint32_t start = d3d::g_scratch_push;
    guest_.Write32(d3d::kDevice, start + 0x40);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF001C, {}, 0, "MakeSpace"), start);
    EXPECT_EQ(Word(d3d::kDevice), start);
    EXPECT_EQ(Word(d3d::kPutLimit), start + 0x10000 - 4096);
    EXPECT_EQ(d3d::g_walk.load(), start);
    guest_.Write32(d3d::kDevice, start + 0x80);
    EXPECT_EQ(guest_.CallPopping(sub_0053C300, {0}, 1, "MakeRequestedSpace"), start);
    EXPECT_EQ(Word(d3d::kDevice), start);
}

TEST_F(DeviceTest, PersistDisplayReadsTheFrontBufferBack) {
    Params p;
    p.width = 100;
    p.height = 20;
    ASSERT_EQ(Create(p), 0u);
    const uint32_t front = d3d::g_buffers[0];
    // Marking the front buffer's first pixel word lets the test check that the persisted record
    // carries the pixels as they are after the read-back.
    const uint32_t pixels = mem::VirtualFromPhysical(Word(front + 4));
    guest_.Write32(pixels, 0xABCDEF01);
    Mark();
    EXPECT_EQ(guest_.CallPopping(sub_0053A0E0, {}, 0, "PersistDisplay"), 0u);
    // The front buffer is 100x20; 100 pixels are 400 bytes, which rounds up to a pitch of 448.
    const uint32_t bytes = 20 * 448;  // pitch 400 rounded up to 448
    EXPECT_EQ(Calls(), std::vector<std::string>{gpu::testing::Format("Sync %08X 100x20", pixels)});
    ASSERT_EQ(g_seen.persisted.size(), 1u);
    // The persisted record is the front header's common, format and size words, then the pixel
    // byte count, then the first pixel word.
    EXPECT_EQ(g_seen.persisted[0],
              (std::vector<uint32_t>{Word(front), Word(front + 12), Word(front + 16), bytes, 0xABCDEF01}));
}

// Declared before StubsAnswerAndPop, which calls the same functions: the first call of each in
// the process is the one that logs.
TEST_F(DeviceTest, UnsupportedFunctionsAnswerPopAndLogOnce) {
    struct Row {
        GuestFunction fn;
        const char* name;
        uint32_t args, result;
    };
    const Row rows[] = {{sub_FFFF001D, "sub_FFFF001D", 0, 1}, {sub_0053C190, "sub_0053C190", 2, 0},
                        {sub_0053C450, "sub_0053C450", 0, 0}, {sub_FFFF0014, "sub_FFFF0014", 0, 0},
                        {sub_FFFF001E, "sub_FFFF001E", 1, 0}, {sub_FFFF003B, "sub_FFFF003B", 1, 0},
                        {sub_FFFF0011, "sub_FFFF0011", 1, 0}, {sub_FFFF0040, "sub_FFFF0040", 2, 0}};
    // One capture spans all three rounds, so a function that logs on every call shows up as three
    // matches.
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        for (const Row& row : rows) {
            // Every argument is 9 and the call pops row.args words; a wrong pop count would throw
            // off the guest stack for the next row.
            std::vector<uint32_t> args(row.args, 9);
            EXPECT_EQ(guest_.CallPopping(row.fn, args, row.args, row.name), row.result) << row.name;
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    for (const Row& row : rows) {
        size_t lines = 0;
        // Counts every occurrence of the name in the captured text; exactly one is required for
        // each function.
        for (size_t at = err.find(row.name); at != std::string::npos; at = err.find(row.name, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << row.name << " in:\n" << err;
    }
}

// The same stub answers and pop counts as the logging test, with sub_FFFF000D in place of
// sub_FFFF0040, checked without capturing output.
TEST_F(DeviceTest, StubsAnswerAndPop) {
    struct Row {
        GuestFunction fn;
        uint32_t args, result;
    };
    const Row rows[] = {{sub_FFFF001D, 0, 1}, {sub_0053C190, 2, 0}, {sub_0053C450, 0, 0},
                        {sub_FFFF0014, 0, 0}, {sub_FFFF001E, 1, 0}, {sub_FFFF003B, 1, 0},
                        {sub_FFFF0011, 1, 0}, {sub_FFFF000D, 0, 0}};
    for (const Row& row : rows) {
        std::vector<uint32_t> args(row.args, 7);
        EXPECT_EQ(guest_.CallPopping(row.fn, args, row.args, "stub"), row.result);
    }
}

}  // namespace
}  // namespace device_test
