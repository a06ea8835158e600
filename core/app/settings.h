#pragma once
// Runtime settings: the game program's reading of settings.toml (the file the launcher writes),
// and the per-user folders of the game program.
//
// Folders: with a file portable.txt beside the executable, settings, saves, logs and caches all
// live in the executable's folder (caches in its "cache" folder). Otherwise the configuration
// (settings.toml), data (saves), state (logs, captures) and cache folders are "Brackenport" in
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_CACHE_HOME (each only when it is an
// absolute path), else in ~/.config, ~/.local/share, ~/.local/state and ~/.cache.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace app {

// One controller action's binding: key names as the launcher's key capture writes them
// ("W", "Space", "Mouse 1"); empty for no key.
using KeyList = std::vector<std::string>;

// The settings of one player profile (single-player or multiplayer matches).
struct Profile {
    bool mouse_look = true;
    uint32_t mouse_sensitivity = 100;    // 10..500
    uint32_t mouse_sensitivity_y = 100;  // 10..500
    bool mouse_invert_y = false;
    std::map<std::string, KeyList> keys;  // by action id ("move_up", "a", ...); absent = default
};

struct Player {
    bool keyboard = false;    // this player uses the keyboard
    bool mouse = false;       // this player uses the mouse
    std::string controller;   // "" automatic, else a controller name
    bool invert_aim = false;
    bool vibration = true;
    uint32_t vibration_percent = 100;  // 0..100
    Profile single;
    Profile multiplayer;      // missing entries fall back to the single-player profile's
};

// The settings record. Every value is clamped to the range the launcher allows.
struct Settings {
    // Display.
    int display_mode = 1;       // 0 exclusive full screen, 1 borderless full screen, 2 windowed
    uint32_t width = 0;         // exclusive-mode / window size; 0 x 0 = the desktop's
    uint32_t height = 0;
    std::string aspect = "auto";  // "auto", "4:3", "16:10", "16:9", "21:9", "32:9"
    uint32_t frame_rate = 60;     // 30, 60, 120, 180, 240
    bool console_timing = false;  // game logic at 30, the pictures above that generated
    uint32_t frame_rate_cap = 60; // frames per second the pacer keeps (0 = none)
    bool fps_overlay = false;
    bool fps_in_title = true;

    // Rendering (the first five in the order the renderer reads them).
    uint32_t render_percent = 100;     // 25..400
    uint8_t vsync = 1;                 // nonzero = wait for the display
    uint32_t pictures_per_frame = 1;   // 1..4 pictures shown per guest frame
    uint32_t samples = 1;              // 1, 2, 4 or 8 (multisampling)
    std::string adapter;               // "" = automatic, else the preferred GPU's name
    uint32_t anisotropy = 0;           // 0 (game default), 2, 4, 8, 16
    bool shader_warmup = true;
    bool smaa = false;
    uint32_t film_grain = 0;               // 0..100
    uint32_t chromatic_aberration = 0;     // 0..100
    uint32_t ambient_occlusion = 0;        // 0..100, 0 = off
    uint32_t ambient_occlusion_radius = 30;  // 5..200
    bool vignette = true;

    // Audio.
    std::string language = "english";
    uint32_t volume = 100;             // 0..100
    uint32_t cutscene_volume = 0;      // 0..12 dB
    std::string audio_device;          // "" = the system's default output
    std::string speakers = "auto";     // "auto", "stereo", "5.1"
    bool mute_in_background = false;

    // Network.
    uint32_t system_link_port = 3074;  // 1..65535
    uint32_t system_link_key = 0;      // 20-bit room key, 0 = none
    std::string join_ip;               // "a.b.c.d:port", blanks removed; empty = not joining

    // Input.
    bool auto_controllers = true;
    std::array<Player, 4> players;
};

// Where the loader writes one option row's value (the title record's option table).
struct OptionTarget {
    const char* key;
    bool* flag;   // for a true/false key
    int* value;   // for an integer key
};

// What Load reads besides the settings record.
struct LoadRequest {
    const char* settings_file = "settings.toml";
    std::vector<OptionTarget> options;
    // Called with the parsed document (a const toml::table*; an empty table when the file is
    // missing or unreadable) after the record and the options are filled.
    void (*load_settings)(const void* document) = nullptr;
};

// Builds the request from a title record with the fields settings_file, options (rows with key,
// flag, value) and load_settings.
template <class Title>
LoadRequest RequestFor(const Title& title) {
    LoadRequest request;
    request.settings_file = title.settings_file;
    for (const auto& row : title.options) request.options.push_back({row.key, row.flag, row.value});
    request.load_settings = title.load_settings;
    return request;
}

// Reads the settings file from the configuration folder and fills the record and the option
// targets (a target keeps its value when the key is missing or of the wrong type). A missing
// file gives the defaults and true; a file that does not parse gives the defaults, a level 3 log
// line and false.
bool Load(const LoadRequest& request = {});

// The settings record (defaults until Load).
const Settings& Get();

// Folders; the state, data and cache folders are created when asked for.
std::filesystem::path ConfigDir();
std::filesystem::path SettingsPath(const char* settings_file = "settings.toml");
std::filesystem::path StateDir();
std::filesystem::path DataDir();
std::filesystem::path CacheDir();
// Moves what an older layout kept in the data folder ("logs", "cache") to the state and cache
// folders, where those do not exist yet. Errors are ignored.
void MoveOldData();

// Tests: use this folder instead of the running executable's (empty path = the real one).
void SetExeDirForTest(const std::filesystem::path& folder);
// Tests: replace the whole record.
void SetForTest(const Settings& settings);

// The output resolution: width in the low 32 bits, height in the high 32 bits. Windowed: the
// chosen size, or 1280 x 720; full screen: the exclusive-mode size when set, else the desktop's.
uint64_t Output();
// Scale from the game's picture height to the drawn height: output height x render percent
// / 100 / guest height.
float RenderScale(uint32_t guest_height);
// Width / height of the picture shown in the window: the chosen aspect, or with "auto" the
// window's (the output's when there is no window).
float FrameAspect();
// The picture is wider than 4:3.
bool Widescreen();
// The Xbox language code of the chosen language (1 English, 2 Japanese, 3 German, 4 French,
// 5 Spanish, 6 Italian).
uint32_t Language();
// Switches between windowed and the full-screen mode last used, and asks the shell to apply it.
void ToggleWindowed();

}  // namespace app
