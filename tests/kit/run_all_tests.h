#pragma once
// Runs every GoogleTest case of a program and answers its exit code: RUN_ALL_TESTS's, except
// that a run in which nothing failed and some case was skipped (a machine without what it needs)
// ends with ctest's skip code, so ctest shows the program as skipped rather than passed.
// varrow_add_test declares the code as SKIP_RETURN_CODE for every program whose main ends here.
// A failure always wins over a skip.

#include <gtest/gtest.h>

#include <cstdio>

namespace test_kit {

inline constexpr int kSkippedExitCode = 77;

inline int RunAllTestsReportingSkips() {
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result != 0 || run.skipped_test_count() == 0) return result;
    std::printf("%d of %d tests skipped: the program ends with the skip code %d\n",
                run.skipped_test_count(), run.test_to_run_count(), kSkippedExitCode);
    return kSkippedExitCode;
}

}  // namespace test_kit
