// Runtime settings: folders, reading settings.toml into the record and the option targets.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/settings.h"
#include "core/app/toml.h"

namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("settings_test_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "exe");
        app::SetExeDirForTest(root_ / "exe");
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    }
    void TearDown() override {
        app::SetExeDirForTest({});
        app::SetForTest(app::Settings{});
        fs::remove_all(root_);
    }
    void WriteSettings(const std::string& text) {
        fs::create_directories(root_ / "config" / "Brackenport");
        std::ofstream(root_ / "config" / "Brackenport" / "settings.toml") << text;
    }
    fs::path root_;
};

TEST_F(Settings, FoldersFollowXdgAndThePortableMarker) {
    EXPECT_EQ(app::SettingsPath(), root_ / "config" / "Brackenport" / "settings.toml");
    EXPECT_EQ(app::StateDir(), root_ / "state" / "Brackenport");
    EXPECT_EQ(app::DataDir(), root_ / "data" / "Brackenport");
    EXPECT_EQ(app::CacheDir(), root_ / "cache" / "Brackenport");
    EXPECT_TRUE(fs::is_directory(root_ / "state" / "Brackenport"));  // created on demand
    EXPECT_TRUE(fs::is_directory(root_ / "cache" / "Brackenport"));

    // Relative XDG values are ignored in favour of the home folder's defaults.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    setenv("XDG_STATE_HOME", "", 1);
    EXPECT_EQ(app::ConfigDir(), root_ / "home" / ".config" / "Brackenport");
    EXPECT_EQ(app::StateDir(), root_ / "home" / ".local" / "state" / "Brackenport");

    std::ofstream(root_ / "exe" / "portable.txt") << "marker\n";
    EXPECT_EQ(app::SettingsPath(), root_ / "exe" / "settings.toml");
    EXPECT_EQ(app::StateDir(), root_ / "exe");
    EXPECT_EQ(app::DataDir(), root_ / "exe");
    EXPECT_EQ(app::CacheDir(), root_ / "exe" / "cache");
}

TEST_F(Settings, MissingFileGivesDefaultsAndLeavesTargetsAlone) {
    bool flag = true;
    int value = 120;
    app::LoadRequest request;
    request.options = {{"povcam_toggle", &flag, nullptr}, {"povcam_look_speed", nullptr, &value}};
    bool hook_called = false;
    static bool* called;
    called = &hook_called;
    request.load_settings = [](const void* document) {
        *called = static_cast<const toml::table*>(document)->empty();
    };
    EXPECT_TRUE(app::Load(request));
    EXPECT_TRUE(hook_called);
    EXPECT_TRUE(flag);
    EXPECT_EQ(value, 120);
    const app::Settings& s = app::Get();
    EXPECT_EQ(s.display_mode, 1);
    EXPECT_EQ(s.render_percent, 100u);
    EXPECT_EQ(s.vsync, 1);
    EXPECT_EQ(s.system_link_port, 3074u);
    EXPECT_EQ(s.volume, 100u);
    EXPECT_TRUE(s.shader_warmup);
    EXPECT_TRUE(s.players[0].keyboard);
    EXPECT_FALSE(s.players[1].keyboard);
}

TEST_F(Settings, ValuesAreReadCoercedAndClamped) {
    WriteSettings(R"(
display_mode = "windowed"
width = 1920
height = 1080
aspect = "21:9"
frame_rate = 120.0
vsync = 0
render_percent = 10
msaa = 3
anisotropic_filtering = 16
smaa = 1
film_grain = 150
ambient_occlusion_radius = 2
gpu = "default"
language = "german"
volume = -5
audio_device = "auto"
speakers = "7.1"
mute_in_background = true
system_link_port = 70000
system_link_key = 2097153
join_ip = "  10.0.0.2:3074 "
shader_warmup = "yes"
)");
    EXPECT_TRUE(app::Load());
    const app::Settings& s = app::Get();
    EXPECT_EQ(s.display_mode, 2);
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.height, 1080u);
    EXPECT_EQ(s.aspect, "21:9");
    EXPECT_EQ(s.frame_rate, 120u);
    EXPECT_EQ(s.frame_rate_cap, 120u);
    EXPECT_EQ(s.pictures_per_frame, 1u);
    EXPECT_EQ(s.vsync, 0);
    EXPECT_EQ(s.render_percent, 25u);
    EXPECT_EQ(s.samples, 1u);
    EXPECT_EQ(s.anisotropy, 16u);
    EXPECT_TRUE(s.smaa);
    EXPECT_EQ(s.film_grain, 100u);
    EXPECT_EQ(s.ambient_occlusion_radius, 5u);
    EXPECT_EQ(s.adapter, "");
    EXPECT_EQ(s.language, "german");
    EXPECT_EQ(app::Language(), 3u);
    EXPECT_EQ(s.volume, 0u);
    EXPECT_EQ(s.audio_device, "");
    EXPECT_EQ(s.speakers, "auto");
    EXPECT_TRUE(s.mute_in_background);
    EXPECT_EQ(s.system_link_port, 65535u);
    EXPECT_EQ(s.system_link_key, 1u);
    EXPECT_EQ(s.join_ip, "10.0.0.2:3074");
    EXPECT_TRUE(s.shader_warmup);  // a string is not a boolean: the default stays
}

TEST_F(Settings, ChoicesOutsideTheirListsFallBack) {
    struct Case {
        const char* text;
        uint32_t frame_rate, samples;
        std::string adapter;
    } cases[] = {
        {"frame_rate = 144\nmsaa = 8\ngpu = \"Radeon RX\"", 60, 8, "Radeon RX"},
        {"frame_rate = 60.5\nmsaa = 2\ngpu = \"auto\"", 60, 2, ""},
        {"frame_rate = 240\nmsaa = \"4\"\ngpu = \"\"", 240, 1, ""},
    };
    for (const Case& c : cases) {
        WriteSettings(c.text);
        EXPECT_TRUE(app::Load());
        EXPECT_EQ(app::Get().frame_rate, c.frame_rate) << c.text;
        EXPECT_EQ(app::Get().samples, c.samples) << c.text;
        EXPECT_EQ(app::Get().adapter, c.adapter) << c.text;
    }
}

TEST_F(Settings, OriginalTimingRunsAt30AndGeneratesThePicturesBetween) {
    struct Case {
        int frame_rate;
        uint32_t pictures;
    } cases[] = {{30, 1}, {60, 2}, {120, 4}, {240, 4}};
    for (const Case& c : cases) {
        WriteSettings("console_timing = true\nframe_rate = " + std::to_string(c.frame_rate));
        app::Load();
        EXPECT_EQ(app::Get().frame_rate_cap, 30u);
        EXPECT_EQ(app::Get().pictures_per_frame, c.pictures) << c.frame_rate;
    }
}

TEST_F(Settings, OptionTargetsTakeValuesOfTheirType) {
    WriteSettings(R"(
fps_overlay = true
vignette = 0
povcam_look_speed = 900
cutscene_volume = "loud"
overpowered_pan = true
)");
    bool fps = false, vignette = true, damage = false, rope = true;
    int speed = 120, volume = 3;
    app::LoadRequest request;
    request.options = {{"fps_overlay", &fps, nullptr},   {"vignette", &vignette, nullptr},
                       {"bat_10x_damage", &damage, nullptr}, {"rope_physics", &rope, nullptr},
                       {"povcam_look_speed", nullptr, &speed}, {"cutscene_volume", nullptr, &volume}};
    EXPECT_TRUE(app::Load(request));
    EXPECT_TRUE(fps);
    EXPECT_FALSE(vignette);   // an integer 0 reads as false
    EXPECT_TRUE(damage);      // from the older key
    EXPECT_TRUE(rope);        // missing: unchanged
    EXPECT_EQ(speed, 200);    // clamped to the launcher's range
    EXPECT_EQ(volume, 3);     // wrong type: unchanged

    WriteSettings("bat_10x_damage = false\noverpowered_pan = true\n");
    damage = true;
    app::Load(request);
    EXPECT_FALSE(damage);     // the new key decides when it is there
}

TEST_F(Settings, PlayersAndTheMultiplayerProfileFallback) {
    WriteSettings(R"(
[player1]
mouse_sensitivity = 250
controller = "default"
[player1.keys]
a = "Space"
b = ["E", "Mouse 2"]
x = "NONE"
[player1.multiplayer]
mouse_invert_y = true
[player1.multiplayer.keys]
b = "Q"
[player2]
keyboard = "all"
controller = "Xbox Pad"
vibration_percent = 300
)");
    ASSERT_TRUE(app::Load());
    const app::Player& p1 = app::Get().players[0];
    EXPECT_TRUE(p1.keyboard);
    EXPECT_EQ(p1.controller, "");
    EXPECT_EQ(p1.single.mouse_sensitivity, 250u);
    EXPECT_EQ(p1.single.keys.at("a"), app::KeyList{"Space"});
    EXPECT_EQ(p1.single.keys.at("b"), (app::KeyList{"E", "Mouse 2"}));
    EXPECT_TRUE(p1.single.keys.at("x").empty());
    EXPECT_EQ(p1.multiplayer.mouse_sensitivity, 250u);  // from the single-player profile
    EXPECT_TRUE(p1.multiplayer.mouse_invert_y);
    EXPECT_FALSE(p1.single.mouse_invert_y);
    EXPECT_EQ(p1.multiplayer.keys.at("a"), app::KeyList{"Space"});
    EXPECT_EQ(p1.multiplayer.keys.at("b"), app::KeyList{"Q"});
    const app::Player& p2 = app::Get().players[1];
    EXPECT_TRUE(p2.keyboard);
    EXPECT_FALSE(p2.mouse);
    EXPECT_EQ(p2.controller, "Xbox Pad");
    EXPECT_EQ(p2.vibration_percent, 100u);
}

TEST_F(Settings, AFileThatDoesNotParseGivesDefaultsAndFalse) {
    WriteSettings("volume = 50\nthis is not toml = = \n");
    bool flag = true;
    app::LoadRequest request;
    request.options = {{"vignette", &flag, nullptr}};
    EXPECT_FALSE(app::Load(request));
    EXPECT_EQ(app::Get().volume, 100u);
    EXPECT_TRUE(flag);
}

TEST_F(Settings, TitleRecordsConvertIntoARequest) {
    struct Row {
        const char* key;
        bool* flag;
        int* value;
    };
    static bool shading = false;
    struct Title {
        const char* settings_file = "other.toml";
        std::vector<Row> options{{"fur_shading", &shading, nullptr}};
        void (*load_settings)(const void*) = nullptr;
    } title;
    fs::create_directories(root_ / "config" / "Brackenport");
    std::ofstream(root_ / "config" / "Brackenport" / "other.toml") << "fur_shading = true\n";
    EXPECT_TRUE(app::Load(app::RequestFor(title)));
    EXPECT_TRUE(shading);
}

TEST_F(Settings, OutputScaleAndAspect) {
    app::Settings s;
    s.display_mode = 2;
    s.width = 1600;
    s.height = 900;
    s.render_percent = 150;
    s.aspect = "4:3";
    app::SetForTest(s);
    EXPECT_EQ(app::Output(), 1600u | uint64_t(900) << 32);
    EXPECT_FLOAT_EQ(app::RenderScale(480), 900.0f * 1.5f / 480.0f);
    EXPECT_FLOAT_EQ(app::FrameAspect(), 4.0f / 3.0f);
    EXPECT_FALSE(app::Widescreen());

    s.aspect = "16:9";
    s.display_mode = 0;
    app::SetForTest(s);
    EXPECT_EQ(app::Output(), 1600u | uint64_t(900) << 32);  // exclusive mode at the chosen size
    EXPECT_TRUE(app::Widescreen());

    s.display_mode = 2;
    s.width = s.height = 0;
    app::SetForTest(s);
    EXPECT_EQ(app::Output(), 1280u | uint64_t(720) << 32);  // a window without a chosen size

    // Windowed and back restores the full-screen mode it came from.
    s.display_mode = 0;
    app::SetForTest(s);
    app::ToggleWindowed();
    EXPECT_EQ(app::Get().display_mode, 2);
    app::ToggleWindowed();
    EXPECT_EQ(app::Get().display_mode, 0);
}

TEST_F(Settings, MoveOldDataTakesLogsToTheStateFolder) {
    fs::create_directories(root_ / "data" / "Brackenport" / "logs");
    std::ofstream(root_ / "data" / "Brackenport" / "logs" / "game.log") << "old\n";
    app::MoveOldData();
    EXPECT_TRUE(fs::exists(root_ / "state" / "Brackenport" / "logs" / "game.log"));
    EXPECT_FALSE(fs::exists(root_ / "data" / "Brackenport" / "logs"));
}

}  // namespace
