// The key table of settings.toml: its rows and defaults, the controller actions, and the
// readers with the multiplayer-profile fallback, the legacy key and the shown-value rules.
#include "launcher/settings/settings_keys.h"

#include <set>
#include <string>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "launcher/input/keys.h"
#include "launcher/settings/config.h"

namespace {

using settings::Find;
using settings::Key;

// Checks the settings key table and its readers against Config documents that are either empty or
// parsed from TOML text. Row looks a row up through Find. When the name has no row, Row records a
// non-fatal failure and returns one static default-constructed Key, so the remaining expectations
// still run. Parsed writes text to settings.toml in the caller's temporary folder and loads it, so
// a later Save goes back to that file. Every reader takes a row, a player number and a
// multiplayer-profile flag, and WritePath builds the dotted path a value is stored under.
const Key& Row(const char* name) {
    const Key* key = Find(name);
    if (!key) {
        ADD_FAILURE() << "no row " << name;
        static const Key kNone{};
        return kNone;
    }
    return *key;
}

// Every call uses the same file name, so within one folder each call overwrites the previous text.
// Failures use EXPECT rather than ASSERT because a fatal gtest assertion cannot return from a
// function that returns a value.
Config Parsed(const QTemporaryDir& dir, const char* text) {
    const QString path = dir.filePath(QStringLiteral("settings.toml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    Config config;
    EXPECT_TRUE(config.Load(path)) << text;
    return config;
}

TEST(SettingsKeys, TableHoldsEveryKeyOnce) {
    std::set<std::string> names;
    std::set<std::string> option_table;
    for (const Key& key : settings::Table()) {
        // insert(...).second is false when the name was already in the set, which is how a
        // duplicate row is reported.
        EXPECT_TRUE(names.insert(key.name).second) << "twice: " << key.name;
        if (key.option_table) option_table.insert(key.name);
        // Comparing addresses checks that Find hands back the row inside the table itself, not a
        // copy.
        EXPECT_EQ(Find(key.name), &key);
    }
    // 20 graphics, 14 enhancements, 6 audio, 4 multiplayer, 6 per player, 4 + 24 per profile.
    EXPECT_EQ(names.size(), 78u);
    // The comparison is of whole sets, so a row that gains the option_table flag fails just as a
    // row that loses it does.
    const std::set<std::string> expected_options = {
        "frame_rate",         "console_timing", "vignette",       "fps_overlay",
        "fps_in_title",       "per_pixel_lighting", "fur_shading", "fur_distant",
        "character_max_lod",  "grass_wind",     "grass_max_lod",  "grass_fade",
        "dynamic_water",      "floor_depth",    "skippable_cutscenes", "rope_physics",
        "bat_10x_damage",     "povcam_toggle",  "povcam_look_speed", "cutscene_volume"};
    EXPECT_EQ(option_table, expected_options);
    EXPECT_EQ(Find("overpowered_pan"), nullptr);  // read through bat_10x_damage only
}

// Keys rows must follow action order: the n-th Keys row in the table carries action n, is named
// "keys." plus kActionList[n].id, and has Profile scope.
TEST(SettingsKeys, ActionRowsFollowTheActionList) {
    ASSERT_EQ(keys::kActionList.size(), 24u);
    int rows = 0;
    for (const Key& key : settings::Table()) {
        if (key.type != settings::Type::Keys) continue;
        // ASSERT, because once one action index is off, every later row would mismatch as well.
        ASSERT_EQ(key.action, rows);
        EXPECT_EQ(std::string(key.name), std::string("keys.") + keys::kActionList[rows].id);
        EXPECT_EQ(key.scope, settings::Scope::Profile);
        ++rows;
    }
    EXPECT_EQ(rows, 24);
    // Defaults is indexed by action number. Some actions have two bindings and some have one, and
    // an index outside 0..23, here 24 and -1, gives an empty list.
    EXPECT_EQ(keys::Defaults(13), (QStringList{QStringLiteral("E"), QStringLiteral("Mouse 2")}));
    EXPECT_EQ(keys::Defaults(12), QStringList{QStringLiteral("Space")});
    EXPECT_EQ(keys::Defaults(19),
              (QStringList{QStringLiteral("Left Ctrl"), QStringLiteral("Mouse 1")}));
    EXPECT_EQ(keys::Defaults(24), QStringList());
    EXPECT_EQ(keys::Defaults(-1), QStringList());
}

TEST(SettingsKeys, EmptyDocumentShowsTheLauncherDefaults) {
    const Config empty;
    struct TextCase {
        const char* name;
        int player;
        const char* expected;
    };
    // The player matters for per-player rows. Keyboard and mouse show "all" for player 1 but an
    // empty string for players 2 and 4, while controller is empty for players 1 and 3.
    const TextCase texts[] = {
        {"display_mode", 1, "borderless"}, {"aspect", 1, "auto"},     {"gpu", 1, ""},
        {"language", 1, "english"},        {"audio_device", 1, ""},   {"speakers", 1, "auto"},
        {"join_ip", 1, ""},                {"keyboard", 1, "all"},    {"keyboard", 2, ""},
        {"mouse", 1, "all"},               {"mouse", 4, ""},          {"controller", 1, ""},
        {"controller", 3, ""},
    };
    for (const TextCase& c : texts) {
        EXPECT_EQ(settings::ReadStr(empty, Row(c.name), c.player), QString::fromUtf8(c.expected))
            << c.name << " player " << c.player;
    }
    struct IntCase {
        const char* name;
        int expected;
    };
    const IntCase ints[] = {
        {"width", 0},           {"height", 0},          {"render_percent", 100},
        {"frame_rate", 60},     {"anisotropic_filtering", 0}, {"msaa", 1},
        {"ambient_occlusion_radius", 30}, {"povcam_look_speed", 120}, {"volume", 100},
        {"cutscene_volume", 0}, {"system_link_port", 3074}, {"system_link_key", 0},
        {"vibration_percent", 100}, {"mouse_sensitivity", 100}, {"mouse_sensitivity_y", 100},
    };
    for (const IntCase& c : ints) EXPECT_EQ(settings::ReadInt(empty, Row(c.name)), c.expected) << c.name;
    for (const char* on : {"vsync", "vignette", "fps_in_title", "shader_warmup", "per_pixel_lighting",
                           "fur_distant", "character_max_lod", "grass_wind", "grass_max_lod",
                           "floor_depth", "rope_physics", "auto_controllers", "vibration",
                           "mouse_look"}) {
        EXPECT_TRUE(settings::ReadBool(empty, Row(on))) << on;
    }
    for (const char* off : {"console_timing", "smaa", "fps_overlay", "fur_shading", "grass_fade",
                            "dynamic_water", "skippable_cutscenes", "bat_10x_damage",
                            "povcam_toggle", "mute_in_background", "invert_aim",
                            "mouse_invert_y"}) {
        EXPECT_FALSE(settings::ReadBool(empty, Row(off))) << off;
    }
    // The empty document gives player 2's multiplayer profile nothing to fall back on, so the
    // action's default pair shows.
    EXPECT_EQ(settings::ReadKeys(empty, Row("keys.b"), 2, true),
              (QStringList{QStringLiteral("E"), QStringLiteral("Mouse 2")}));
}

// WritePath ignores the player and the profile for global rows such as vsync. It prefixes
// per-player rows with playerN, and it inserts .multiplayer only for per-profile rows when the
// flag is set. keys.* rows keep their own dotted name below that prefix.
TEST(SettingsKeys, PathsOfPlayerAndProfileKeys) {
    EXPECT_EQ(settings::WritePath(Row("vsync"), 3, true), QStringLiteral("vsync"));
    EXPECT_EQ(settings::WritePath(Row("controller"), 3, true), QStringLiteral("player3.controller"));
    EXPECT_EQ(settings::WritePath(Row("mouse_look"), 2, false), QStringLiteral("player2.mouse_look"));
    EXPECT_EQ(settings::WritePath(Row("mouse_look"), 2, true),
              QStringLiteral("player2.multiplayer.mouse_look"));
    EXPECT_EQ(settings::WritePath(Row("keys.lt"), 4, true),
              QStringLiteral("player4.multiplayer.keys.lt"));
}

// Player 1 has single-player values and a multiplayer table holding only a wrong-typed mouse_look
// and one binding, so each read shows which source wins.
TEST(SettingsKeys, MultiplayerProfileFallsBackToSinglePlayer) {
    QTemporaryDir dir;
    const Config config = Parsed(dir,
                                 "[player1]\n"
                                 "mouse_sensitivity = 250\nmouse_look = false\n"
                                 "controller = 'Pad'\n"
                                 "keys = { a = 'J', b = ['E', 'F'], x = 'R' }\n"
                                 "[player1.multiplayer]\n"
                                 "mouse_look = 'wrong type'\n"
                                 "keys = { x = 'none' }\n");
    // mouse_sensitivity lives only in [player1], so the multiplayer read of player 1 finds 250
    // there. Player 2 has the key nowhere and shows the default of 100.
    const auto& sens = Row("mouse_sensitivity");
    EXPECT_EQ(settings::ReadInt(config, sens, 1, true), 250);   // falls back
    EXPECT_EQ(settings::ReadInt(config, sens, 1, false), 250);
    EXPECT_EQ(settings::ReadInt(config, sens, 2, true), 100);   // nothing anywhere
    // The multiplayer profile has its own mouse_look (of the wrong type): its default shows.
    EXPECT_TRUE(settings::ReadBool(config, Row("mouse_look"), 1, true));
    EXPECT_FALSE(settings::ReadBool(config, Row("mouse_look"), 1, false));
    // keys.a exists only in player1.keys, so the profile falls back to J. keys.x is none in the
    // profile itself, which hides player1's R. keys.y is set nowhere and shows its default Tab.
    EXPECT_EQ(settings::ReadKeys(config, Row("keys.a"), 1, true), QStringList{QStringLiteral("J")});
    EXPECT_EQ(settings::ReadKeys(config, Row("keys.x"), 1, true), QStringList());  // own "none"
    EXPECT_EQ(settings::ReadKeys(config, Row("keys.y"), 1, true), QStringList{QStringLiteral("Tab")});
    // Player keys are not per profile and have no fallback.
    EXPECT_EQ(settings::ReadPath(config, Row("controller"), 1, true),
              QStringLiteral("player1.controller"));
    // A Player-scope row reads the same path whatever the profile flag says, so the single-player
    // value Pad comes back.
    EXPECT_EQ(settings::ReadStr(config, Row("controller"), 1, true), QStringLiteral("Pad"));
}

// overpowered_pan only supplies the default of bat_10x_damage: on its own it turns the option on,
// and any stored bat_10x_damage takes precedence over it.
TEST(SettingsKeys, LegacyDamageKeyIsTheDefault) {
    QTemporaryDir dir;
    EXPECT_TRUE(settings::ReadBool(Parsed(dir, "overpowered_pan = true"), Row("bat_10x_damage")));
    EXPECT_FALSE(settings::ReadBool(Parsed(dir, "overpowered_pan = true\nbat_10x_damage = false"),
                                    Row("bat_10x_damage")));
    // bat_10x_damage = 1 is an integer and reads as true, so the result is true even though the
    // legacy value is a string.
    EXPECT_TRUE(settings::ReadBool(Parsed(dir, "overpowered_pan = 'x'\nbat_10x_damage = 1"),
                                   Row("bat_10x_damage")));

    // Saving writes the new key and leaves the old one in the file.
    Config config = Parsed(dir, "overpowered_pan = true");
    // Copies the resolved value, true from the legacy key here, to the new key's path; WritePath
    // with only the row serves this global option.
    config.SetBool(settings::WritePath(Row("bat_10x_damage")),
                   settings::ReadBool(config, Row("bat_10x_damage")));
    ASSERT_TRUE(config.Save());
    Config again;
    ASSERT_TRUE(again.Load(config.Path()));
    EXPECT_TRUE(again.Bool(QStringLiteral("bat_10x_damage"), false));
    EXPECT_TRUE(again.Bool(QStringLiteral("overpowered_pan"), false));
}

TEST(SettingsKeys, StoredValuesAsTheLauncherShowsThem) {
    struct Case {
        const char* toml;
        const char* name;
        int expected;
    };
    // Traces: system_link_key keeps its low 20 bits, so 2097153 (0x200001) shows 1 and -1 shows
    // 0xFFFFF. The port is held to 1..65535. frame_rate 75 is not an accepted choice and shows the
    // default 60, while the whole float 240.0 is kept. msaa 3 falls back to 1, render_percent
    // stops at 400, and player 2's mouse_sensitivity is held to 10..500.
    const Case cases[] = {
        {"system_link_key = 2097153", "system_link_key", 1},
        {"system_link_key = 0x123456", "system_link_key", 0x23456},
        {"system_link_key = -1", "system_link_key", 0xFFFFF},
        {"system_link_port = 0", "system_link_port", 1},
        {"system_link_port = 70000", "system_link_port", 65535},
        {"frame_rate = 75", "frame_rate", 60},
        {"frame_rate = 240.0", "frame_rate", 240},
        {"msaa = 3", "msaa", 1},
        {"anisotropic_filtering = 16", "anisotropic_filtering", 16},
        {"render_percent = 1000", "render_percent", 400},
        {"width = 12345", "width", 12345},
        {"[player2]\nmouse_sensitivity = 5", "mouse_sensitivity", 10},
        {"[player2]\nmouse_sensitivity = 900", "mouse_sensitivity", 500},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(settings::ReadInt(Parsed(dir, c.toml), Row(c.name), 2), c.expected) << c.toml;
    }
    // Text choices that are not listed are kept, except the keyboard and mouse switches.
    EXPECT_EQ(settings::ReadStr(Parsed(dir, "gpu = 'auto'"), Row("gpu")), QStringLiteral("auto"));
    EXPECT_EQ(settings::ReadStr(Parsed(dir, "audio_device = 'default'"), Row("audio_device")),
              QStringLiteral("default"));
    EXPECT_EQ(settings::ReadStr(Parsed(dir, "aspect = '5:4'"), Row("aspect")), QStringLiteral("5:4"));
    // An unlisted keyboard value shows "all", even for player 3, whose default is an empty string.
    // An explicit empty mouse value for player 1 is kept rather than replaced by that player's
    // default of "all".
    EXPECT_EQ(settings::ReadStr(Parsed(dir, "[player3]\nkeyboard = 'yes'"), Row("keyboard"), 3),
              QStringLiteral("all"));
    EXPECT_EQ(settings::ReadStr(Parsed(dir, "[player1]\nmouse = ''"), Row("mouse"), 1), QString());
}

}  // namespace
