// The performance lines: one report per kPerfFrames frames, with per-frame averages of what
// the counters gained since the previous report.

#include <gtest/gtest.h>

#include <string>

#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

using gpu::testing::Count;
using gpu::testing::LogText;

TEST(LogPerf, ReportsTheGainOfEachIntervalPerFrame) {
    xiso_test::TempDir temp;
    ASSERT_TRUE(logx::Init(temp.path(), "perf", false));
    gpu::g_perf.present_ms.fetch_add(120.0);  // 2 ms a frame
    gpu::g_perf.compiles.fetch_add(30);        // 0.5 a frame
    gpu::g_perf_wait_kind_ns[2].fetch_add(60'000'000);  // fence waits, 1 ms a frame
    gpu::g_perf_rec_cycles[4].fetch_add(6'000'000);     // 100k cycles a frame
    for (uint32_t i = 0; i + 1 < gpu::kPerfFrames; ++i) gpu::LogPerf();
    EXPECT_EQ(Count(LogText(), "perf:"), 0u);
    gpu::LogPerf();
    std::string log = LogText();
    EXPECT_EQ(Count(log, "perf:"), 2u) << log;
    EXPECT_NE(log.find("perf: 60 frames; a frame: present 2.00 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("0.50 shaders compiled"), std::string::npos) << log;
    EXPECT_NE(log.find("fence 1.00"), std::string::npos) << log;
    EXPECT_NE(log.find("submit 100)"), std::string::npos) << log;

    // The next report counts only what came after the first.
    gpu::g_perf.present_ms.fetch_add(30.0);
    for (uint32_t i = 0; i < gpu::kPerfFrames; ++i) gpu::LogPerf();
    log = LogText();
    EXPECT_EQ(Count(log, "perf:"), 4u) << log;
    EXPECT_NE(log.find("present 0.50 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("fence 0.00"), std::string::npos) << log;
}

}  // namespace
