// The Graphics, Enhancements and Audio tabs: what they show for stored values, what they write
// back (read by Python's tomllib and by the game program's own settings loader), and the
// resolution list of the screen the test process runs on.

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/app/settings.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using window_test::ModalAnswers;
using window_test::TabDefaults;
using window_test::Tree;

// Each test writes its document here before it builds a window. Each test also reads the saved
// result from here, so the window and the checks share one file.
QString SettingsFile() { return paths::SettingsFile(install::GameExe()); }

// Looks up a control by its object name, which is also the settings key. A missing name ends the
// whole run through qFatal instead of returning null, so a renamed control fails at once rather
// than crashing later on a null pointer.
template <typename T>
T* Control(MainWindow& window, const char* key) {
    T* control = window.findChild<T*>(key);
    if (!control) qFatal("no control named %s", key);
    return control;
}
QComboBox* Combo(MainWindow& window, const char* key) { return Control<QComboBox>(window, key); }
QSpinBox* Spin(MainWindow& window, const char* key) { return Control<QSpinBox>(window, key); }
QCheckBox* Box(MainWindow& window, const char* key) { return Control<QCheckBox>(window, key); }

// Lists the item texts in order. Comparing whole lists also catches an extra item appended for a
// stored value that none of the items carries.
QStringList Texts(QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
}

// The reset runs first, so each test sees a new tree holding only the game and the files the test
// itself writes.
class TabsTest : public testing::Test {
protected:
    void SetUp() override {
        Tree().Reset();
        window_test::MakeGame();
        install::MakePortable();
    }
};

// Every row shows its default for an empty document, as the tabs' tables give them (written
// out here, not read from the launcher's key table), with the item texts the window names.
void ExpectDefaults(MainWindow& window) {
    // Each pair is a check box's name and whether it starts checked. The key is streamed into each
    // failure, because a failure inside the loop would otherwise name only the loop's line.
    const std::pair<const char*, bool> checks[] = {
        {"console_timing", false},    {"vsync", true},
        {"vignette", true},           {"smaa", false},
        {"fps_overlay", false},       {"fps_in_title", true},
        {"shader_warmup", true},      {"per_pixel_lighting", true},
        {"fur_shading", false},       {"fur_distant", true},
        {"character_max_lod", true},  {"grass_wind", true},
        {"grass_max_lod", true},      {"grass_fade", false},
        {"dynamic_water", false},     {"floor_depth", true},
        {"skippable_cutscenes", false}, {"rope_physics", true},
        {"bat_10x_damage", false},    {"povcam_toggle", false},
        {"mute_in_background", false},
    };
    for (const auto& [key, on] : checks) EXPECT_EQ(Box(window, key)->isChecked(), on) << key;
    const std::pair<const char*, int> spins[] = {
        {"render_percent", 100},          {"film_grain", 0},
        {"chromatic_aberration", 0},      {"ambient_occlusion", 0},
        {"ambient_occlusion_radius", 30}, {"povcam_look_speed", 120},
        {"volume", 100},                  {"cutscene_volume", 0},
    };
    for (const auto& [key, value] : spins) EXPECT_EQ(Spin(window, key)->value(), value) << key;
    // Compared as item data, not text. For gpu and audio_device, the empty text is the data of the
    // automatic and system default items.
    const std::pair<const char*, QVariant> choices[] = {
        {"display_mode", "borderless"}, {"aspect", "auto"},      {"gpu", ""},
        {"frame_rate", 60},             {"anisotropic_filtering", 0}, {"msaa", 1},
        {"language", "english"},        {"audio_device", ""},    {"speakers", "auto"},
    };
    for (const auto& [key, data] : choices)
        EXPECT_EQ(Combo(window, key)->currentData(), data) << key;
    // The width row is checked twice: by its text here, and by its data just below. Its data is a
    // QSize rather than a number, and Desktop carries 0 × 0.
    const std::pair<const char*, const char*> texts[] = {
        {"display_mode", "Borderless"},
        {"width", "Desktop"},
        {"aspect", "Automatic (the screen's shape)"},
        {"gpu", "Automatic (a dedicated GPU first)"},
        {"frame_rate", "60"},
        {"anisotropic_filtering", "Game default"},
        {"msaa", "Off"},
        {"language", "English"},
        {"audio_device", "System default"},
        {"speakers", "Automatic"},
    };
    for (const auto& [key, text] : texts) EXPECT_EQ(Combo(window, key)->currentText(), text) << key;
    EXPECT_EQ(Combo(window, "width")->currentData().toSize(), QSize(0, 0));
    EXPECT_EQ(Spin(window, "render_percent")->value(), 100);
    // The radius row's enabled state sits on its parent widget, not on the spin box. It is off
    // here because ambient_occlusion defaults to 0.
    EXPECT_FALSE(Spin(window, "ambient_occlusion_radius")->parentWidget()->isEnabled());
}

// Each case writes a document and builds a window that loads it. The check inspects the controls
// and may change some. SaveAll then writes the file, and tomllib compares it with the tabs'
// defaults, with the case's keys laid over them.
TEST_F(TabsTest, StoredValuesShowAndSaveAsTheRowsDecide) {
    struct Case {
        const char* name;
        QByteArray file;
        std::function<void(MainWindow&)> check;  // what is shown, and any change made then
        QJsonObject saved;                       // keys saved besides the tabs' defaults
    };
    // Out-of-range numbers are clamped to the spin box ranges. Render percent 10 becomes the
    // minimum 25, and cutscene volume 20 becomes the maximum +12 dB. A frame rate missing from the
    // list, such as 144, falls back to 60. Unlisted texts, such as a GPU, an audio device or a
    // language, are kept as extra items and written back unchanged.
    const Case cases[] = {
        {"empty document", "", ExpectDefaults, {}},
        {"gpu auto is an extra item; Automatic writes the empty text",
         "gpu = \"auto\"\n",
         [](MainWindow& w) {
             // "auto" is not the automatic item's data, which is the empty text. So it is appended
             // as a second item and selected. Choosing index 0 afterwards makes the save write "".
             EXPECT_EQ(Texts(Combo(w, "gpu")),
                       QStringList({"Automatic (a dedicated GPU first)", "auto"}));
             EXPECT_EQ(Combo(w, "gpu")->currentIndex(), 1);
             Combo(w, "gpu")->setCurrentIndex(0);
         },
         {{"gpu", ""}}},
        {"empty gpu is the automatic item",
         "gpu = \"\"\n",
         [](MainWindow& w) {
             // An empty gpu matches the automatic item's data, so nothing is appended.
             EXPECT_EQ(Texts(Combo(w, "gpu")), QStringList({"Automatic (a dedicated GPU first)"}));
         },
         {}},
        {"audio device default is kept",
         "audio_device = \"default\"\n",
         [](MainWindow& w) { EXPECT_EQ(Combo(w, "audio_device")->currentText(), "default"); },
         {{"audio_device", "default"}}},
        {"frame rate 144 shows 60",
         "frame_rate = 144\n",
         [](MainWindow& w) { EXPECT_EQ(Combo(w, "frame_rate")->currentText(), "60"); },
         {{"frame_rate", 60}}},
        {"render percent 10 shows 25",
         "render_percent = 10\n",
         [](MainWindow& w) { EXPECT_EQ(Spin(w, "render_percent")->value(), 25); },
         {{"render_percent", 25}}},
        {"render percent 125.0 shows 125",
         "render_percent = 125.0\n",
         [](MainWindow& w) { EXPECT_EQ(Spin(w, "render_percent")->value(), 125); },
         {{"render_percent", 125}}},
        {"cutscene volume 20 shows +12 dB",
         "cutscene_volume = 20\n",
         [](MainWindow& w) { EXPECT_EQ(Spin(w, "cutscene_volume")->text(), "+12 dB"); },
         {{"cutscene_volume", 12}}},
        {"occlusion reach follows the occlusion",
         "ambient_occlusion = 40\n",
         [](MainWindow& w) {
             // The reach row is enabled only while ambient_occlusion is above 0. Stepping 0, 1, 0
             // shows that it follows the occlusion both ways.
             QWidget* reach = Spin(w, "ambient_occlusion_radius")->parentWidget();
             EXPECT_TRUE(reach->isEnabled());
             Spin(w, "ambient_occlusion")->setValue(0);
             EXPECT_FALSE(reach->isEnabled());
             Spin(w, "ambient_occlusion")->setValue(1);
             EXPECT_TRUE(reach->isEnabled());
             // Ending at 0 matters here. The document held 40, and the empty saved set expects the
             // default 0 to be written.
             Spin(w, "ambient_occlusion")->setValue(0);
         },
         {}},
        {"damage from the older key, which stays",
         "overpowered_pan = true\n",
         [](MainWindow& w) { EXPECT_TRUE(Box(w, "bat_10x_damage")->isChecked()); },
         {{"bat_10x_damage", true}, {"overpowered_pan", true}}},
        {"damage key wins over the older one",
         "bat_10x_damage = false\noverpowered_pan = true\n",
         [](MainWindow& w) { EXPECT_FALSE(Box(w, "bat_10x_damage")->isChecked()); },
         {{"bat_10x_damage", false}, {"overpowered_pan", true}}},
        {"damage key as text reads the older one",
         "bat_10x_damage = \"no\"\noverpowered_pan = 1\n",
         [](MainWindow& w) { EXPECT_TRUE(Box(w, "bat_10x_damage")->isChecked()); },
         {{"bat_10x_damage", true}, {"overpowered_pan", 1}}},
        {"empty mode and aspect are empty extra items",
         "display_mode = \"\"\naspect = \"\"\n",
         [](MainWindow& w) {
             // An empty text matches none of the listed data. It becomes an extra item with empty
             // text, appended last, and is saved as "".
             for (const char* key : {"display_mode", "aspect"}) {
                 EXPECT_EQ(Combo(w, key)->currentIndex(), Combo(w, key)->count() - 1) << key;
                 EXPECT_EQ(Combo(w, key)->currentText(), "") << key;
             }
         },
         {{"display_mode", ""}, {"aspect", ""}}},
        {"width alone",
         "width = 1920\n",
         [](MainWindow& w) { EXPECT_EQ(Combo(w, "width")->currentText(), "1920 × 0"); },
         {{"width", 1920}, {"height", 0}}},
        {"a size larger than any screen",
         "width = 7680\nheight = 4320\n",
         [](MainWindow& w) { EXPECT_EQ(Combo(w, "width")->currentText(), "7680 × 4320"); },
         {{"width", 7680}, {"height", 4320}}},
        {"Desktop stores 0 and 0",
         "width = 1280\nheight = 720\n",
         [](MainWindow& w) {
             // Index 0 is Desktop, whose data is 0 × 0. The expected file is then the defaults
             // alone, width and height included.
             EXPECT_EQ(Combo(w, "width")->currentText(), "1280 × 720");
             Combo(w, "width")->setCurrentIndex(0);
         },
         {}},
        {"an unlisted language is kept",
         "language = \"klingon\"\n",
         [](MainWindow& w) { EXPECT_EQ(Combo(w, "language")->currentText(), "klingon"); },
         {{"language", "klingon"}}},
    };
    // The damage cases show the rule for the damage flag. bat_10x_damage is used when it is a
    // boolean. The older overpowered_pan is read only when the new key is missing or has another
    // type: text "no" falls back to 1, which shows checked. The older key is written back
    // untouched, its type included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(SettingsFile(), c.file));
        ModalAnswers answers;
        // No LoadAll is called before the check, so the constructor itself must load the document.
        MainWindow window;
        c.check(window);
        ASSERT_TRUE(window.SaveAll());
        // An empty string means tomllib found no difference.
        EXPECT_EQ(window_test::TomllibDiffers(SettingsFile(), TabDefaults(c.saved)), "");
        EXPECT_TRUE(answers.seen.isEmpty());
    }
}

// This document gives four combos an extra item (kiosk, 7680 × 4320, Old GPU and USB) and sets the
// occlusion above 0.
TEST_F(TabsTest, RestoreDefaultsSelectsEveryDefaultAndKeepsExtraItems) {
    ASSERT_TRUE(
        WriteFile(SettingsFile(),
                  "display_mode = \"kiosk\"\nwidth = 7680\nheight = 4320\ngpu = \"Old GPU\"\n"
                  "audio_device = \"USB\"\nframe_rate = 240\nvolume = 10\nfur_shading = true\n"
                  "ambient_occlusion = 60\n"));
    ModalAnswers answers;
    MainWindow window;
    // The row is enabled because 60 is above 0. ExpectDefaults later requires it disabled, so
    // restoring must also update the reach row.
    EXPECT_TRUE(Spin(window, "ambient_occlusion_radius")->parentWidget()->isEnabled());
    const char* extra_keys[] = {"display_mode", "width", "gpu", "audio_device"};
    QList<int> counts;
    for (const char* key : extra_keys) counts << Combo(window, key)->count();
    // The answer is queued before the click because the confirmation is modal. The click returns
    // only after the queued Yes closes it, and that confirmation is the one dialog counted.
    answers.Queue(QMessageBox::Yes);
    window_test::Button(window, "Restore defaults…")->click();
    ASSERT_EQ(answers.seen.size(), 1);
    ExpectDefaults(window);
    // The restore selects defaults but keeps each extra item, so every count is unchanged. Old GPU
    // stays the second item, right after Automatic.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Combo(window, extra_keys[i])->count(), counts[i]) << extra_keys[i];
    EXPECT_EQ(Combo(window, "gpu")->itemText(1), "Old GPU");
}

// Every key of the three tabs at a value other than its default, some mistyped, beside keys and
// tables no row binds.
const QByteArray kEveryKey = R"(display_mode = "windowed"
width = 2560
height = 1440
aspect = "21:9"
gpu = "Radeon Old"
render_percent = 150
frame_rate = 120
console_timing = 1
vsync = false
anisotropic_filtering = 8
msaa = 3
vignette = false
smaa = true
film_grain = 40.0
chromatic_aberration = 250
ambient_occlusion = 50
ambient_occlusion_radius = "far"
fps_overlay = true
fps_in_title = false
shader_warmup = false
per_pixel_lighting = false
fur_shading = true
fur_distant = false
character_max_lod = false
grass_wind = false
grass_max_lod = false
grass_fade = true
dynamic_water = true
floor_depth = false
skippable_cutscenes = true
rope_physics = false
overpowered_pan = true
povcam_toggle = true
povcam_look_speed = 75
language = "japanese"
volume = 55
cutscene_volume = 6
audio_device = "USB Speakers"
speakers = "5.1"
mute_in_background = 1
future_option = "keep me"
ratio = 3.5

[player1]
keyboard = "all"

[player1.keys]
a = ["Space", "Mouse 1"]

[extra.nested]
list = [1, "two", 3.25]
)";

// Player 1's table as the Controls tab stores it: every value shown, the stored binding kept.
QJsonObject PlayerOneSaved() {
    // The expected table starts from the defaults' player1 table, with only keys.a replaced by the
    // stored list. Every other player value is expected at its default.
    QJsonObject player = TabDefaults()["player1"].toObject();
    QJsonObject bindings = player["keys"].toObject();
    bindings["a"] = QJsonArray{"Space", "Mouse 1"};
    player["keys"] = bindings;
    return player;
}

// This is the expected result of saving kEveryKey, with mistyped values made to fit their rows.
// console_timing 1 becomes true, msaa 3 becomes 1 (Off), and film_grain 40.0 becomes 40.
// chromatic_aberration 250 is clamped to 100, and the radius "far" becomes the default 30.
// bat_10x_damage is taken from overpowered_pan. Unbound keys and tables come back as stored.
QJsonObject EveryKeySaved() {
    return QJsonObject{
        {"display_mode", "windowed"},
        {"width", 2560},
        {"height", 1440},
        {"aspect", "21:9"},
        {"gpu", "Radeon Old"},
        {"render_percent", 150},
        {"frame_rate", 120},
        {"console_timing", true},
        {"vsync", false},
        {"anisotropic_filtering", 8},
        {"msaa", 1},
        {"vignette", false},
        {"smaa", true},
        {"film_grain", 40},
        {"chromatic_aberration", 100},
        {"ambient_occlusion", 50},
        {"ambient_occlusion_radius", 30},
        {"fps_overlay", true},
        {"fps_in_title", false},
        {"shader_warmup", false},
        {"per_pixel_lighting", false},
        {"fur_shading", true},
        {"fur_distant", false},
        {"character_max_lod", false},
        {"grass_wind", false},
        {"grass_max_lod", false},
        {"grass_fade", true},
        {"dynamic_water", true},
        {"floor_depth", false},
        {"skippable_cutscenes", true},
        {"rope_physics", false},
        {"overpowered_pan", true},
        {"bat_10x_damage", true},
        {"povcam_toggle", true},
        {"povcam_look_speed", 75},
        {"language", "japanese"},
        {"volume", 55},
        {"cutscene_volume", 6},
        {"audio_device", "USB Speakers"},
        {"speakers", "5.1"},
        {"mute_in_background", true},
        // The Multiplayer tab's keys, at their defaults.
        {"join_ip", ""},
        {"system_link_key", 0},
        {"system_link_port", 3074},
        {"future_option", "keep me"},
        {"ratio", 3.5},
        {"auto_controllers", true},
        {"player1", PlayerOneSaved()},
        {"extra", QJsonObject{{"nested", QJsonObject{{"list", QJsonArray{1, "two", 3.25}}}}}},
    };
}

// The first save must match EveryKeySaved. After a LoadAll of that file, a second save must
// produce the same bytes, so saving an already saved file changes nothing.
TEST_F(TabsTest, RoundTripKeepsUnboundKeysAndWritesWhatIsShown) {
    ASSERT_TRUE(WriteFile(SettingsFile(), kEveryKey));
    ModalAnswers answers;
    MainWindow window;
    // A few of the values as shown.
    EXPECT_EQ(Combo(window, "width")->currentText(), "2560 × 1440");
    EXPECT_EQ(Combo(window, "aspect")->currentText(), "21:9");
    EXPECT_EQ(Combo(window, "gpu")->currentText(), "Radeon Old");
    // A stored msaa of 3 is not among the choices, so it shows as Off, whose data is 1.
    EXPECT_EQ(Combo(window, "msaa")->currentText(), "Off");
    EXPECT_EQ(Combo(window, "anisotropic_filtering")->currentText(), "8×");
    // The language row shows each language's own name, while the file keeps the lowercase English
    // key.
    EXPECT_EQ(Combo(window, "language")->currentText(), "日本語");
    EXPECT_EQ(Combo(window, "speakers")->currentText(), "5.1 surround");
    EXPECT_EQ(Spin(window, "chromatic_aberration")->value(), 100);
    EXPECT_EQ(Spin(window, "ambient_occlusion_radius")->value(), 30);
    EXPECT_EQ(Spin(window, "cutscene_volume")->text(), "+6 dB");
    EXPECT_EQ(Spin(window, "povcam_look_speed")->text(), "75 %");
    EXPECT_TRUE(Box(window, "bat_10x_damage")->isChecked());
    EXPECT_TRUE(Box(window, "mute_in_background")->isChecked());

    ASSERT_TRUE(window.SaveAll());
    EXPECT_EQ(window_test::TomllibDiffers(SettingsFile(), EveryKeySaved()), "");
    const QByteArray first = ReadFile(SettingsFile());
    window.LoadAll();
    ASSERT_TRUE(window.SaveAll());
    EXPECT_EQ(ReadFile(SettingsFile()), first);
    EXPECT_TRUE(answers.seen.isEmpty());
}

// This test writes no document before building the window, so saving must produce exactly the
// tabs' defaults.
TEST_F(TabsTest, AnEmptyDocumentSavesTheKeyTableDefaults) {
    MainWindow window;
    ASSERT_TRUE(window.SaveAll());
    EXPECT_EQ(window_test::TomllibDiffers(SettingsFile(), TabDefaults()), "");
}

// The choices offer their values under their labels, in order, and the sliders their ranges,
// as the tabs' tables give them (written out here, not read from the launcher's key table): a
// value under another's label would write what the user did not choose.
TEST_F(TabsTest, ChoicesShowEachValueUnderItsLabel) {
    MainWindow window;
    using Items = QList<std::pair<QVariant, QString>>;
    // Each row lists its pairs of data and label in order, so a value under the wrong label or a
    // reordered item fails.
    const std::pair<const char*, Items> choices[] = {
        {"display_mode",
         {{"fullscreen", "Fullscreen"}, {"borderless", "Borderless"}, {"windowed", "Windowed"}}},
        {"aspect",
         {{"auto", "Automatic (the screen's shape)"}, {"4:3", "4:3"}, {"16:10", "16:10"},
          {"16:9", "16:9"}, {"21:9", "21:9"}, {"32:9", "32:9"}}},
        {"gpu", {{"", "Automatic (a dedicated GPU first)"}}},
        {"frame_rate",
         {{30, "30 (original)"}, {60, "60"}, {120, "120"}, {180, "180"}, {240, "240"}}},
        {"anisotropic_filtering",
         {{0, "Game default"}, {2, "2×"}, {4, "4×"}, {8, "8×"}, {16, "16×"}}},
        {"msaa", {{1, "Off"}, {2, "2×"}, {4, "4×"}, {8, "8×"}}},
        {"language",
         {{"english", "English"}, {"french", "Français"}, {"german", "Deutsch"},
          {"spanish", "Español"}, {"italian", "Italiano"}, {"japanese", "日本語"}}},
        {"audio_device", {{"", "System default"}}},
        {"speakers", {{"auto", "Automatic"}, {"stereo", "Stereo"}, {"5.1", "5.1 surround"}}},
    };
    for (const auto& [key, items] : choices) {
        QComboBox* box = Combo(window, key);
        Items shown;
        for (int i = 0; i < box->count(); ++i) shown.append({box->itemData(i), box->itemText(i)});
        EXPECT_EQ(shown, items) << key;
    }
    struct Range {
        const char* key;
        int minimum, maximum;
        QString text;  // the spin box's text at its minimum
    };
    // Each spin box's text at its minimum shows its suffix style: "25%" and "0%", "50 %" with a
    // space, "+0 dB" and a bare "5".
    const Range ranges[] = {
        {"render_percent", 25, 400, "25%"},        {"film_grain", 0, 100, "0%"},
        {"chromatic_aberration", 0, 100, "0%"},    {"ambient_occlusion", 0, 100, "0%"},
        {"ambient_occlusion_radius", 5, 200, "5"}, {"povcam_look_speed", 50, 200, "50 %"},
        {"volume", 0, 100, "0%"},                  {"cutscene_volume", 0, 12, "+0 dB"},
    };
    for (const Range& r : ranges) {
        QSpinBox* spin = Spin(window, r.key);
        EXPECT_EQ(spin->minimum(), r.minimum) << r.key;
        EXPECT_EQ(spin->maximum(), r.maximum) << r.key;
        spin->setValue(r.minimum);
        EXPECT_EQ(spin->text(), r.text) << r.key;
    }
}

// The window lives only in this block, so it is destroyed before the game's own loader reads the
// saved file.
TEST_F(TabsTest, TheGameReadsWhatTheTabsShow) {
    ASSERT_TRUE(WriteFile(SettingsFile(), kEveryKey));
    {
        MainWindow window;
        // Index 0 is Fullscreen, replacing the stored windowed.
        Combo(window, "display_mode")->setCurrentIndex(0);  // Fullscreen
        ASSERT_TRUE(window.SaveAll());
    }
    // This points the game's loader at the game folder where the settings file lies. The call at
    // the end clears it with an empty path, so later tests do not inherit it.
    app::SetExeDirForTest(std::filesystem::path(install::GameDir().toStdString()));
    ASSERT_TRUE(app::Load());
    const app::Settings& s = app::Get();
    // Fullscreen reaches the game as 0. gpu is read as adapter, msaa as samples and anisotropic
    // filtering as anisotropy.
    EXPECT_EQ(s.display_mode, 0);
    EXPECT_EQ(s.width, 2560u);
    EXPECT_EQ(s.height, 1440u);
    EXPECT_EQ(s.aspect, "21:9");
    EXPECT_EQ(s.adapter, "Radeon Old");
    EXPECT_EQ(s.frame_rate, 120u);
    EXPECT_TRUE(s.console_timing);
    EXPECT_EQ(s.render_percent, 150u);
    EXPECT_EQ(s.vsync, 0);
    // This is 1, because the stored 3 was saved as Off.
    EXPECT_EQ(s.samples, 1u);
    EXPECT_EQ(s.anisotropy, 8u);
    EXPECT_FALSE(s.vignette);
    EXPECT_TRUE(s.smaa);
    EXPECT_EQ(s.film_grain, 40u);
    // This is 100, from 250 clamped by the tab.
    EXPECT_EQ(s.chromatic_aberration, 100u);
    EXPECT_EQ(s.ambient_occlusion, 50u);
    EXPECT_EQ(s.ambient_occlusion_radius, 30u);
    EXPECT_TRUE(s.fps_overlay);
    EXPECT_FALSE(s.fps_in_title);
    EXPECT_FALSE(s.shader_warmup);
    EXPECT_EQ(s.language, "japanese");
    EXPECT_EQ(s.volume, 55u);
    EXPECT_EQ(s.cutscene_volume, 6u);
    EXPECT_EQ(s.audio_device, "USB Speakers");
    EXPECT_EQ(s.speakers, "5.1");
    EXPECT_TRUE(s.mute_in_background);
    app::SetExeDirForTest({});
}

// The resolution list of the screen this process runs on; the test is declared once per
// screen description (tests/launcher/screens).
TEST_F(TabsTest, ResolutionListFollowsTheScreen) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    struct Screen {
        QSize size;
        double ratio;
        QStringList sizes;
    };
    // The candidate sizes, largest first. A screen lists those that fit within its size in device
    // pixels.
    const QStringList all{"3840 × 2160", "3440 × 1440", "2560 × 1600", "2560 × 1440", "2560 × 1080",
                          "1920 × 1200", "1920 × 1080", "1680 × 1050", "1600 × 900",  "1440 × 900",
                          "1366 × 768",  "1280 × 800",  "1280 × 720"};
    // 1920 × 1080 at ratio 1 keeps all.mid(6), from 1920 × 1080 down, because 1920 × 1200 is too
    // tall. At ratio 2 the screen is 3840 × 2160 device pixels, so all of them fit.
    const Screen screens[] = {
        {{1920, 1080}, 1, all.mid(6)},
        {{1920, 1080}, 2, all},
        // 853 x 480 at 1.5 is 1279.5 x 720 device pixels, which rounds to 1280 x 720.
        {{853, 480}, 1.5, {"1280 × 720"}},
    };
    // Rows match on logical size and pixel ratio together. When none matches, found stays null and
    // the assertion names the cause.
    const Screen* found = nullptr;
    for (const Screen& s : screens) {
        if (s.size == screen->size() && s.ratio == screen->devicePixelRatio()) found = &s;
    }
    ASSERT_NE(found, nullptr) << "no expectation for this screen";

    MainWindow window;
    QComboBox* box = Combo(window, "width");
    // Desktop always comes first, ahead of the sizes that fit.
    EXPECT_EQ(Texts(box), QStringList{"Desktop"} + found->sizes);
    // The count is taken before any stored size can append an item.
    const int listed = box->count();

    // A stored size is selected, appended when the list lacks it, and saved back.
    ASSERT_TRUE(WriteFile(SettingsFile(), "width = 2560\nheight = 1440\n"));
    // LoadAll reloads the existing window. On a 1920 × 1080 screen at ratio 1, 2560 × 1440 is not
    // listed, so it is appended and the count rises by one.
    window.LoadAll();
    EXPECT_EQ(box->currentText(), "2560 × 1440");
    EXPECT_EQ(box->count(), found->sizes.contains("2560 × 1440") ? listed : listed + 1);
    ASSERT_TRUE(window.SaveAll());
    EXPECT_EQ(window_test::TomllibDiffers(SettingsFile(),
                                          TabDefaults({{"width", 2560}, {"height", 1440}})),
              "");
    // Loading the same size again adds no second copy, so the count stays where the first load
    // left it.
    window.LoadAll();
    EXPECT_EQ(box->count(), found->sizes.contains("2560 × 1440") ? listed : listed + 1);
}

}  // namespace
