// The renderer factory: the backend comes back started, or null when it cannot start.

#include <gtest/gtest.h>

#include "core/gpu/records/factory.h"
#include "core/logx/logx.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/core/gpu/kit/recording_backend.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

// The result every RecordingBackend made by CreateVulkanBackend is built with; each test sets it
// before calling CreateBackend.
bool g_init_result = true;
// Handed to each made backend as its destroyed flag: the tests expect it false after a good start
// and true after a failed one.
bool g_destroyed = false;
// The last backend CreateVulkanBackend made, so the test can check that CreateBackend gives back
// that very object.
gpu::testing::RecordingBackend* g_made = nullptr;

TEST(CreateBackend, GivesTheRendererStarted) {
    xiso_test::TempDir temp;
    ASSERT_TRUE(logx::Init(temp.path(), "factory", false));
    g_init_result = true;
    g_destroyed = false;
    // A failure noted earlier is expected gone after a good start: StartFailure must read empty at
    // the end.
    gpu::NoteStartFailure("from an earlier start");
    std::unique_ptr<gpu::Backend> backend = gpu::CreateBackend(1280, 720);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend.get(), g_made);
    EXPECT_EQ(g_made->Texts(), std::vector<std::string>{"Init 1280 720"});
    EXPECT_FALSE(g_destroyed);
    EXPECT_EQ(gpu::testing::LogText().find("gpu:"), std::string::npos);
    EXPECT_EQ(gpu::StartFailure(), "");
}

TEST(CreateBackend, NullWhenTheRendererCannotStart) {
    xiso_test::TempDir temp;
    ASSERT_TRUE(logx::Init(temp.path(), "factory", false));
    g_init_result = false;
    g_destroyed = false;
    // A failed Init gives null, and the backend made for it is expected destroyed.
    EXPECT_EQ(gpu::CreateBackend(640, 480), nullptr);
    EXPECT_TRUE(g_destroyed);
    EXPECT_NE(gpu::testing::LogText().find(
                  "gpu: the renderer could not start for a 640x480 display"),
              std::string::npos);
    // The renderer said nothing more: the user still learns which part failed.
    EXPECT_EQ(gpu::StartFailure(), "the renderer could not start");
}

}  // namespace

// This program's renderer.
std::unique_ptr<gpu::Backend> gpu::CreateVulkanBackend() {
    // Defined outside the anonymous namespace so that CreateBackend gets this recording backend.
    auto backend = std::make_unique<gpu::testing::RecordingBackend>(g_init_result);
    backend->destroyed = &g_destroyed;
    g_made = backend.get();
    return backend;
}
