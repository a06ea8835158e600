// The graphics state's default image and value semantics, and the layer's live copy.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/gpu/gpu_state.h"
#include "core/gpu/records/records.h"
#include "runtime/d3d/gfxhle/gfxhle.h"

namespace {

bool AllZero(const void* bytes, size_t length) {
    const std::vector<uint8_t> zeros(length, 0);
    return std::memcmp(bytes, zeros.data(), length) == 0;
}

TEST(GpuState, DefaultImage) {
    auto state = std::make_unique<gpu::State>();
    EXPECT_EQ(state->method_dirty, ~uint64_t(0));
    EXPECT_EQ(state->render_dirty, 0x7FFu);
    EXPECT_EQ(state->texture_dirty, 0xFu);
    EXPECT_EQ(state->vertex_dirty, 0xFFFFFFFFFFFFu);
    EXPECT_EQ(state->region_dirty, 0xFu);
    EXPECT_EQ(state->pixel_dirty, 0xFu);
    EXPECT_EQ(state->viewport.x, 0u);
    EXPECT_EQ(state->viewport.y, 0u);
    EXPECT_EQ(state->viewport.width, 640u);
    EXPECT_EQ(state->viewport.height, 480u);
    EXPECT_EQ(state->viewport.min_z, 0.0f);
    EXPECT_EQ(state->viewport.max_z, 1.0f);
    EXPECT_EQ(state->depth_max, 16777215.0f);
    EXPECT_EQ(state->vertex_shader, nullptr);
    EXPECT_EQ(state->pixel_shader, nullptr);
    // Everything else is zero: clear the named values and every byte must be 0 (empty shared
    // pointers are zero bytes too).
    state->method_dirty = state->render_dirty = state->texture_dirty = 0;
    state->vertex_dirty = state->pixel_dirty = state->region_dirty = 0;
    state->viewport.width = state->viewport.height = 0;
    state->viewport.max_z = 0.0f;
    state->depth_max = 0.0f;
    EXPECT_TRUE(AllZero(state.get(), sizeof *state));
    // A zero surface names no surface.
    const gpu::Surface none;
    EXPECT_TRUE(AllZero(&none, sizeof none));
}

TEST(GpuState, LiveStateStartsAsTheDefaultImage) {
    std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
    const auto fresh = std::make_unique<gpu::State>();
    EXPECT_EQ(std::memcmp(&d3d::State(), fresh.get(), sizeof *fresh), 0);
    EXPECT_EQ(&d3d::State(), &d3d::State());
}

TEST(GpuState, CopiesShareTheShaderPointers) {
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader = std::make_shared<gpu::VertexShader>();
    state->pixel_shader = std::make_shared<gpu::PixelShader>();
    state->methods[0x304 / 4] = 1;
    state->transforms[gpu::kTransformWorld0][15] = 2.0f;
    state->render_target = {0x8C000100, 0x00200000, 0x00011221, 0x0277F27F};
    {
        auto copy = std::make_unique<gpu::State>(*state);
        EXPECT_EQ(copy->vertex_shader, state->vertex_shader);
        EXPECT_EQ(copy->pixel_shader, state->pixel_shader);
        EXPECT_EQ(state->vertex_shader.use_count(), 2);
        EXPECT_EQ(state->pixel_shader.use_count(), 2);
        EXPECT_EQ(std::memcmp(copy.get(), state.get(), sizeof *state), 0);
        // A copy is a value of its own.
        copy->methods[0x304 / 4] = 0;
        copy->render_target = {};
        EXPECT_EQ(state->methods[0x304 / 4], 1u);
        EXPECT_EQ(state->render_target.header, 0x8C000100u);
        // Assignment shares them too, and lets go of what the target held.
        auto other = std::make_unique<gpu::State>();
        other->vertex_shader = std::make_shared<gpu::VertexShader>();
        const std::weak_ptr<gpu::VertexShader> dropped = other->vertex_shader;
        *other = *state;
        EXPECT_TRUE(dropped.expired());
        EXPECT_EQ(state->vertex_shader.use_count(), 3);
    }
    EXPECT_EQ(state->vertex_shader.use_count(), 1);
    EXPECT_EQ(state->pixel_shader.use_count(), 1);
    // Back to the default image, as a new device does: both pointers let go.
    const std::weak_ptr<gpu::PixelShader> pixel = state->pixel_shader;
    *state = gpu::State{};
    EXPECT_TRUE(pixel.expired());
    EXPECT_EQ(state->methods[0x304 / 4], 0u);
    EXPECT_EQ(state->method_dirty, ~uint64_t(0));
}

}  // namespace
