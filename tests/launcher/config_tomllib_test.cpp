// settings.toml against an independent TOML implementation (Python's tomllib): what Save
// writes reads back in Python as the values set, and a file written in Python reads in Config.
#include "launcher/settings/config.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

// Sets the value at a path of keys in a JSON object, making objects along the way.
void Put(QJsonObject& object, const QStringList& path, const QJsonValue& value) {
    if (path.size() == 1) {
        object.insert(path.first(), value);
        return;
    }
    QJsonObject child = object.value(path.first()).toObject();
    Put(child, path.mid(1), value);
    object.insert(path.first(), child);
}

// Keys and values that TOML can only hold quoted or escaped: a quote, a tab, a line break,
// a backslash, control characters, blanks, non-ASCII text, the empty key. The keys are saved
// at the top, in a table and as tables of their own, beside ordinary keys, with values no
// less awkward, and must read back in Python as set.
TEST(ConfigTomllib, HostileKeysAndValuesReadBackInPython) {
    const QString kTricky[] = {
        QStringLiteral("it's"),
        QStringLiteral("tab\there"),
        QStringLiteral("line\nbreak"),
        QStringLiteral("cr\rkey"),
        QStringLiteral("'''"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("back\\slash'"),
        QStringLiteral("both ' and \""),
        QStringLiteral(" "),
        QString(),
        QString::fromUtf8("\xc3\xbcn\xc3\xaf'c\xc3\xb6" "d\xc3\xa9\t\xe6\x97\xa5"),
        QString::fromUtf8("ctrl\x01'\x1f\x7f"),
        QStringLiteral("bare-key_09"),
    };
    // Where each key goes: at the top, in a table, or naming a table that holds it again.
    const std::function<QStringList(const QString&)> kPlaces[] = {
        [](const QString& key) { return QStringList{key}; },
        [](const QString& key) { return QStringList{QStringLiteral("table"), key}; },
        [](const QString& key) { return QStringList{key, QStringLiteral("inner"), key}; },
    };
    for (const auto& place : kPlaces) {
        QTemporaryDir dir;
        Config config;
        ASSERT_TRUE(config.Load(dir.filePath(QStringLiteral("settings.toml"))));
        config.SetInt(QStringLiteral("a"), 1);
        config.SetInt(QStringLiteral("zz.z"), 2);
        QJsonObject expected{{QStringLiteral("a"), 1},
                             {QStringLiteral("zz"), QJsonObject{{QStringLiteral("z"), 2}}}};
        for (const QString& key : kTricky) {
            const QStringList path = place(key);
            const QString value = QStringLiteral("'''\n") + key;
            config.SetStr(path.join(QLatin1Char('.')), value);  // no tricky key holds a dot
            Put(expected, path, value);
        }
        QString error;
        ASSERT_TRUE(config.Save(&error)) << error.toStdString();
        const QString json = dir.filePath(QStringLiteral("expected.json"));
        WriteText(json, QJsonDocument(expected).toJson());
        std::string output;
        EXPECT_EQ(Script({QStringLiteral("check"), config.Path(), json}, &output), 0) << output;

        // What was saved loads in Config again as the same document.
        Config again;
        ASSERT_TRUE(again.Load(config.Path(), &error)) << error.toStdString();
        EXPECT_EQ(again.Root(), config.Root());
    }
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
