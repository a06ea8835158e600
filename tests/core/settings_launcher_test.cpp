// The game program reads the settings.toml that the launcher's settings document writes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QString>
#include <QStringList>
#include <cstdlib>
#include <filesystem>

#include "core/app/settings.h"
#include "launcher/settings/config.h"

namespace {

namespace fs = std::filesystem;

TEST(SettingsFromLauncher, ReadsWhatTheLauncherWrote) {
    const fs::path root = fs::temp_directory_path() / ("settings_launcher_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "exe");
    app::SetExeDirForTest(root / "exe");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    Config config;
    QString error;
    const QString file = QString::fromStdString(app::SettingsPath().string());
    ASSERT_TRUE(config.Load(file, &error)) << error.toStdString();
    config.SetStr("display_mode", "fullscreen");
    config.SetInt("width", 2560);
    config.SetInt("height", 1440);
    config.SetInt("render_percent", 150);
    config.SetBool("vsync", false);
    config.SetInt("msaa", 4);
    config.SetStr("gpu", "");
    config.SetBool("smaa", true);
    config.SetInt("ambient_occlusion", 40);
    config.SetStr("language", "french");
    config.SetInt("volume", 55);
    config.SetStr("audio_device", "USB Speakers");
    config.SetStr("speakers", "5.1");
    config.SetInt("system_link_port", 4000);
    config.SetInt("system_link_key", 0xABCDE);
    config.SetStr("join_ip", "192.168.1.20:4000");
    config.SetBool("povcam_toggle", true);
    config.SetInt("povcam_look_speed", 75);
    config.SetStr("player1.controller", "");
    config.SetInt("player1.multiplayer.mouse_sensitivity", 300);
    config.SetKeys("player1.keys.a", QStringList{"Space", "Mouse 1"});
    config.SetKeys("player1.keys.b", QStringList{});
    config.SetKeys("player1.multiplayer.keys.a", QStringList{"Left Ctrl"});
    config.SetStr("player2.keyboard", "all");
    ASSERT_TRUE(config.Save(&error)) << error.toStdString();

    bool povcam = false;
    int look = 120;
    app::LoadRequest request;
    request.options = {{"povcam_toggle", &povcam, nullptr}, {"povcam_look_speed", nullptr, &look}};
    ASSERT_TRUE(app::Load(request));
    const app::Settings& s = app::Get();
    EXPECT_EQ(s.display_mode, 0);
    EXPECT_EQ(s.width, 2560u);
    EXPECT_EQ(s.height, 1440u);
    EXPECT_EQ(s.render_percent, 150u);
    EXPECT_EQ(s.vsync, 0);
    EXPECT_EQ(s.samples, 4u);
    EXPECT_EQ(s.adapter, "");
    EXPECT_TRUE(s.smaa);
    EXPECT_EQ(s.ambient_occlusion, 40u);
    EXPECT_EQ(s.language, "french");
    EXPECT_EQ(s.volume, 55u);
    EXPECT_EQ(s.audio_device, "USB Speakers");
    EXPECT_EQ(s.speakers, "5.1");
    EXPECT_EQ(s.system_link_port, 4000u);
    EXPECT_EQ(s.system_link_key, 0xABCDEu);
    EXPECT_EQ(s.join_ip, "192.168.1.20:4000");
    EXPECT_TRUE(povcam);
    EXPECT_EQ(look, 75);
    EXPECT_EQ(s.players[0].single.keys.at("a"), (app::KeyList{"Space", "Mouse 1"}));
    EXPECT_TRUE(s.players[0].single.keys.at("b").empty());
    EXPECT_EQ(s.players[0].multiplayer.keys.at("a"), app::KeyList{"Left Ctrl"});
    EXPECT_EQ(s.players[0].multiplayer.mouse_sensitivity, 300u);
    EXPECT_TRUE(s.players[1].keyboard);

    app::SetExeDirForTest({});
    fs::remove_all(root);
}

}  // namespace
