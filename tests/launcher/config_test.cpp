// Settings document: getters and their coercions, key paths, setters, and loading and saving
// settings.toml, including the failures that must keep the user's file.
#include "launcher/settings/config.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Exercises Config, a settings document over a toml++ table. The tests cover its typed getters and
// their coercions, dotted paths with [index] steps, setters that build missing tables, and loading
// and saving real files. The fixture gives each test a fresh temporary folder and helpers to
// write, read and load files in it. The save tests hold Config to two rules. A file that did not
// parse, or could not be read, is first kept as settings.toml.bak. Any failure before replacement
// leaves the user's file and folder as they were. Some cases need other permissions, file-size
// limits or a full disc, so they run in forked children, under setrlimit, or in a re-run of this
// binary inside its own mount namespace.
class ConfigTest : public ::testing::Test {
protected:
    // Paths are built inside dir_, so everything a test writes goes away with the fixture.
    QString File(const QString& name) const { return dir_.filePath(name); }

    // The QFile closes when it leaves scope at the return, so the bytes are on disc before the
    // caller loads the path.
    QString Write(const QString& name, const QByteArray& bytes) const {
        const QString path = File(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        return path;
    }

    // A file that cannot be opened reads as "<missing>", which no expected content equals, so an
    // absent file is told apart from an empty one.
    static QByteArray Read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return "<missing>";
        return file.readAll();
    }

    // A document loaded from text; the test fails when it does not parse.
    Config Loaded(const std::string& text) const {
        Config config;
        QString error;
        // The name never changes, so a second call in one test replaces the first file.
        const QString path = Write(QStringLiteral("settings.toml"), QByteArray::fromStdString(text));
        EXPECT_TRUE(config.Load(path, &error)) << text << ": " << error.toStdString();
        return config;
    }

    // Removed with its contents when the fixture is destroyed; tests that take write permission
    // away give it back before their checks.
    QTemporaryDir dir_;
};

// Each getter case runs with two different fallbacks, so "gives the fallback" is told apart
// from a value that happens to equal it.
struct IntCase {
    const char* toml;
    // A dotted path, possibly with an [index] step, in the form Int accepts.
    const char* path;
    std::optional<int> expected;  // nullopt: the fallback
};

TEST_F(ConfigTest, IntCoercesIntegersFloatsAndBooleans) {
    // Traces: integers keep their low 32 bits, so 2147483648 (2^31) becomes INT_MIN and 2^63-1
    // becomes -1. Whole floats are first turned into 64-bit integers and then cut the same way, so
    // 4294967297.0 (2^32+1) gives 1. Floats that have a fraction, lie outside the 64-bit range, or
    // are infinite or NaN give the fallback. Booleans give 1 or 0, and strings, arrays, tables and
    // dates give the fallback.
    const IntCase cases[] = {
        {"v = 60", "v", 60},
        {"v = -1", "v", -1},
        {"v = 0x7fffffff", "v", INT_MAX},
        {"v = 60.0", "v", 60},
        {"v = -3.0", "v", -3},
        {"v = 60.5", "v", std::nullopt},
        {"v = 1e300", "v", std::nullopt},
        {"v = -1e300", "v", std::nullopt},
        {"v = 9223372036854775808.0", "v", std::nullopt},  // 2^63: no longer a 64-bit integer
        {"v = -9223372036854775808.0", "v", 0},            // -2^63: low 32 bits are 0
        {"v = 4294967297.0", "v", 1},
        {"v = inf", "v", std::nullopt},
        {"v = -inf", "v", std::nullopt},
        {"v = nan", "v", std::nullopt},
        {"v = 4294967297", "v", 1},
        {"v = 2147483648", "v", INT_MIN},
        {"v = 9223372036854775807", "v", -1},
        {"v = true", "v", 1},
        {"v = false", "v", 0},
        {"v = '5'", "v", std::nullopt},
        {"v = [1]", "v", std::nullopt},
        {"v = { a = 1 }", "v", std::nullopt},
        {"v = 1979-05-27", "v", std::nullopt},
        {"w = 1", "v", std::nullopt},
        {"v = [10, 20]", "v[1]", 20},
        {"[a]\nb = 7", "a.b", 7},
    };
    for (const IntCase& c : cases) {
        const Config config = Loaded(c.toml);
        for (const int fallback : {-7, 123}) {
            EXPECT_EQ(config.Int(QString::fromUtf8(c.path), fallback), c.expected.value_or(fallback))
                << c.toml << " fallback " << fallback;
        }
    }
}

struct BoolCase {
    const char* toml;
    std::optional<bool> expected;
};

TEST_F(ConfigTest, BoolAcceptsBooleansAndIntegersOnly) {
    // Only booleans and integers count. An integer is true when the whole 64-bit value is
    // non-zero, and a float gives the fallback, even 1.0.
    const BoolCase cases[] = {
        {"v = true", true},
        {"v = false", false},
        {"v = 0", false},
        {"v = 7", true},
        {"v = -1", true},
        {"v = 4294967296", true},  // not zero, although its low 32 bits are
        {"v = 'true'", std::nullopt},
        {"v = 1.0", std::nullopt},
        {"v = [true]", std::nullopt},
        {"v = {}", std::nullopt},
        {"w = true", std::nullopt},
    };
    for (const BoolCase& c : cases) {
        const Config config = Loaded(c.toml);
        for (const bool fallback : {false, true}) {
            EXPECT_EQ(config.Bool(QStringLiteral("v"), fallback), c.expected.value_or(fallback))
                << c.toml << " fallback " << fallback;
        }
    }
}

struct StrCase {
    const char* toml;
    std::optional<QString> expected;
};

TEST_F(ConfigTest, StrReadsStringsAsUtf8) {
    // A stored empty string comes back empty rather than as the fallback. The parser decodes
    // escapes, and the UTF-8 bytes become the matching QString.
    const StrCase cases[] = {
        {"v = 'borderless'", QStringLiteral("borderless")},
        {"v = ''", QString()},
        {"v = \"Gr\\u00fc\\u00dfe\"", QString::fromUtf8("Grüße")},
        {"v = '日本'", QString::fromUtf8("日本")},
        {"v = 5", std::nullopt},
        {"v = true", std::nullopt},
        {"w = 'x'", std::nullopt},
    };
    for (const StrCase& c : cases) {
        const Config config = Loaded(c.toml);
        const QString fallback = QStringLiteral("fallback");
        EXPECT_EQ(config.Str(QStringLiteral("v"), fallback), c.expected.value_or(fallback))
            << c.toml;
    }
}

struct KeysCase {
    const char* toml;
    QStringList expected;
    bool exists;
};

TEST_F(ConfigTest, KeysReadsBindingLists) {
    // 'none' means no binding in any letter case, but with a trailing space it is a key name.
    // Non-string items in an array are dropped. Any other type reads as no binding yet still
    // counts as present.
    const KeysCase cases[] = {
        {"v = 'NONE'", {}, true},
        {"v = 'none'", {}, true},
        {"v = 'Space'", {QStringLiteral("Space")}, true},
        {"v = 'none '", {QStringLiteral("none ")}, true},
        {"v = ['Space', 3]", {QStringLiteral("Space")}, true},
        {"v = ['E', 'Mouse 2', 'Q']",
         {QStringLiteral("E"), QStringLiteral("Mouse 2"), QStringLiteral("Q")},
         true},
        {"v = []", {}, true},
        {"v = 5", {}, true},
        {"v = { a = 'W' }", {}, true},
        {"w = 'W'", {}, false},
    };
    for (const KeysCase& c : cases) {
        const Config config = Loaded(c.toml);
        // Starts as the opposite of the expected flag, so the check fails unless Keys writes it.
        bool exists = !c.exists;
        EXPECT_EQ(config.Keys(QStringLiteral("v"), &exists), c.expected) << c.toml;
        EXPECT_EQ(exists, c.exists) << c.toml;
        // The flag pointer is optional, and without it the same list comes back.
        EXPECT_EQ(config.Keys(QStringLiteral("v")), c.expected) << c.toml;
    }
}

TEST_F(ConfigTest, PathsFollowTomlPlusPlusSyntax) {
    // The [a.''] header makes a table keyed by the empty string, which the path a..b reaches.
    const Config config = Loaded(
        "top = 1\n"
        "[player1]\nname = 'x'\n"
        "[player1.keys]\nb = ['E', 'Mouse 2']\n"
        "[a.'']\nb = 5\n");
    EXPECT_EQ(config.Str(QStringLiteral("player1.keys.b[1]"), {}), QStringLiteral("Mouse 2"));
    // Spaces inside the brackets around the index are accepted.
    EXPECT_EQ(config.Str(QStringLiteral("player1.keys.b[ 1 ]"), {}), QStringLiteral("Mouse 2"));
    EXPECT_EQ(config.Str(QStringLiteral("player1.keys.b[0]"), {}), QStringLiteral("E"));
    EXPECT_EQ(config.Int(QStringLiteral("a..b"), 0), 5);
    EXPECT_TRUE(config.Has(QStringLiteral("player1.keys")));
    ASSERT_NE(config.At(QStringLiteral("player1.keys")), nullptr);
    EXPECT_TRUE(config.At(QStringLiteral("player1.keys"))->is_table());
    // These paths miss for different reasons: an index past the end, a step into a string, an
    // index on a non-array, the empty path, and a non-numeric index. a.b misses because b sits
    // under the empty-named table, not directly under a.
    for (const char* missing : {"player1.keys.b[2]", "player1.name.x", "top[0]", "missing", "",
                                "player1.keys.b[x]", "a.b"}) {
        EXPECT_FALSE(config.Has(QString::fromUtf8(missing))) << missing;
        EXPECT_EQ(config.At(QString::fromUtf8(missing)), nullptr) << missing;
    }
}

TEST_F(ConfigTest, EmptyDocumentGivesEveryFallback) {
    Config config;
    // Even the empty path, a lone dot and an empty middle segment find nothing in an empty
    // document.
    for (const char* path : {"", "vsync", "a..b", "x[0]", "."}) {
        EXPECT_FALSE(config.Has(QString::fromUtf8(path))) << path;
    }
    EXPECT_TRUE(config.Bool(QStringLiteral("vsync"), true));
    EXPECT_EQ(config.Int(QStringLiteral("frame_rate"), 60), 60);
    EXPECT_EQ(config.Str(QStringLiteral("language"), QStringLiteral("english")),
              QStringLiteral("english"));
}

TEST_F(ConfigTest, SettersCreateTablesAndReplaceValuesOfAnyType) {
    // Each value below is in the way of a later setter: a string where a table must go, a table
    // where a string goes, and a string that becomes a boolean.
    Config config = Loaded(
        "keep = 'me'\n"
        "a = 'string in the way'\n"
        "v = { inner = 1 }\n"
        "[player1]\nkeys = 'not a table'\nother = 2\n");

    config.SetStr(QStringLiteral("player2.keys.a"), QStringLiteral("W"));
    EXPECT_TRUE(config.At(QStringLiteral("player2"))->is_table());
    EXPECT_TRUE(config.At(QStringLiteral("player2.keys"))->is_table());
    EXPECT_EQ(config.Str(QStringLiteral("player2.keys.a"), {}), QStringLiteral("W"));

    // a holds a string, so SetInt replaces it with a table holding b.
    config.SetInt(QStringLiteral("a.b"), 5);
    EXPECT_TRUE(config.At(QStringLiteral("a"))->is_table());
    EXPECT_EQ(config.Int(QStringLiteral("a.b"), 0), 5);

    // player1.keys is a string here. It becomes a table, and its sibling player1.other is kept.
    config.SetKeys(QStringLiteral("player1.keys.a"), {QStringLiteral("Space")});
    EXPECT_TRUE(config.At(QStringLiteral("player1.keys"))->is_table());
    EXPECT_EQ(config.Int(QStringLiteral("player1.other"), 0), 2);

    // The whole table under v is replaced by a string stored as UTF-8.
    config.SetStr(QStringLiteral("v"), QString::fromUtf8("Grüße"));
    ASSERT_TRUE(config.At(QStringLiteral("v"))->is_string());
    EXPECT_EQ(config.At(QStringLiteral("v"))->value<std::string>(), std::string("Grüße"));

    config.SetBool(QStringLiteral("keep"), true);  // a string becomes a boolean
    EXPECT_TRUE(config.At(QStringLiteral("keep"))->is_boolean());

    // INT_MIN is stored as a 64-bit integer with the same value.
    config.SetInt(QStringLiteral("n"), INT_MIN);
    ASSERT_TRUE(config.At(QStringLiteral("n"))->is_integer());
    EXPECT_EQ(config.At(QStringLiteral("n"))->value<int64_t>(), int64_t{INT_MIN});
}

TEST_F(ConfigTest, ParentKeepsEmptySegments) {
    Config config;
    std::string key;
    // Parent creates each missing table along the path and keeps the empty segment as a key of its
    // own. It writes the last segment into key, and the table it returns is the one the later
    // SetBool fills.
    toml::table* parent = config.Parent(QStringLiteral("a..b"), &key);
    EXPECT_EQ(key, "b");
    config.SetBool(QStringLiteral("a..b"), true);
    const toml::table& root = config.Root();
    ASSERT_TRUE(root["a"][""]["b"].is_boolean());
    EXPECT_EQ(parent, root["a"][""].as_table());
    EXPECT_TRUE(config.Bool(QStringLiteral("a..b"), false));

    // A trailing dot makes the empty string the last key, and an empty path stores under the
    // root's empty key.
    config.SetInt(QStringLiteral("t."), 3);
    EXPECT_EQ(root["t"][""].value<int64_t>(), 3);
    config.SetInt(QString(), 4);
    EXPECT_EQ(root[""].value<int64_t>(), 4);
}

TEST_F(ConfigTest, SetKeysStoresNoneStringOrArray) {
    Config config;
    // No bindings are stored as the string none, one binding as a plain string, and several as an
    // array. Keys reads each form back as the same list.
    config.SetKeys(QStringLiteral("k.none"), {});
    config.SetKeys(QStringLiteral("k.one"), {QStringLiteral("Left Ctrl")});
    config.SetKeys(QStringLiteral("k.two"), {QStringLiteral("E"), QStringLiteral("Mouse 2")});
    const toml::table& root = config.Root();
    EXPECT_EQ(root["k"]["none"].value<std::string>(), std::string("none"));
    EXPECT_EQ(root["k"]["one"].value<std::string>(), std::string("Left Ctrl"));
    ASSERT_TRUE(root["k"]["two"].is_array());
    EXPECT_EQ(root["k"]["two"].as_array()->size(), 2u);
    EXPECT_EQ(config.Keys(QStringLiteral("k.none")), QStringList());
    EXPECT_EQ(config.Keys(QStringLiteral("k.one")), QStringList{QStringLiteral("Left Ctrl")});
    EXPECT_EQ(config.Keys(QStringLiteral("k.two")),
              (QStringList{QStringLiteral("E"), QStringLiteral("Mouse 2")}));

    config.SetKeys(QStringLiteral("k.two"), {QStringLiteral("W")});  // array becomes string
    EXPECT_TRUE(root["k"]["two"].is_string());
}

TEST_F(ConfigTest, MissingFileIsAnEmptyDocumentAndFirstSaveCreatesIt) {
    // The document starts with old = 1, to show that loading a missing file clears it.
    Config config = Loaded("old = 1");
    const QString path = File(QStringLiteral("new/deeper/settings.toml"));
    QString error = QStringLiteral("untouched");
    // A missing file loads as success without touching the error text, and its path is kept for
    // the next save.
    ASSERT_TRUE(config.Load(path, &error));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    EXPECT_FALSE(config.Has(QStringLiteral("old")));
    EXPECT_EQ(config.Path(), path);

    // The first save creates both missing folders, and an empty document is written as a single
    // line break.
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();
    EXPECT_EQ(Read(path), QByteArray("\n"));
}

TEST_F(ConfigTest, SaveWritesTheDefaultFormatterLayout) {
    // Loading the missing file only sets the path that Save will write.
    Config config;
    ASSERT_TRUE(config.Load(File(QStringLiteral("settings.toml"))));
    config.SetBool(QStringLiteral("vsync"), true);
    config.SetStr(QStringLiteral("display_mode"), QStringLiteral("borderless"));
    config.SetInt(QStringLiteral("frame_rate"), 60);
    config.SetStr(QStringLiteral("player1.keyboard"), QStringLiteral("all"));
    config.SetKeys(QStringLiteral("player1.keys.b"), {QStringLiteral("E"), QStringLiteral("Mouse 2")});
    config.SetKeys(QStringLiteral("player1.keys.a"), {QStringLiteral("Space")});
    config.SetInt(QStringLiteral("player1.multiplayer.mouse_sensitivity"), 150);
    // Keys come out in the byte order of their names, not in the order they were set. Plain values
    // come before tables, strings are single-quoted, and nested tables are indented by four
    // spaces.
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(Read(config.Path()).toStdString(),
              "display_mode = 'borderless'\n"
              "frame_rate = 60\n"
              "vsync = true\n"
              "\n"
              "[player1]\n"
              "keyboard = 'all'\n"
              "\n"
              "    [player1.keys]\n"
              "    a = 'Space'\n"
              "    b = [ 'E', 'Mouse 2' ]\n"
              "\n"
              "    [player1.multiplayer]\n"
              "    mouse_sensitivity = 150\n");
}

TEST_F(ConfigTest, SaveThenLoadKeepsEveryValue) {
    Config config = Loaded(
        "hex = 0xff\nf = 2.5\nwhen = 1979-05-27T07:32:00Z\n"
        "inline = { a = 1, b = [1, 2] }\n[[list]]\nx = 1\n[[list]]\nx = 2\n");
    // Strings that toml++'s default formatter would print so that they read back differently.
    const QString tricky[] = {QStringLiteral("\nstarts with a line break"),
                              QStringLiteral("a\n'''b"), QStringLiteral("a\nb'"),
                              QStringLiteral("tab\tand \"quotes\" \\ and 'single'"),
                              QString::fromUtf8("Grüße\x7f\x01")};
    // The five strings are stored under s.t0 to s.t4.
    for (int i = 0; i < 5; ++i) config.SetStr(QStringLiteral("s.t%1").arg(i), tricky[i]);
    ASSERT_TRUE(config.Save());

    Config again;
    QString error;
    ASSERT_TRUE(again.Load(config.Path(), &error)) << error.toStdString();
    // The whole tree is compared, so any value whose type or content changed in the round trip
    // fails here.
    EXPECT_EQ(again.Root(), config.Root());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(again.Str(QStringLiteral("s.t%1").arg(i), {}), tricky[i]) << i;
    }
}

TEST_F(ConfigTest, KeysWithAQuoteTabOrLineBreakAreSavedQuotedInTheirPlace) {
    // The existing key it's holds a single quote, so it cannot be written as a literal string.
    const QString path = Write(QStringLiteral("settings.toml"), "[\"it's\"]\nx = 1\n");
    Config config;
    ASSERT_TRUE(config.Load(path));
    config.SetInt(QStringLiteral("y"), 2);
    config.SetInt(QStringLiteral("tab\tkey.line\nkey"), 3);
    config.SetInt(QStringLiteral("tab\tkey.a b"), 4);
    config.SetInt(QStringLiteral("tab\tkey.plain"), 5);
    QString error;
    // Trace: top-level y comes before the tables. Under tab\tkey the keys sort by bytes, so a b
    // ('a') comes before line\nkey ('l'), which comes before plain ('p'). Only the keys that need
    // quoting are quoted.
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();
    // Escaped basic strings, in the byte order the document keeps; the other keys as before.
    EXPECT_EQ(Read(path), QByteArray("y = 2\n"
                                     "\n"
                                     "[\"it's\"]\n"
                                     "x = 1\n"
                                     "\n"
                                     "[\"tab\\tkey\"]\n"
                                     "\"a b\" = 4\n"
                                     "\"line\\nkey\" = 3\n"
                                     "plain = 5\n"));
    Config again;
    ASSERT_TRUE(again.Load(path, &error)) << error.toStdString();
    // Reloading the saved text must give back the same tree, escapes included.
    EXPECT_EQ(again.Root(), config.Root());
}

TEST_F(ConfigTest, ParseErrorLeavesAnEmptyDocumentAndExplainsTheCopy) {
    // A document that loaded earlier is cleared by the failed load.
    Config config = Loaded("before = 1");
    const QString path = Write(QStringLiteral("broken.toml"), "a = \n");
    QString error;
    EXPECT_FALSE(config.Load(path, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error while parsing key-value pair")))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("line 1"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("broken.toml.bak"))) << error.toStdString();
    EXPECT_FALSE(config.Has(QStringLiteral("before")));
    // The path still moves to the file that failed, so a save goes there.
    EXPECT_EQ(config.Path(), path);
    EXPECT_FALSE(config.Load(path));  // the error pointer may be null
}

// A folder in the file's place is reported as unreadable on every file system (the TOML reader
// takes a folder for an empty file on some of them), and a save leaves it as it is.
TEST_F(ConfigTest, AFolderInTheFilesPlaceIsReportedAndLeftAlone) {
    Config config = Loaded("before = 1");
    const QString path = File(QStringLiteral("settings.toml"));
    // The file Loaded wrote is removed, and a folder with content takes its name.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    QString error;
    EXPECT_FALSE(config.Load(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("settings.toml is a folder"))) << error.toStdString();
    EXPECT_FALSE(config.Has(QStringLiteral("before")));
    EXPECT_EQ(config.Path(), path);

    config.SetBool(QStringLiteral("vsync"), false);
    // Save fails, the folder and its content stay, and no copy is made. Replaceable reports false,
    // whereas it reports true for a file that did not parse.
    EXPECT_FALSE(config.Save(&error));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bak")));
    EXPECT_FALSE(config.Replaceable());
}

TEST_F(ConfigTest, SaveAfterParseErrorKeepsOneCopyOfTheUnreadableFile) {
    const QByteArray broken = "vsync = [\n";
    // vsync = [ does not parse, so the first save must keep it as settings.toml.bak.
    const QString path = Write(QStringLiteral("settings.toml"), broken);
    const QString backup = path + QStringLiteral(".bak");
    Config config;
    ASSERT_FALSE(config.Load(path));
    config.SetBool(QStringLiteral("vsync"), false);
    QString error;
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();
    EXPECT_EQ(Read(backup), broken);
    EXPECT_EQ(Read(path), QByteArray("vsync = false\n"));

    // Only the first overwrite is preceded by a copy: later saves leave the copy alone.
    Write(QStringLiteral("settings.toml.bak"), "marker");
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(Read(backup), QByteArray("marker"));

    // A file that parses never leaves a copy.
    QFile::remove(backup);
    // The file now holds vsync = false and parses, so the save after this load makes no copy.
    ASSERT_TRUE(config.Load(path));
    ASSERT_TRUE(config.Save());
    EXPECT_FALSE(QFile::exists(backup));
}

// The copy promised for a file that did not parse comes before the file is replaced:
// while it cannot be made, every save fails, says why and leaves the file as it was; once the
// obstacle is gone the next save makes the copy and replaces the file.
TEST_F(ConfigTest, CopyThatCannotBeMadeKeepsTheFileAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> prepare;
        std::function<void(const QString& path)> clear;
        rlim_t file_size_limit;  // 0: none
    };
    // About 4 KB. Under a 64-byte limit the copy cannot be written, although the 14-byte vsync =
    // false would fit, and the save must still fail rather than replace the file uncopied.
    const QByteArray broken = "vsync = [\n" + QByteArray(4000, '#') + "\n";
    const Case cases[] = {
        {"a folder holds the copy's name",
         [](const QString& path) { QDir().mkpath(path + QStringLiteral(".bak/inside")); },
         [](const QString& path) { QDir(path + QStringLiteral(".bak")).removeRecursively(); }, 0},
        {"the copy is beyond the file-size limit", [](const QString&) {}, [](const QString&) {},
         64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, named after the case with underscores, so leftovers from
        // one case cannot reach the other.
        const QString folder = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(folder));
        const QString path = Write(folder + QStringLiteral("/settings.toml"), broken);
        c.prepare(path);
        Config config;
        ASSERT_FALSE(config.Load(path));
        // A file that did not parse is one Save may replace, once it has been copied.
        EXPECT_TRUE(config.Replaceable());
        config.SetBool(QStringLiteral("vsync"), false);

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.file_size_limit) {
            rlimit small = saved;
            small.rlim_cur = c.file_size_limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        QString first_error;
        QString second_error;
        const bool first = config.Save(&first_error);
        const bool second = config.Save(&second_error);
        // The limit and the handler are restored before any expectation, so later cases and tests
        // run without them. The obstacle is then cleared for the final save.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        c.clear(path);

        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        for (const QString& error : {first_error, second_error}) {
            EXPECT_TRUE(error.contains(QStringLiteral("not replaced"))) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("settings.toml.bak"))) << error.toStdString();
        }
        EXPECT_EQ(Read(path), broken);
        // Nothing half-written is left beside the file.
        QStringList left = QDir(dir_.filePath(folder)).entryList(QDir::Files);
        EXPECT_EQ(left, QStringList{QStringLiteral("settings.toml")});

        QString error;
        // With the obstacle gone, the next save writes the copy first and then the new file.
        ASSERT_TRUE(config.Save(&error)) << error.toStdString();
        EXPECT_EQ(Read(path + QStringLiteral(".bak")), broken);
        EXPECT_EQ(Read(path), QByteArray("vsync = false\n"));
    }
}

// What a child process reports, one field a line (none of the fields holds a line break).
QStringList RunInChild(const std::function<QStringList()>& work) {
    // The answer travels through a pipe, so work can change credentials and permissions in the
    // child without affecting this process.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {QStringLiteral("<no pipe>")};
    const pid_t child = fork();
    if (child == 0) {
        // The child only writes; closing its read end leaves the parent as the only reader.
        close(pipe_ends[0]);
        // Fields are joined by line breaks, which is why callers base64-encode any file content
        // they return.
        const QByteArray said = work().join(QLatin1Char('\n')).toUtf8();
        qsizetype done = 0;
        while (done < said.size()) {
            const ssize_t n = write(pipe_ends[1], said.constData() + done, size_t(said.size() - done));
            // Stops on an error or a closed pipe, in which case the parent receives a short
            // answer.
            if (n <= 0) break;
            done += n;
        }
        // _exit leaves at once without running atexit handlers or static destructors, so the
        // forked copy of the test runner reports nothing of its own.
        _exit(0);
    }
    // The parent must close its write end, or read would never see end-of-file after the child
    // exits.
    close(pipe_ends[1]);
    QByteArray said;
    char block[4096];
    // Reads until end-of-file, which comes when the child's write end closes at exit.
    for (ssize_t n; (n = read(pipe_ends[0], block, sizeof block)) > 0;) said.append(block, n);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that was killed or ended abnormally yields one marker field, which fails the
    // caller's count check.
    if (child < 0 || !WIFEXITED(status)) return {QStringLiteral("<the child failed>")};
    return QString::fromUtf8(said).split(QLatin1Char('\n'));
}

// A settings.toml that cannot be read (mode 0200) cannot be kept as a copy: the load says it
// cannot be read, every save is refused and says so without pointing at a copy, and the file
// stays. Once it can be read again, the next save keeps the copy first. Permission bits do not
// stop root, so as root the document runs in a child under the unprivileged user 65534, which
// then owns the folder.
TEST_F(ConfigTest, AFileThatCannotBeReadIsNeitherCopiedNorReplaced) {
    struct Case {
        const char* name;
        QByteArray text;
        bool unreadable_at_load;  // else it is made unreadable between the load and the save
    };
    const Case cases[] = {
        {"unreadable from the start", "vsync = false\n# the user's own\n", true},
        {"did not parse, then unreadable", "vsync = [\n", false},
    };
    // The text of EACCES is expected verbatim in the load error and inside every refusal message.
    const QString reason = QString::fromLocal8Bit(strerror(EACCES));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir_.filePath(QString::fromLatin1(c.name).replace(' ', '_'));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/settings.toml");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        // Mode 0200 grants the owner write access only, so opening the file for reading fails with
        // EACCES.
        if (c.unreadable_at_load) ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // Root is not stopped by permission bits, so the temporary folder, the case folder and the
        // file go to 65534, the user the child becomes.
        if (geteuid() == 0) {
            for (const QString& owned : {dir_.path(), folder, path})
                ASSERT_EQ(chown(QFile::encodeName(owned).constData(), 65534, 65534), 0);
        }
        const QStringList said = RunInChild([&] {
            // Groups are dropped first, then the group ids, then the user ids, since after giving
            // up the user id the process may no longer change the others.
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                 setresuid(65534, 65534, 65534) != 0))
                return QStringList{QStringLiteral("<could not leave root>")};
            Config config;
            QString load_error;
            const bool loaded = config.Load(path, &load_error);
            // In the second case the load fails on the parse, and only afterwards is the file made
            // unreadable.
            if (!c.unreadable_at_load) QFile::setPermissions(path, QFileDevice::WriteOwner);
            config.SetBool(QStringLiteral("vsync"), true);
            QString first, second, third;
            const bool saved_first = config.Save(&first);
            const bool saved_second = config.Save(&second);
            // Made readable again so its content can be checked, and so the third save can copy
            // it.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            const QByteArray kept = Read(path);
            // Every entry is listed, hidden ones included, joined by |, so any copy or leftover
            // temporary file shows.
            const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                            QDir::System | QDir::NoDotAndDotDot);
            const bool saved_third = config.Save(&third);
            // Twelve fields; file contents are base64-encoded so line breaks inside them cannot
            // split fields.
            return QStringList{QString::number(loaded),       load_error,
                               QString::number(saved_first),  first,
                               QString::number(saved_second), second,
                               QString::fromUtf8(kept.toBase64()), left.join(QLatin1Char('|')),
                               QString::number(saved_third),  third,
                               QString::fromUtf8(Read(path + QStringLiteral(".bak")).toBase64()),
                               QString::fromUtf8(Read(path).toBase64())};
        });
        ASSERT_EQ(said.size(), 12) << said.join(QLatin1Char('\n')).toStdString();
        // Both loads fail, one while reading and one while parsing.
        EXPECT_EQ(said[0], QStringLiteral("0"));
        // Only when the load itself met the unreadable file is its error exactly the EACCES text.
        if (c.unreadable_at_load) EXPECT_EQ(said[1].toStdString(), reason.toStdString());
        // Fields 2 and 4 are the first two saves, each followed by its message.
        for (int at : {2, 4}) {
            EXPECT_EQ(said[at], QStringLiteral("0"));
            const QString& error = said[at + 1];
            EXPECT_EQ(error.toStdString(),
                      QStringLiteral("the file cannot be read (%1), so no copy of it can be kept "
                                     "and it is not replaced; saving is refused until it can be "
                                     "read or is moved out of the way")
                          .arg(reason)
                          .toStdString());
        }
        EXPECT_EQ(QByteArray::fromBase64(said[6].toUtf8()), c.text);
        EXPECT_EQ(said[7], QStringLiteral("settings.toml"));  // no copy, nothing half-written
        // Once the file reads again the third save succeeds: the copy holds the original text and
        // the file holds the new one.
        EXPECT_EQ(said[8], QStringLiteral("1")) << said[9].toStdString();
        EXPECT_EQ(QByteArray::fromBase64(said[10].toUtf8()), c.text);
        EXPECT_EQ(QByteArray::fromBase64(said[11].toUtf8()), QByteArray("vsync = true\n"));
    }
}

// A link at the copy's name is replaced, and the link's target is left alone.
TEST_F(ConfigTest, ALinkAtTheCopysNameIsReplaced) {
    const QByteArray broken = "vsync = [\n";
    // An unrelated file, which the link at the copy's name points to.
    const QString victim = Write(QStringLiteral("victim.txt"), "the user's own file");
    const QString path = Write(QStringLiteral("settings.toml"), broken);
    ASSERT_TRUE(QFile::link(victim, path + QStringLiteral(".bak")));
    Config config;
    ASSERT_FALSE(config.Load(path));
    config.SetBool(QStringLiteral("vsync"), false);
    QString error;
    // The save replaces the link itself with a regular copy rather than writing the broken text
    // through it into victim.txt.
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();
    EXPECT_EQ(Read(victim), QByteArray("the user's own file"));
    EXPECT_FALSE(QFileInfo(path + QStringLiteral(".bak")).isSymLink());
    EXPECT_EQ(Read(path + QStringLiteral(".bak")), broken);
    EXPECT_EQ(Read(path), QByteArray("vsync = false\n"));
}

// A dangling link at the file's name is saved through, but only into a folder that exists: no
// folder is made on the way to the link's target, and the save says where the link leads.
TEST_F(ConfigTest, ADanglingLinkIsSavedThroughOnlyIntoAnExistingFolder) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("linked")));
    const QString dangling = File(QStringLiteral("linked/settings.toml"));
    const QString hop = File(QStringLiteral("linked/hop.toml"));
    const QString target = File(QStringLiteral("dotfiles/brackenport/settings.toml"));
    // dangling leads to hop, which leads to target in a folder that does not exist yet.
    ASSERT_TRUE(QFile::link(hop, dangling));  // a chain of two links
    ASSERT_TRUE(QFile::link(target, hop));
    Config linked;
    QString error;
    // A missing target loads as an empty document, like any missing file.
    ASSERT_TRUE(linked.Load(dangling, &error)) << error.toStdString();
    linked.SetBool(QStringLiteral("vsync"), true);

    // The save fails without creating dotfiles, names the final target after both hops, and leaves
    // both links in place.
    EXPECT_FALSE(linked.Save(&error));
    EXPECT_TRUE(error.contains(target)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(File(QStringLiteral("dotfiles"))));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_TRUE(QFileInfo(hop).isSymLink());

    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("dotfiles/brackenport")));
    // Once the folder exists, the save goes through both links into the target, and the links stay
    // links.
    ASSERT_TRUE(linked.Save(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_TRUE(QFileInfo(hop).isSymLink());
    EXPECT_EQ(Read(target), QByteArray("vsync = true\n"));
}

// A full disc: the copy is made before the file is replaced, also when the copy does not fit
// but the smaller new file would. The disc is a 64 KiB tmpfs mounted in a mount namespace of
// the test's own, where this test runs again as each child below (each on a disc of its own).
TEST_F(ConfigTest, FullDiscKeepsTheCopyForTheNextSave) {
    // The re-run needs util-linux unshare and permission to make user and mount namespaces;
    // without them the test is skipped.
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare (util-linux) is missing";
    QProcess probe;
    // -r maps the current user to root inside a new user namespace and -m adds a mount namespace,
    // so the tmpfs mount below needs no real privileges.
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        GTEST_SKIP() << "user and mount namespaces cannot be made here";
    // Both children are DISABLED_ tests, so a normal run skips them and only this re-run with
    // --gtest_also_run_disabled_tests executes them.
    for (const char* name : {"DISABLED_FullDiscChild", "DISABLED_NearlyFullDiscChild"}) {
        SCOPED_TRACE(name);
        const QString disc = File(QStringLiteral("disc-") + QLatin1String(name));
        ASSERT_TRUE(QDir().mkpath(disc));
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells the child where its tmpfs is mounted.
        env.insert(QStringLiteral("VARROW_CONFIG_FULL_DISC"), disc);
        child.setProcessEnvironment(env);
        // Re-runs this very binary, resolved through the /proc/self/exe link.
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        // The folder, binary and test name are passed as $1 to $3, with sh as $0, so no path is
        // quoted into the script text. exec keeps the exit code of the test run.
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" && exec \"$2\" "
                                    "--gtest_also_run_disabled_tests "
                                    "--gtest_filter=ConfigTest.$3"),
                     QStringLiteral("sh"), disc, self, QLatin1String(name)});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // An exit code of 0 alone would also come from a filter that matched nothing, so the
        // summary must report one passed test.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

// The user's unreadable settings.toml on the small disc: 20 KB.
const QByteArray kBrokenOnDisc = "vsync = [\n" + QByteArray(20000, '#') + "\n";

// Writes kBrokenOnDisc as settings.toml on the tmpfs at $VARROW_CONFIG_FULL_DISC, then fills
// the disc with files of one page each (their paths in *pages), so that a test can free an
// exact amount of room again.
void FillDiscAfterTheUsersFile(QString* path, QStringList* pages) {
    // Set only by FullDiscKeepsTheCopyForTheNextSave. An ASSERT in this void function returns
    // early, which callers catch with ASSERT_NO_FATAL_FAILURE.
    const QString disc = qEnvironmentVariable("VARROW_CONFIG_FULL_DISC");
    ASSERT_FALSE(disc.isEmpty());
    *path = disc + QStringLiteral("/settings.toml");
    {
        QFile file(*path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The whole 20 KB must land before the disc fills, or the child would start from a
        // different file.
        ASSERT_EQ(file.write(kBrokenOnDisc), kBrokenOnDisc.size());
    }
    const QByteArray page(4096, 'f');
    // Fills page by page until a file cannot be created or a page is only partly written.
    for (int i = 0;; ++i) {
        const QString filler = disc + QStringLiteral("/filler%1").arg(i);
        QFile file(filler);
        // Unbuffered, so write reports a short write at once rather than at close.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) break;
        const qint64 written = file.write(page);
        file.close();
        *pages << filler;
        if (written != page.size()) break;
    }
}

// Run only by the test above, inside its namespace with the tmpfs at $VARROW_CONFIG_FULL_DISC:
// the first save can make neither the copy nor the file, the next one (once there is room)
// must still make the copy before it replaces the file.
TEST_F(ConfigTest, DISABLED_FullDiscChild) {
    QString path;
    QStringList pages;
    ASSERT_NO_FATAL_FAILURE(FillDiscAfterTheUsersFile(&path, &pages));
    Config config;
    ASSERT_FALSE(config.Load(path));
    // A 2000-character value makes the new file too large for a disc with no room left, so this
    // save must fail.
    config.SetStr(QStringLiteral("name"), QString(2000, QLatin1Char('n')));
    QString error;
    EXPECT_FALSE(config.Save(&error)) << "the save fitted: the disc was not full";
    // Neither the copy nor the new file could be written, so no copy exists and the file is
    // unchanged.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bak")));
    EXPECT_EQ(Read(path), kBrokenOnDisc);

    // Removing every filler makes room for both the 20 KB copy and the new file.
    for (const QString& page : pages) ASSERT_TRUE(QFile::remove(page));
    // The failed save must not have used up the promised copy, so this save makes it before
    // replacing the file.
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();
    EXPECT_EQ(Read(path + QStringLiteral(".bak")), kBrokenOnDisc) << "the promised copy is missing";
    EXPECT_TRUE(Read(path).startsWith("name = "));
}

// Also run only by the test above: the disc has room for the new file but not for the copy of
// the user's larger file. The save must fail and keep the file, not replace it uncopied.
TEST_F(ConfigTest, DISABLED_NearlyFullDiscChild) {
    QString path;
    QStringList pages;
    ASSERT_NO_FATAL_FAILURE(FillDiscAfterTheUsersFile(&path, &pages));
    // At least two pages must have been written, or removing two below would fail.
    ASSERT_GE(pages.size(), 2);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(QFile::remove(pages.takeLast()));  // room for the new file, not for the copy

    Config config;
    ASSERT_FALSE(config.Load(path));
    config.SetBool(QStringLiteral("vsync"), false);
    QString error;
    EXPECT_FALSE(config.Save(&error)) << "the file was replaced without its copy";
    EXPECT_TRUE(error.contains(QStringLiteral("not replaced"))) << error.toStdString();
    EXPECT_EQ(Read(path), kBrokenOnDisc);

    // With all the room back, the copy promised by the failed load is made and the file is
    // replaced.
    for (const QString& page : pages) ASSERT_TRUE(QFile::remove(page));
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();
    EXPECT_EQ(Read(path + QStringLiteral(".bak")), kBrokenOnDisc);
    EXPECT_EQ(Read(path), QByteArray("vsync = false\n"));
}

TEST_F(ConfigTest, FailedSaveIntoAFileInsteadOfAFolderReportsIt) {
    // A regular file sits where the folder of settings.toml should be.
    Write(QStringLiteral("plain"), "not a folder");
    Config config;
    // A path below a regular file loads like a missing file, as an empty document.
    ASSERT_TRUE(config.Load(File(QStringLiteral("plain/settings.toml"))));
    config.SetBool(QStringLiteral("vsync"), true);
    QString error;
    // Save cannot make the folder, reports an error, and leaves the file plain untouched.
    EXPECT_FALSE(config.Save(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Read(File(QStringLiteral("plain"))), QByteArray("not a folder"));
}

TEST_F(ConfigTest, FailedWriteKeepsTheOldFile) {
    // A file-size limit makes the write itself fail, for root as for anyone else.
    const QByteArray old = "vsync = true\n";
    const QString path = Write(QStringLiteral("settings.toml"), old);
    Config config;
    ASSERT_TRUE(config.Load(path));
    // A 4096-character value makes the new file larger than the 64-byte limit. The old file
    // parsed, so no copy is involved.
    config.SetStr(QStringLiteral("long"), QString(4096, QLatin1Char('x')));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so setrlimit can raise it back afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool saved_ok = config.Save(&error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Read(path), old);
    // Only settings.toml remains, and nothing half-written is left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.toml")});
}

TEST_F(ConfigTest, SaveIntoReadOnlyFolderKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    const QByteArray old = "vsync = true\n";
    const QString path = Write(QStringLiteral("settings.toml"), old);
    Config config;
    ASSERT_TRUE(config.Load(path));
    config.SetBool(QStringLiteral("vsync"), false);
    // Read and search permission only, no write, so no entry can be created or renamed in the
    // folder.
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString error;
    const bool saved_ok = config.Save(&error);
    // Write permission comes back before the checks, so the temporary folder can still be removed
    // at the end.
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Read(path), old);
}

}  // namespace
