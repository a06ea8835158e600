// File names in launcher.ini ("mods/enabled") come back byte for byte in another process, and
// lists written as plain text, as earlier launchers wrote them, read as they did.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "launcher/mods/names.h"
#include "launcher/settings/ini.h"
#include "launcher/setup/folders/install.h"
#include "tests/launcher/startup_env.h"

namespace {

const char kKey[] = "mods/enabled";
const char kChildTest[] = "IniNames.DISABLED_ListedByAnotherProcess";

QString NameOf(const QByteArray& bytes) { return mods::NameOfBytes(bytes.constData(), bytes.size()); }

// Run only as the child of the test below: prints each stored name's bytes, one a line, in hex.
TEST(IniNames, DISABLED_ListedByAnotherProcess) {
    for (const QString& name : ini::ReadNames(kKey))
        printf("name %s\n", mods::BytesOfName(name).toHex().constData());
}

// The names a second launcher process reads from launcher.ini, as bytes.
QList<QByteArray> ReadByAnotherProcess() {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.constData() << child.readAllStandardError().constData();
    QList<QByteArray> names;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("name ")) names << QByteArray::fromHex(line.mid(5));
    return names;
}

// Names as a folder of the mods folder may have them, written by this process, read by another.
TEST(IniNames, ComeBackByteForByteInAnotherProcess) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ScopedEnv appimage("APPIMAGE", QFile::encodeName(root.filePath("Varrow.AppImage")));
    const QList<QByteArray> cases = {
        "alpha",
        "\xEF\xBB\xBF" "alpha",          // a leading byte-order mark
        "caf\xE9",                       // Latin-1, not UTF-8
        "caf\xC3\xA9",                   // UTF-8
        "mid\xEF\xBB\xBF" "mark",
        "\xFF\xFE",
        "\xC3",                          // a cut sequence
        "\xED\xA0\x80",                  // an encoded surrogate
        "\xF0\x9F\x98\x80 four bytes",
        "a, b; c = d",
        "  spaced  ",
        "quote\" back\\slash",
        "@Invalid()",
        "bytes",
        "%E9 100%",
        "tab\there\x01\x7F",
    };
    QStringList names;
    for (const QByteArray& bytes : cases) names << NameOf(bytes);
    ASSERT_TRUE(ini::WriteNames(kKey, names));
    EXPECT_EQ(ReadByAnotherProcess(), cases);

    // One name, and none.
    for (const QList<QByteArray>& list : {QList<QByteArray>{"caf\xE9"}, QList<QByteArray>{}}) {
        QStringList few;
        for (const QByteArray& bytes : list) few << NameOf(bytes);
        ASSERT_TRUE(ini::WriteNames(kKey, few));
        EXPECT_EQ(ReadByAnotherProcess(), list);
    }
}

// A list that plain text carries is stored as earlier launchers stored it, and what they wrote
// reads as it did.
TEST(IniNames, PlainNamesAreStoredAsBefore) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ScopedEnv appimage("APPIMAGE", QFile::encodeName(root.filePath("Varrow.AppImage")));
    const QStringList plain = {"alpha", "caf\u00e9", "a, b", "decensor"};
    ASSERT_TRUE(ini::WriteNames(kKey, plain));
    EXPECT_EQ(QSettings(install::IniFile(), QSettings::IniFormat).value(kKey).toStringList(), plain);
    {
        QSettings earlier(install::IniFile(), QSettings::IniFormat);
        earlier.setValue(kKey, QStringList{"beta", "gamma"});
    }
    EXPECT_EQ(ini::ReadNames(kKey), (QStringList{"beta", "gamma"}));
    ASSERT_TRUE(ini::Write(kKey, QString("delta")));  // one name reads as a list of one
    EXPECT_EQ(ini::ReadNames(kKey), QStringList{"delta"});
}

}  // namespace
