// A program linked without a renderer: the factory says so and gives null.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/gpu/factory.h"
#include "core/logx/logx.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

TEST(CreateBackend, NullWithoutARenderer) {
    xiso_test::TempDir temp;
    ASSERT_TRUE(logx::Init(temp.path(), "factory", false));
    EXPECT_EQ(gpu::CreateBackend(640, 480), nullptr);
    logx::Flush();
    std::ifstream in(logx::Path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("gpu: this program has no renderer"), std::string::npos);
}

}  // namespace
