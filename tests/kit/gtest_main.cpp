// The entry of the GoogleTest programs: GoogleTest's own, with a skip reported as one.
#include "tests/kit/run_all_tests.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return test_kit::RunAllTestsReportingSkips();
}
