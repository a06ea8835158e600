// GoogleTest entry for the launcher's Qt tests: the folder functions and widgets need an
// application object, which the test runner keeps for the whole run.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
