// The Controls tab over stored documents: what it shows for each player and profile, what the
// player and profile switches store (read back with Python's tomllib), and the game program's
// settings loader reading what the tab wrote.

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/app/settings.h"
#include "launcher/input/keybutton.h"
#include "launcher/input/keys.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using window_test::Tree;

// The path depends on where SetUp placed the game program, so call it only after the fixture has
// built the tree.
QString SettingsFile() { return paths::SettingsFile(install::GameExe()); }

// Looks a control up by object name. qFatal aborts the whole test program, so a renamed control
// stops every remaining test instead of failing only one.
template <typename T>
T* Control(MainWindow& window, const QString& name) {
    T* control = window.findChild<T*>(name);
    if (!control) qFatal("no control named %s", qPrintable(name));
    return control;
}
QCheckBox* Box(MainWindow& w, const char* name) { return Control<QCheckBox>(w, name); }
QSpinBox* Spin(MainWindow& w, const char* name) { return Control<QSpinBox>(w, name); }
QComboBox* Players(MainWindow& w) { return Control<QComboBox>(w, "player_box"); }
QRadioButton* Multi(MainWindow& w) { return Control<QRadioButton>(w, "multi_button"); }
QRadioButton* Single(MainWindow& w) { return Control<QRadioButton>(w, "single_button"); }
// Key buttons are named "keys.<action id>.<slot>", where slot 0 is the first binding and slot 1
// the alternative, for example "keys.b.1".
KeyButton* Slot(MainWindow& w, const char* id, int slot) {
    return Control<KeyButton>(w, QStringLiteral("keys.%1.%2").arg(id).arg(slot));
}
// Always two entries, one per slot; an empty slot contributes an empty string, so {"F", ""} means
// only the first slot holds a key.
QStringList Slots(MainWindow& w, const char* id) {
    return {Slot(w, id, 0)->key, Slot(w, id, 1)->key};
}

// settings.toml as Python's tomllib reads it, as JSON.
QJsonObject Saved() {
    // Runs the Python named by VARROW_PYTHON3 with an inline script that prints the parsed file as
    // JSON. A run longer than 60 seconds or a non-zero exit aborts, and output that is not a JSON
    // object yields an empty object.
    QProcess python;
    python.start(VARROW_PYTHON3,
                 {"-c",
                  "import json, sys, tomllib\n"
                  "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
                  SettingsFile()});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qFatal("tomllib failed: %s", python.readAllStandardError().constData());
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Mirrors how a binding is stored: no names gives the string "none", one name gives a bare string,
// and more give an array. For example {"E", "Mouse 2"} becomes ["E", "Mouse 2"].
QJsonValue KeyList(const QStringList& names) {
    if (names.isEmpty()) return "none";
    if (names.size() == 1) return names[0];
    return QJsonArray::fromStringList(names);
}

// A profile as the tab writes it from an empty document; changes win.
QJsonObject Profile(const QJsonObject& changes = {}, const QJsonObject& key_changes = {}) {
    // Starts from the default binding of every action, then key_changes replace single actions.
    // Profile fields are laid over afterwards, so a "keys" entry in changes would replace the
    // whole keys table.
    QJsonObject keys;
    for (size_t i = 0; i < keys::kActionList.size(); ++i)
        keys[keys::kActionList[i].id] = KeyList(keys::Defaults(int(i)));
    for (auto it = key_changes.begin(); it != key_changes.end(); ++it) keys[it.key()] = *it;
    QJsonObject profile{{"mouse_look", true},
                        {"mouse_sensitivity", 100},
                        {"mouse_sensitivity_y", 100},
                        {"mouse_invert_y", false},
                        {"keys", keys}};
    for (auto it = changes.begin(); it != changes.end(); ++it) profile[it.key()] = *it;
    return profile;
}

// A player table as the tab writes it: the shared settings and the single-player profile.
QJsonObject Player(int player, const QJsonObject& changes = {},
                   const QJsonObject& key_changes = {}) {
    // Only player 1 gets "all" for keyboard and mouse; other players store empty text, which the
    // tab shows as unchecked boxes.
    const QString devices = player == 1 ? "all" : "";
    // The single-player profile sits directly in the player table, beside the shared device and
    // vibration settings.
    QJsonObject table = Profile({}, key_changes);
    table["keyboard"] = devices;
    table["mouse"] = devices;
    table["controller"] = "";
    table["invert_aim"] = false;
    table["vibration"] = true;
    table["vibration_percent"] = 100;
    for (auto it = changes.begin(); it != changes.end(); ++it) table[it.key()] = *it;
    return table;
}

class ControlsTest : public testing::Test {
protected:
    // Reset must come first so each test builds its game and portable install in a fresh tree, and
    // SettingsFile then points into that tree.
    void SetUp() override {
        Tree().Reset();
        window_test::MakeGame();
        install::MakePortable();
    }
};

TEST_F(ControlsTest, EmptyDocumentShowsTheDefaults) {
    // An empty file is a valid document with no keys, so every control shows its built-in default.
    ASSERT_TRUE(WriteFile(SettingsFile(), ""));
    MainWindow window;
    EXPECT_TRUE(Box(window, "keyboard")->isChecked());
    EXPECT_TRUE(Box(window, "mouse")->isChecked());
    EXPECT_EQ(Control<QComboBox>(window, "controller")->currentText(), "None / automatic");
    EXPECT_FALSE(Box(window, "invert_aim")->isChecked());
    EXPECT_TRUE(Box(window, "vibration")->isChecked());
    EXPECT_EQ(Spin(window, "vibration_percent")->value(), 100);
    EXPECT_TRUE(Box(window, "mouse_look")->isChecked());
    EXPECT_EQ(Spin(window, "mouse_sensitivity")->value(), 100);
    EXPECT_EQ(Spin(window, "mouse_sensitivity_y")->value(), 100);
    EXPECT_FALSE(Box(window, "mouse_invert_y")->isChecked());
    EXPECT_TRUE(Box(window, "auto_controllers")->isChecked());
    for (size_t i = 0; i < keys::kActionList.size(); ++i) {
        QStringList expected = keys::Defaults(int(i));
        // Pads a one-name default with an empty second slot to match what Slots returns.
        if (expected.size() < 2) expected << QString();
        EXPECT_EQ(Slots(window, keys::kActionList[i].id), expected) << keys::kActionList[i].id;
    }
    EXPECT_EQ(Slot(window, "b", 1)->text(), "Mouse 2");
    // An empty slot is shown as an em dash (U+2014), not as blank text.
    EXPECT_EQ(Slot(window, "a", 1)->text(), QString(QChar(0x2014)));
    // The copy button only appears in the multiplayer profile.
    EXPECT_TRUE(Control<QPushButton>(window, "copy_button")->isHidden());
    // Index 1 is player 2, whose keyboard and mouse default to off.
    Players(window)->setCurrentIndex(1);
    EXPECT_FALSE(Box(window, "keyboard")->isChecked());
    EXPECT_FALSE(Box(window, "mouse")->isChecked());
}

TEST_F(ControlsTest, SwitchesStoreThenLoad) {
    struct Case {
        const char* name;
        QByteArray file;
        // Gets the freshly loaded window, checks what it shows, then changes controls before the
        // loop saves.
        std::function<void(MainWindow&)> act;  // checks what is shown and changes controls
        QJsonObject tables;                    // expected player tables after Save
    };
    const Case cases[] = {
        {"empty document, players 1 and 2",
         "",
         [](MainWindow& w) { Players(w)->setCurrentIndex(1); },
         {{"player1", Player(1)}, {"player2", Player(2)}}},
        {"multiplayer profile reads the single-player one, then has its own",
         "[player1]\nmouse_sensitivity = 250\nmouse_look = false\n"
         "keys.a = \"F\"\nkeys.b = [\"G\", \"Mouse 3\"]\n",
         [](MainWindow& w) {
             // With no multiplayer table stored, the multiplayer profile shows the single-player
             // values.
             Multi(w)->setChecked(true);
             EXPECT_FALSE(Control<QPushButton>(w, "copy_button")->isHidden());
             EXPECT_EQ(Spin(w, "mouse_sensitivity")->value(), 250);
             EXPECT_FALSE(Box(w, "mouse_look")->isChecked());
             EXPECT_EQ(Slots(w, "a"), QStringList({"F", ""}));
             EXPECT_EQ(Slots(w, "b"), QStringList({"G", "Mouse 3"}));
             // Leaving the multiplayer profile writes it into the document, so it keeps 250 and F
             // from here on.
             Single(w)->setChecked(true);  // stores the multiplayer profile
             Spin(w, "mouse_sensitivity")->setValue(300);
             Slot(w, "a", 0)->SetKey("H");
             Multi(w)->setChecked(true);  // the single-player change no longer reaches it
             EXPECT_EQ(Spin(w, "mouse_sensitivity")->value(), 250);
             EXPECT_EQ(Slots(w, "a"), QStringList({"F", ""}));
         },
         {{"player1",
           [] {
               // The multiplayer profile holds the values it showed at the switch; the
               // single-player profile holds the edits made afterwards.
               const QJsonObject changed{{"mouse_sensitivity", 250}, {"mouse_look", false}};
               const QJsonObject keys{{"a", "F"}, {"b", QJsonArray{"G", "Mouse 3"}}};
               QJsonObject table = Player(1, {{"mouse_sensitivity", 300}, {"mouse_look", false}},
                                          {{"a", "H"}, {"b", QJsonArray{"G", "Mouse 3"}}});
               table["multiplayer"] = Profile(changed, keys);
               return table;
           }()}}},
        {"none in the multiplayer profile is no fallback",
         "[player1]\nkeys.a = \"F\"\n[player1.multiplayer]\nkeys.a = \"NONE\"\n",
         [](MainWindow& w) {
             // "NONE" matches regardless of case and means no key. It does not fall back to the
             // single-player F, and it is written back as lowercase "none".
             Multi(w)->setChecked(true);
             EXPECT_EQ(Slots(w, "a"), QStringList({"", ""}));
             // Action b has no entry in either profile, so it shows the defaults.
             EXPECT_EQ(Slots(w, "b"), QStringList({"E", "Mouse 2"}));
         },
         {{"player1", [] {
               QJsonObject table = Player(1, {}, {{"a", "F"}});
               table["multiplayer"] = Profile({}, {{"a", "none"}});
               return table;
           }()}}},
        {"equal slots, an alternative-only slot, empty slots and three names",
         "[player1.keys]\nx = [\"A\", \"B\", \"C\"]\n",
         [](MainWindow& w) {
             // A stored list of three names shows only the first two, and only those two are
             // saved.
             EXPECT_EQ(Slots(w, "x"), QStringList({"A", "B"}));
             // Setting both slots to the same key collapses them to one binding, saved as the bare
             // string "W".
             Slot(w, "a", 0)->SetKey("W");
             Slot(w, "a", 1)->SetKey("W");
             Slot(w, "b", 0)->SetKey("");
             Slot(w, "b", 1)->SetKey("Mouse 2");
             // Clearing the only key of y leaves no binding, which is saved as "none".
             Slot(w, "y", 0)->SetKey("");
             // Switching to player 2 and back stores player 1 and reloads it from the document.
             Players(w)->setCurrentIndex(1);
             Players(w)->setCurrentIndex(0);
             EXPECT_EQ(Slots(w, "b"), QStringList({"Mouse 2", ""}));
             EXPECT_EQ(Slots(w, "y"), QStringList({"", ""}));
         },
         {{"player1", Player(1, {},
                             {{"a", "W"}, {"b", "Mouse 2"}, {"y", "none"},
                              {"x", QJsonArray{"A", "B"}}})},
          {"player2", Player(2)}}},
        {"any keyboard text is all; sensitivities are clamped",
         "[player1]\nkeyboard = \"x\"\nmouse = \"\"\nmouse_sensitivity = 5\n"
         "mouse_sensitivity_y = 900\ncontroller = \"Old Pad\"\n",
         [](MainWindow& w) {
             // Any non-empty keyboard text reads as checked. It is saved as "all", the default
             // that Player(1) already holds.
             EXPECT_TRUE(Box(w, "keyboard")->isChecked());
             EXPECT_FALSE(Box(w, "mouse")->isChecked());
             // 5 is raised to the minimum 10, and 900 is lowered to the maximum 500. The clamped
             // values are what get saved.
             EXPECT_EQ(Spin(w, "mouse_sensitivity")->value(), 10);
             EXPECT_EQ(Spin(w, "mouse_sensitivity_y")->value(), 500);
             // A controller name that is not among the offered devices is kept as its text and
             // saved unchanged.
             EXPECT_EQ(Control<QComboBox>(w, "controller")->currentText(), "Old Pad");
         },
         {{"player1", Player(1, {{"mouse", ""},
                                 {"mouse_sensitivity", 10},
                                 {"mouse_sensitivity_y", 500},
                                 {"controller", "Old Pad"}})}}},
        {"player 1 to 3 with multiplayer matches",
         "[player3]\nmouse_sensitivity = 333\nvibration_percent = 40\n",
         [](MainWindow& w) {
             // The profile choice carries across the player switch, but values edited for player 1
             // do not.
             Multi(w)->setChecked(true);
             Box(w, "mouse_invert_y")->setChecked(true);
             // invert_aim is a shared player setting, so it lands in player 1's table, while
             // mouse_invert_y goes into the multiplayer profile.
             Box(w, "invert_aim")->setChecked(true);
             Players(w)->setCurrentIndex(2);
             EXPECT_TRUE(Multi(w)->isChecked());
             EXPECT_EQ(Spin(w, "mouse_sensitivity")->value(), 333);
             EXPECT_EQ(Spin(w, "vibration_percent")->value(), 40);
             EXPECT_FALSE(Box(w, "mouse_invert_y")->isChecked());
             EXPECT_FALSE(Box(w, "invert_aim")->isChecked());
         },
         {{"player1", [] {
               // The profile switch stored the single-player profile as it was shown.
               QJsonObject table = Player(1, {{"invert_aim", true}});
               table["multiplayer"] = Profile({{"mouse_invert_y", true}});
               return table;
           }()},
          {"player3", [] {
               // Player 3's single-player profile was never shown, so only the stored
               // mouse_sensitivity and the shared settings are written, with no profile fields or
               // keys.
               QJsonObject table = Player(3, {{"mouse_sensitivity", 333},
                                              {"vibration_percent", 40}});
               for (const char* key : {"mouse_look", "mouse_sensitivity_y", "mouse_invert_y",
                                       "keys"})
                   table.remove(key);
               // Player 3's multiplayer profile takes its sensitivity from the single-player value
               // in the file.
               table["multiplayer"] = Profile({{"mouse_sensitivity", 333}});
               return table;
           }()}}},
        {"reset, then switch",
         "[player1]\nkeys.a = \"F\"\nmouse_sensitivity = 200\n",
         [](MainWindow& w) {
             // The reset affects bindings only: a returns to Space, while the stored sensitivity
             // of 200 stays.
             window_test::Button(w, "Reset these keys to defaults")->click();
             EXPECT_EQ(Slots(w, "a"), QStringList({"Space", ""}));
             EXPECT_EQ(Spin(w, "mouse_sensitivity")->value(), 200);
             Players(w)->setCurrentIndex(1);
         },
         {{"player1", Player(1, {{"mouse_sensitivity", 200}})}, {"player2", Player(2)}}},
        {"copy reads the stored single-player profile",
         "[player1]\nkeys.a = \"F\"\nmouse_look = false\nmouse_invert_y = true\n"
         "[player1.multiplayer]\nkeys.a = \"G\"\nmouse_sensitivity = 50\n",
         [](MainWindow& w) {
             // The stored multiplayer profile is read as it is, without falling back to
             // single-player values.
             Multi(w)->setChecked(true);
             EXPECT_EQ(Slots(w, "a"), QStringList({"G", ""}));
             EXPECT_EQ(Spin(w, "mouse_sensitivity")->value(), 50);
             // The copy takes the stored single-player profile, so a sensitivity absent from the
             // file becomes the default 100 rather than keeping 50.
             window_test::Button(w, "Copy single player's keys and mouse")->click();
             EXPECT_EQ(Slots(w, "a"), QStringList({"F", ""}));
             EXPECT_EQ(Spin(w, "mouse_sensitivity")->value(), 100);
             EXPECT_FALSE(Box(w, "mouse_look")->isChecked());
         },
         {{"player1", [] {
               // After the copy both profiles hold the same mouse settings and the binding F.
               const QJsonObject copied{{"mouse_look", false}, {"mouse_invert_y", true}};
               QJsonObject table = Player(1, copied, {{"a", "F"}});
               table["multiplayer"] = Profile(copied, {{"a", "F"}});
               return table;
           }()}}},
    };
    // Each case starts from its own file and a new window. Only the player tables the case lists
    // are compared, and any other saved keys are ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(SettingsFile(), c.file));
        MainWindow window;
        c.act(window);
        ASSERT_TRUE(window.SaveAll());
        const QJsonObject saved = Saved();
        for (auto it = c.tables.begin(); it != c.tables.end(); ++it) {
            // On a mismatch, both tables are printed as compact JSON.
            EXPECT_EQ(saved[it.key()], *it)
                << it.key().toStdString() << "\nsaved:    "
                << QJsonDocument(saved[it.key()].toObject()).toJson(QJsonDocument::Compact).toStdString()
                << "\nexpected: "
                << QJsonDocument(it->toObject()).toJson(QJsonDocument::Compact).toStdString();
        }
    }
}

// "Restore defaults…" resets the rows of the other tabs and "auto_controllers", never the
// player tables: the stored bindings, a key captured but not yet saved, the player's mouse and
// devices all stay, on screen and in the file written afterwards.
TEST_F(ControlsTest, RestoreDefaultsKeepsThePlayersKeysAndMouse) {
    ASSERT_TRUE(WriteFile(SettingsFile(),
                          "auto_controllers = false\nvolume = 40\n"
                          "[player1]\nmouse_sensitivity = 250\ninvert_aim = true\n"
                          "keys.a = \"F\"\nkeys.b = [\"G\", \"Mouse 3\"]\n"));
    // Answers must be queued before the click that opens the dialog; seen records each dialog that
    // was answered.
    window_test::ModalAnswers answers;
    MainWindow window;
    // Lives only in the window until SaveAll, which checks that the restore does not discard such
    // edits.
    Slot(window, "x", 0)->SetKey("Z");  // captured, not saved yet
    // Confirms the restore dialog; without a queued answer the click would not restore anything.
    answers.Queue(QMessageBox::Yes);
    window_test::Button(window, "Restore defaults…")->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Restore defaults");

    EXPECT_EQ(Slots(window, "a"), QStringList({"F", ""}));
    EXPECT_EQ(Slots(window, "b"), QStringList({"G", "Mouse 3"}));
    EXPECT_EQ(Slots(window, "x"), QStringList({"Z", ""}));
    EXPECT_EQ(Spin(window, "mouse_sensitivity")->value(), 250);
    EXPECT_TRUE(Box(window, "invert_aim")->isChecked());
    EXPECT_TRUE(Box(window, "auto_controllers")->isChecked());  // an ordinary row: reset
    // The volume row goes back from the stored 40 to its default 100.
    EXPECT_EQ(Spin(window, "volume")->value(), 100);

    ASSERT_TRUE(window.SaveAll());
    const QJsonObject saved = Saved();
    // The saved table keeps the file's values and also the captured Z, which the restore left
    // alone.
    EXPECT_EQ(saved["player1"].toObject(),
              Player(1, {{"mouse_sensitivity", 250}, {"invert_aim", true}},
                     {{"a", "F"}, {"b", QJsonArray{"G", "Mouse 3"}}, {"x", "Z"}}));
    EXPECT_EQ(saved["auto_controllers"], QJsonValue(true));
    EXPECT_EQ(saved["volume"], QJsonValue(100));
}

TEST_F(ControlsTest, TheGameReadsWhatTheTabWrote) {
    ASSERT_TRUE(WriteFile(SettingsFile(),
                          "auto_controllers = false\n[player1]\nmouse_sensitivity = 150\n"
                          "keys.a = \"F\"\n[player2]\ncontroller = \"Pad Two\"\n"));
    {
        MainWindow window;
        // Clears only b's alternative slot, so b keeps its default first key E.
        Slot(window, "b", 1)->SetKey("");
        Players(window)->setCurrentIndex(1);
        // Turns the keyboard on for player 2, while the mouse stays at player 2's default, off.
        Box(window, "keyboard")->setChecked(true);
        Spin(window, "vibration_percent")->setValue(30);
        Multi(window)->setChecked(true);  // player 2's multiplayer profile, from its single one
        // The first slot keeps R, which the profile takes from player 2's single-player bindings.
        Slot(window, "x", 1)->SetKey("Mouse 5");
        Spin(window, "mouse_sensitivity_y")->setValue(420);
        // Saving inside the block means the window is gone before the game loader reads the file.
        ASSERT_TRUE(window.SaveAll());
    }
    app::SetExeDirForTest(std::filesystem::path(install::GameDir().toStdString()));
    ASSERT_TRUE(app::Load());
    const app::Settings& s = app::Get();
    EXPECT_FALSE(s.auto_controllers);
    const app::Player& one = s.players[0];
    // Player 1 stored no device text, so the default "all" turns both keyboard and mouse on.
    EXPECT_TRUE(one.keyboard);
    EXPECT_TRUE(one.mouse);
    EXPECT_EQ(one.single.mouse_sensitivity, 150u);
    EXPECT_EQ(one.single.keys.at("a"), app::KeyList({"F"}));
    // Only E remains after the alternative Mouse 2 was cleared.
    EXPECT_EQ(one.single.keys.at("b"), app::KeyList({"E"}));
    // A binding never stored reads as the default for that action.
    EXPECT_EQ(one.single.keys.at("rt"), app::KeyList({"Left Ctrl", "Mouse 1"}));
    // Player 1's multiplayer profile was never stored: it falls back to the single-player one.
    EXPECT_EQ(one.multiplayer.mouse_sensitivity, 150u);
    const app::Player& two = s.players[1];
    EXPECT_TRUE(two.keyboard);
    EXPECT_FALSE(two.mouse);
    EXPECT_EQ(two.controller, "Pad Two");
    EXPECT_EQ(two.vibration_percent, 30u);
    EXPECT_EQ(two.multiplayer.mouse_sensitivity_y, 420u);
    // The value 420 went only into the multiplayer profile, so the single-player profile keeps
    // 100.
    EXPECT_EQ(two.single.mouse_sensitivity_y, 100u);
    EXPECT_EQ(two.multiplayer.keys.at("x"), app::KeyList({"R", "Mouse 5"}));
    // Player 2's multiplayer b falls back to the single-player default, including Mouse 2.
    EXPECT_EQ(two.multiplayer.keys.at("b"), app::KeyList({"E", "Mouse 2"}));
    app::SetExeDirForTest({});
}

}  // namespace
