// Main of the compiler toolchain tests: an application object (the install folder functions
// ask it for the launcher's folder) and an install root of the test's own, given through
// APPIMAGE and APPDIR the way an AppImage launcher sees them.

#include "compiler_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace compiler_test {
namespace {
QString g_root;
}

QString InstallRoot() { return g_root; }
QString AppDir() { return g_root + QStringLiteral("/appdir"); }

}  // namespace compiler_test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    compiler_test::g_root = root.path();
    qputenv("APPIMAGE", (root.path() + QStringLiteral("/VarrowLauncher.AppImage")).toLocal8Bit());
    qputenv("APPDIR", compiler_test::AppDir().toLocal8Bit());
    return RUN_ALL_TESTS();
}
