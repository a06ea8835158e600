// settings.toml against an independent TOML implementation (Python's tomllib): what Save
// writes reads back in Python as the values set, and a file written in Python reads in Config.
#include "launcher/config.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char* Python() {
    const char* python = std::getenv("VARROW_PYTHON");
    return python && *python ? python : "/usr/bin/python3";
}

// Runs the helper script; returns its exit status and appends its output to *output.
int Script(const QStringList& args, std::string* output) {
    std::string command = std::string("'") + Python() + "' '" VARROW_SOURCE_DIR
                          "/tests/launcher/config_tomllib.py'";
    for (const QString& arg : args) command += " '" + arg.toStdString() + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(ConfigTomllib, SavedFileReadsInPython) {
    QTemporaryDir dir;
    Config config;
    ASSERT_TRUE(config.Load(dir.filePath(QStringLiteral("settings.toml"))));
    config.SetStr(QStringLiteral("display_mode"), QStringLiteral("borderless"));
    config.SetInt(QStringLiteral("frame_rate"), 60);
    config.SetInt(QStringLiteral("min"), INT_MIN);
    config.SetBool(QStringLiteral("vsync"), true);
    config.SetStr(QStringLiteral("gpu"), QString());
    config.SetStr(QStringLiteral("audio_device"), QString::fromUtf8("Grüße \"out\" \\ \t日本"));
    config.SetStr(QStringLiteral("text.leading_break"), QStringLiteral("\nline"));
    config.SetStr(QStringLiteral("text.quotes"), QStringLiteral("a\n'''b'"));
    config.SetStr(QStringLiteral("text.controls"), QString::fromUtf8("\x01\x7f\r\n"));
    config.SetStr(QStringLiteral("weird key.a b"), QStringLiteral("x"));
    config.SetInt(QStringLiteral("a..b"), 3);
    config.SetKeys(QStringLiteral("player1.keys.a"), {QStringLiteral("Space")});
    config.SetKeys(QStringLiteral("player1.keys.b"), {QStringLiteral("E"), QStringLiteral("Mouse 2")});
    config.SetKeys(QStringLiteral("player1.multiplayer.keys.x"), {});
    config.SetInt(QStringLiteral("player1.multiplayer.mouse_sensitivity"), 250);
    QString error;
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();

    const QString expected = dir.filePath(QStringLiteral("expected.json"));
    WriteText(expected, R"({
        "display_mode": "borderless", "frame_rate": 60, "min": -2147483648, "vsync": true,
        "gpu": "", "audio_device": "Grüße \"out\" \\ \t日本",
        "text": {"leading_break": "\nline", "quotes": "a\n'''b'", "controls": "\u0001\u007f\r\n"},
        "weird key": {"a b": "x"},
        "a": {"": {"b": 3}},
        "player1": {"keys": {"a": "Space", "b": ["E", "Mouse 2"]},
                    "multiplayer": {"keys": {"x": "none"}, "mouse_sensitivity": 250}}
    })");
    std::string output;
    EXPECT_EQ(Script({QStringLiteral("check"), config.Path(), expected}, &output), 0) << output;
}

TEST(ConfigTomllib, PythonFileReadsInConfigAndSurvivesASave) {
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("python.toml"));
    std::string output;
    ASSERT_EQ(Script({QStringLiteral("write"), original}, &output), 0) << output;

    Config config;
    QString error;
    ASSERT_TRUE(config.Load(original, &error)) << error.toStdString();
    const auto str = [&](const char* path) { return config.Str(QString::fromUtf8(path), {}); };
    const auto num = [&](const char* path) { return config.Int(QString::fromUtf8(path), -999); };
    EXPECT_EQ(str("display_mode"), QStringLiteral("windowed"));
    EXPECT_EQ(str("aspect"), QStringLiteral("16:9"));
    EXPECT_EQ(num("frame_rate"), 120);
    EXPECT_EQ(num("render_percent"), 150);
    EXPECT_EQ(num("volume"), 64);
    EXPECT_EQ(num("cutscene_volume"), 8);
    EXPECT_EQ(num("film_grain"), 5);
    EXPECT_EQ(num("width"), 1920);
    EXPECT_EQ(num("height"), 1080);
    EXPECT_EQ(num("system_link_key"), 2097153);
    EXPECT_EQ(num("big"), 1);
    EXPECT_EQ(num("pi"), -999);
    EXPECT_EQ(num("huge"), -999);
    EXPECT_EQ(num("when"), -999);
    EXPECT_FALSE(config.Bool(QStringLiteral("vsync"), true));
    EXPECT_TRUE(config.Bool(QStringLiteral("smaa"), false));
    EXPECT_TRUE(config.Bool(QStringLiteral("mouse.look"), false));
    EXPECT_FALSE(config.Has(QStringLiteral("dotted.key")));  // a quoted key is one segment
    EXPECT_EQ(str("gpu"), QStringLiteral("auto"));
    EXPECT_EQ(str("language"), QStringLiteral("french"));
    EXPECT_EQ(str("join_ip"), QStringLiteral("127.0.0.1:3074"));
    EXPECT_EQ(str("audio_device"), QString::fromUtf8("Grüße \"out\" \\ \t"));
    EXPECT_EQ(str("player1.controller"), QStringLiteral("Pad 1"));
    EXPECT_EQ(str("servers[1].name"), QStringLiteral("b"));
    EXPECT_EQ(num("player1.multiplayer.mouse_sensitivity"), 250);
    bool exists = false;
    EXPECT_EQ(config.Keys(QStringLiteral("player1.keys.a")), QStringList{QStringLiteral("Space")});
    EXPECT_EQ(config.Keys(QStringLiteral("player1.keys.b")),
              (QStringList{QStringLiteral("E"), QStringLiteral("Mouse 2")}));
    EXPECT_EQ(config.Keys(QStringLiteral("player1.keys.x"), &exists), QStringList());
    EXPECT_TRUE(exists);
    EXPECT_EQ(config.Keys(QStringLiteral("player1.keys.lt")),
              (QStringList{QStringLiteral("Q"), QStringLiteral("Mouse 3")}));
    EXPECT_EQ(config.Keys(QStringLiteral("player2.keys.rt")),
              (QStringList{QStringLiteral("Left Ctrl"), QStringLiteral("Mouse 1")}));

    // Loaded and saved unchanged, the file holds the same values, also those no control uses.
    const QString copy = dir.filePath(QStringLiteral("resaved.toml"));
    ASSERT_TRUE(QFile::copy(original, copy));
    Config resaved;
    ASSERT_TRUE(resaved.Load(copy, &error)) << error.toStdString();
    ASSERT_TRUE(resaved.Save(&error)) << error.toStdString();
    output.clear();
    EXPECT_EQ(Script({QStringLiteral("same"), original, copy}, &output), 0) << output;
}

}  // namespace
