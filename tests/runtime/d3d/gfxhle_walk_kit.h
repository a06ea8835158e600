/*
 * SetUpTestSuite maps guest memory and allocates the main, side and big regions only while main_
 * is still 0, so every suite that derives from WalkTest shares them. SetUp runs before each test,
 * and tests in this file call it again between cases. It zeroes the main and side regions and the
 * game's render and stage arrays, and aims the main region, g_walk and the put pointer at main_,
 * so nothing is pending. It also installs a new recording backend and resets the state and the
 * immediate-mode and program globals. A test writes commands with an Encoder, walks with WalkTo,
 * and checks Reg, the state or Draws.
 */
#pragma once
// The walker's test fixture: guest memory with a 64 KiB main push region and buffers elsewhere,
// a recording backend, and a fresh live state (dirty masks cleared) for every test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"
#include "runtime/d3d/gfxhle/walker/walker_pairs.h"
#include "tests/core/gpu/kit/recording_backend.h"
#include "tests/runtime/d3d/push_encoder.h"

namespace push_test {

// Also passed as g_scratch_size in SetUp, so the walk treats exactly this span from main_ as its
// main region.
constexpr uint32_t kMainSize = 0x10000;
constexpr uint32_t kSideSize = 0x10000;
constexpr uint32_t kBigSize = 0x300000;

// Marker k: method 0x400 + 4k set to k + 1, a plain register that shows a command was walked.
inline Encoder& Marker(Encoder& e, uint32_t k) { return e.Increasing(0x400 + 4 * k, {k + 1}); }

class WalkTest : public ::testing::Test {
protected:
    // main_, side_ and big_ are inline statics that outlive a suite, so the zero check keeps later
    // suites from allocating again; mem::Init and g_base are still set up for every suite.
    static void SetUpTestSuite() {
        ASSERT_TRUE(mem::Init());
        kernel::g_base = mem::Base();
        if (main_ == 0) {
            main_ = mem::AllocContiguous(kMainSize, 0, 0xFFFFFFFF, 4096);
            side_ = mem::AllocContiguous(kSideSize, 0, 0xFFFFFFFF, 4096);
            big_ = mem::AllocContiguous(kBigSize, 0, 0xFFFFFFFF, 4096);
        }
        ASSERT_NE(main_, 0u);
        ASSERT_NE(side_, 0u);
        ASSERT_NE(big_, 0u);
    }

    // g_walk and the put pointer both start at main_, so a FlushPending before any WalkTo has
    // nothing to walk; the big region is not cleared here.
    void SetUp() override {
        uint8_t* base = mem::Base();
        std::memset(base + main_, 0, kMainSize);
        std::memset(base + side_, 0, kSideSize);
        std::memset(base + d3d::kRenderStates, 0, 4 * 166);
        std::memset(base + d3d::kStageStates, 0, 4 * 128);
        d3d::g_scratch_push = main_;
        d3d::g_scratch_size = kMainSize;
        d3d::g_walk = main_;
        SetPut(main_);
        backend_ = std::make_unique<gpu::testing::RecordingBackend>();
        d3d::g_backend = backend_.get();
        d3d::State() = gpu::State{};
        ClearDirty();
        d3d::g_im_prim = 0;
        d3d::g_im_mask = 0;
        d3d::g_im_vertices.clear();
        d3d::g_im_raw.clear();
        d3d::g_im_indices.clear();
        d3d::g_im_ranges.clear();
        d3d::g_im_overflow = false;
        d3d::g_spec_raw = false;
        d3d::g_spec_value = 0;
        d3d::g_prog_load = 0;
        d3d::g_prog_start = 0;
        d3d::g_chip_program = false;
        d3d::g_chip_dirty = false;
        d3d::g_vs_const_reg = 0;
        d3d::g_ps_handle = 0;
        d3d::g_ps_final = false;
        d3d::g_hidden = false;
        d3d::g_tag = {};
    }

    // The backend is owned by backend_ and dies with the fixture, so the global must not keep
    // pointing at it.
    void TearDown() override { d3d::g_backend = nullptr; }

    // The walk reads its end point from this guest word at d3d::kPutPointer.
    static void SetPut(uint32_t address) { kernel::Put32(mem::Base(), d3d::kPutPointer, address); }
    static void ClearDirty() {
        gpu::State& s = d3d::State();
        // Clearing all five masks lets a test check only the bits its next walk sets.
        s.method_dirty = s.render_dirty = s.texture_dirty = s.vertex_dirty = s.pixel_dirty = 0;
    }
    // Walks up to the encoder's position.
    static void WalkTo(const Encoder& e) {
        // The walk runs from wherever g_walk stopped, so repeated WalkTo calls on one encoder walk
        // only the commands appended since the last call.
        SetPut(e.Here());
        d3d::FlushPending();
    }
    // methods holds one word per method, so method 0x1D00 is methods[0x740].
    static uint32_t Reg(uint32_t method) { return d3d::State().methods[method / 4]; }
    static void SetGameState(uint32_t state, uint32_t value) {
        kernel::Put32(mem::Base(), d3d::kRenderStates + 4 * state, value);
    }
    static void SetGameFloat(uint32_t state, float value) { SetGameState(state, FloatBits(value)); }

    // The backend's draw calls ("Draw prim first count [indices ...]"), in order.
    std::vector<std::string> Draws() const {
        std::vector<std::string> draws;
        // rfind at position 0 is a prefix test for "Draw ".
        for (const std::string& text : backend_->Texts())
            if (text.rfind("Draw ", 0) == 0) draws.push_back(text);
        return draws;
    }

    // A value of 0 means not allocated yet.
    static inline uint32_t main_ = 0, side_ = 0, big_ = 0;
    std::unique_ptr<gpu::testing::RecordingBackend> backend_;
};

}  // namespace push_test
