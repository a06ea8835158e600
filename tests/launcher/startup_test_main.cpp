// GoogleTest entry for the launcher's Qt tests: the folder functions and widgets need an
// application object, which the test runner keeps for the whole run.
#include <QApplication>
#include <QNetworkProxy>

#include <gtest/gtest.h>

#include "tests/kit/run_all_tests.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A window built here may start the decensor release check on its own (the box's automatic
    // check): every HTTP request goes to a proxy port nobody listens on, so the tests never
    // reach the internet, whatever the machine can reach, and fail at once without a lookup.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 1));
    testing::InitGoogleTest(&argc, argv);
    return test_kit::RunAllTestsReportingSkips();
}
