// A program linked without a renderer: the factory says so and gives null.

#include <gtest/gtest.h>

#include "core/gpu/records/factory.h"
#include "core/logx/logx.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

TEST(CreateBackend, NullWithoutARenderer) {
    xiso_test::TempDir temp;
    ASSERT_TRUE(logx::Init(temp.path(), "factory", false));
    EXPECT_EQ(gpu::CreateBackend(640, 480), nullptr);
    EXPECT_NE(gpu::testing::LogText().find("gpu: this program has no renderer"), std::string::npos);
    EXPECT_EQ(gpu::StartFailure(), "this program has no renderer");
}

}  // namespace
