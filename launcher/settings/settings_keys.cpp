/*
 * Describes every setting the launcher keeps in settings.toml as one constexpr table of Key
 * records, built by small factory helpers, and maps each record to a dotted path for Config.
 * Global keys sit at the document's top level, player keys under "playerN", and profile keys under
 * "playerN" or "playerN.multiplayer". The Read functions choose a path, read it with the key's
 * default as fallback, and then fit the value to the range, mask or list the key allows. WritePath
 * gives the path where a value belongs; ReadPath differs from it only for a profile key in
 * multiplayer that has no value of its own yet.
 */
#include "launcher/settings/settings_keys.h"

#include <algorithm>
#include <array>

#include "launcher/input/keys.h"
#include "launcher/settings/config.h"

namespace settings {
namespace {

using S = Section;

// The default is stored in the integer default as 1 or 0, which is how DefaultBool reads it back.
// As in every maker except MakeAction, the action row is -1.
constexpr Key MakeBool(const char* name, Section section, bool value, bool option,
                       Scope scope = Scope::Global) {
    return {name, Type::Bool, section, scope, Rule::Any, value ? 1 : 0, "", 0, 0, {}, {},
            nullptr, -1, option};
}

// Only Rule::Range makes Shown clamp a stored value into min..max.
constexpr Key MakeRange(const char* name, Section section, int value, int min, int max,
                        bool option, Scope scope = Scope::Global) {
    return {name, Type::Int, section, scope, Rule::Range, value, "", min, max, {}, {},
            nullptr, -1, option};
}

// A value outside values is shown as the default when the default is in the list, else as the
// list's first entry.
constexpr Key MakeIntList(const char* name, Section section, int value,
                          std::span<const int> values, bool option) {
    return {name, Type::Int, section, Scope::Global, Rule::List, value, "", 0, 0, values, {},
            nullptr, -1, option};
}

// Text keys leave the integer default and bounds at 0. Their allowed strings go in the string-list
// slot and the integer list stays empty, so Shown passes their integers through unchanged.
constexpr Key MakeText(const char* name, Section section, const char* value, Rule rule,
                       std::span<const char* const> values = {}, Scope scope = Scope::Global) {
    return {name, Type::Str, section, scope, rule, 0, value, 0, 0, {}, values, nullptr, -1,
            false};
}

// Every binding is a per-profile Keys entry in the Player section. row is the index that
// DefaultKeys hands to keys::Defaults, and the table numbers rows 0 to 23 in listing order.
constexpr Key MakeAction(const char* name, int row) {
    return {name, Type::Keys, S::Player, Scope::Profile, Rule::Any, 0, "", 0, 0, {}, {},
            nullptr, row, false};
}

constexpr const char* kDisplayModes[] = {"fullscreen", "borderless", "windowed"};
constexpr const char* kAspects[] = {"auto", "4:3", "16:10", "16:9", "21:9", "32:9"};
constexpr const char* kLanguages[] = {"english", "french",  "german",
                                      "spanish", "italian", "japanese"};
constexpr const char* kSpeakers[] = {"auto", "stereo", "5.1"};
// The launcher writes "" for "automatic" or "system default"; any other stored text, "auto"
// and "default" written by older versions among them, is shown as an extra choice.
constexpr const char* kAutomatic[] = {""};
constexpr int kFrameRates[] = {30, 60, 120, 180, 240};
constexpr int kAnisotropy[] = {0, 2, 4, 8, 16};
constexpr int kMsaa[] = {1, 2, 4, 8};

// legacy is a top-level key read as the fallback when the new key is missing. For bat_10x_damage,
// an old "overpowered_pan = true" still reads as true until bat_10x_damage itself is stored.
constexpr Key MakeLegacyBool(const char* name, Section section, const char* legacy, bool option) {
    Key key = MakeBool(name, section, false, option);
    key.legacy = legacy;
    return key;
}

constexpr Key MakeOptionRange(const char* name, Section section, int value, int min, int max) {
    return MakeRange(name, section, value, min, max, true);
}

constexpr Key MakeSize(const char* name) {
    // 0 means the desktop's size; any stored pair stays selectable, so nothing is clamped.
    return {name, Type::Int, S::Graphics, Scope::Global, Rule::Any, 0, "", 0, 0, {}, {},
            nullptr, -1, false};
}

// Rule::LowBits keeps only the bits of max, so any stored number maps into 0..0xFFFFF. For
// example, 0x123456 reads as 0x23456.
constexpr Key MakeRoomKey() {
    return {"system_link_key", Type::Int, S::Controls, Scope::Global, Rule::LowBits, 0, "", 0,
            0xFFFFF, {}, {}, nullptr, -1, false};
}

// The element type and count come from the initializer. Table returns exactly this array, and Find
// searches it in this order.
constexpr std::array kTable = {
    // Graphics
    MakeText("display_mode", S::Graphics, "borderless", Rule::List, kDisplayModes),
    MakeSize("width"),
    MakeSize("height"),
    MakeText("aspect", S::Graphics, "auto", Rule::List, kAspects),
    MakeText("gpu", S::Graphics, "", Rule::List, kAutomatic),
    MakeRange("render_percent", S::Graphics, 100, 25, 400, false),
    MakeIntList("frame_rate", S::Graphics, 60, kFrameRates, true),
    MakeBool("console_timing", S::Graphics, false, true),
    MakeBool("vsync", S::Graphics, true, false),
    MakeIntList("anisotropic_filtering", S::Graphics, 0, kAnisotropy, false),
    MakeIntList("msaa", S::Graphics, 1, kMsaa, false),
    MakeBool("vignette", S::Graphics, true, true),
    MakeBool("smaa", S::Graphics, false, false),
    MakeRange("film_grain", S::Graphics, 0, 0, 100, false),
    MakeRange("chromatic_aberration", S::Graphics, 0, 0, 100, false),
    MakeRange("ambient_occlusion", S::Graphics, 0, 0, 100, false),
    MakeRange("ambient_occlusion_radius", S::Graphics, 30, 5, 200, false),
    MakeBool("fps_overlay", S::Graphics, false, true),
    MakeBool("fps_in_title", S::Graphics, true, true),
    MakeBool("shader_warmup", S::Graphics, true, false),
    // Enhancements
    MakeBool("per_pixel_lighting", S::Enhancements, true, true),
    MakeBool("fur_shading", S::Enhancements, false, true),
    MakeBool("fur_distant", S::Enhancements, true, true),
    MakeBool("character_max_lod", S::Enhancements, true, true),
    MakeBool("grass_wind", S::Enhancements, true, true),
    MakeBool("grass_max_lod", S::Enhancements, true, true),
    MakeBool("grass_fade", S::Enhancements, false, true),
    MakeBool("dynamic_water", S::Enhancements, false, true),
    MakeBool("floor_depth", S::Enhancements, true, true),
    MakeBool("skippable_cutscenes", S::Enhancements, false, true),
    MakeBool("rope_physics", S::Enhancements, true, true),
    MakeLegacyBool("bat_10x_damage", S::Enhancements, "overpowered_pan", true),
    MakeBool("povcam_toggle", S::Enhancements, false, true),
    MakeOptionRange("povcam_look_speed", S::Enhancements, 120, 50, 200),
    // Audio
    MakeText("language", S::Audio, "english", Rule::List, kLanguages),
    MakeRange("volume", S::Audio, 100, 0, 100, false),
    MakeOptionRange("cutscene_volume", S::Audio, 0, 0, 12),
    MakeText("audio_device", S::Audio, "", Rule::List, kAutomatic),
    MakeText("speakers", S::Audio, "auto", Rule::List, kSpeakers),
    MakeBool("mute_in_background", S::Audio, false, false),
    // Controls and multiplayer
    MakeBool("auto_controllers", S::Controls, true, false),
    MakeRange("system_link_port", S::Controls, 3074, 1, 65535, false),
    MakeText("join_ip", S::Controls, "", Rule::Any),
    MakeRoomKey(),
    // Per player, shared by both profiles
    MakeText("keyboard", S::Player, "all", Rule::AllOrNone, {}, Scope::Player),
    MakeText("mouse", S::Player, "all", Rule::AllOrNone, {}, Scope::Player),
    MakeText("controller", S::Player, "", Rule::List, kAutomatic, Scope::Player),
    MakeBool("invert_aim", S::Player, false, false, Scope::Player),
    MakeBool("vibration", S::Player, true, false, Scope::Player),
    MakeRange("vibration_percent", S::Player, 100, 0, 100, false, Scope::Player),
    // Per profile
    MakeBool("mouse_look", S::Player, true, false, Scope::Profile),
    MakeRange("mouse_sensitivity", S::Player, 100, 10, 500, false, Scope::Profile),
    MakeRange("mouse_sensitivity_y", S::Player, 100, 10, 500, false, Scope::Profile),
    MakeBool("mouse_invert_y", S::Player, false, false, Scope::Profile),
    MakeAction("keys.move_up", 0),
    MakeAction("keys.move_down", 1),
    MakeAction("keys.move_left", 2),
    MakeAction("keys.move_right", 3),
    MakeAction("keys.camera_up", 4),
    MakeAction("keys.camera_down", 5),
    MakeAction("keys.camera_left", 6),
    MakeAction("keys.camera_right", 7),
    MakeAction("keys.dpad_up", 8),
    MakeAction("keys.dpad_down", 9),
    MakeAction("keys.dpad_left", 10),
    MakeAction("keys.dpad_right", 11),
    MakeAction("keys.a", 12),
    MakeAction("keys.b", 13),
    MakeAction("keys.x", 14),
    MakeAction("keys.y", 15),
    MakeAction("keys.lb", 16),
    MakeAction("keys.rb", 17),
    MakeAction("keys.lt", 18),
    MakeAction("keys.rt", 19),
    MakeAction("keys.start", 20),
    MakeAction("keys.back", 21),
    MakeAction("keys.ls", 22),
    MakeAction("keys.rs", 23),
};

QString Name(const Key& key) {
    return QString::fromUtf8(key.name);
}

}  // namespace

std::span<const Key> Table() {
    return kTable;
}

// This is a linear search by exact name. Profile bindings carry their "keys." prefix in the name,
// so "keys.a" matches and "a" does not. Returns null when no entry matches.
const Key* Find(std::string_view name) {
    for (const Key& key : kTable) {
        if (name == key.name) return &key;
    }
    return nullptr;
}

QString PlayerTable(int player) {
    return QStringLiteral("player%1").arg(player);
}

QString ProfileTable(int player, bool multiplayer) {
    return multiplayer ? PlayerTable(player) + QStringLiteral(".multiplayer")
                       : PlayerTable(player);
}

// For player 2 in multiplayer, "keys.a" gives "player2.multiplayer.keys.a", "vibration" gives
// "player2.vibration", and "volume" stays "volume".
QString WritePath(const Key& key, int player, bool multiplayer) {
    switch (key.scope) {
    case Scope::Global:
        return Name(key);
    case Scope::Player:
        return PlayerTable(player) + QLatin1Char('.') + Name(key);
    case Scope::Profile:
        return ProfileTable(player, multiplayer) + QLatin1Char('.') + Name(key);
    }
    // This line is reached only by a scope value that none of the cases above names.
    return Name(key);
}

// A multiplayer profile with no value of its own reads the single-player profile's value. For
// example, player 1's mouse_look comes from "player1.mouse_look" until
// "player1.multiplayer.mouse_look" exists. Global and player keys always read their own path.
QString ReadPath(const Config& config, const Key& key, int player, bool multiplayer) {
    const QString own = WritePath(key, player, multiplayer);
    if (key.scope != Scope::Profile || !multiplayer || config.Has(own)) return own;
    return WritePath(key, player, false);
}

bool DefaultBool(const Key& key) {
    return key.int_default != 0;
}

int DefaultInt(const Key& key) {
    return key.int_default;
}

// With this rule, keyboard and mouse default to "all" for player 1 and to empty for players 2 and
// up.
QString DefaultStr(const Key& key, int player) {
    // Only the first player plays with the keyboard and mouse unless told otherwise.
    if (key.rule == Rule::AllOrNone && player != 1) return QString();
    return QString::fromUtf8(key.text_default);
}

QStringList DefaultKeys(const Key& key) {
    return keys::Defaults(key.action);
}

// Clamps, masks or snaps to the allowed list; Any and AllOrNone pass the value through.
int Shown(const Key& key, int value) {
    switch (key.rule) {
    case Rule::Range:
        return std::clamp(value, key.min, key.max);
    case Rule::LowBits:
        return value & key.max;
    case Rule::List:
        // An empty integer list accepts any value. With kFrameRates, a stored 60 stays 60 and a
        // stored 75 shows as the default 60. With kAnisotropy, a stored 3 shows as the default 0.
        if (key.ints.empty() || std::ranges::find(key.ints, value) != key.ints.end()) {
            return value;
        }
        if (std::ranges::find(key.ints, key.int_default) != key.ints.end()) {
            return key.int_default;
        }
        return key.ints.front();
    case Rule::Any:
    case Rule::AllOrNone:
        return value;
    }
    return value;
}

bool ReadBool(const Config& config, const Key& key, int player, bool multiplayer) {
    bool fallback = DefaultBool(key);
    // The legacy key can only replace the built-in default, so a value stored under the current
    // path always wins.
    if (key.legacy) fallback = config.Bool(QString::fromUtf8(key.legacy), fallback);
    return config.Bool(ReadPath(config, key, player, multiplayer), fallback);
}

// Config::Int already returns the default for a missing or unreadable value, and Shown then fits
// even a stored value to the key's rule.
int ReadInt(const Config& config, const Key& key, int player, bool multiplayer) {
    return Shown(key, config.Int(ReadPath(config, key, player, multiplayer), DefaultInt(key)));
}

QString ReadStr(const Config& config, const Key& key, int player, bool multiplayer) {
    const QString value =
        config.Str(ReadPath(config, key, player, multiplayer), DefaultStr(key, player));
    // Any non-empty text, whatever it says, reads as "all", so only an empty string turns a device
    // off.
    if (key.rule == Rule::AllOrNone && !value.isEmpty()) return QStringLiteral("all");
    return value;
}

QStringList ReadKeys(const Config& config, const Key& key, int player, bool multiplayer) {
    bool exists = false;
    // The stored list is used only when Keys reports that the path exists; otherwise the row's
    // default bindings are returned.
    QStringList names = config.Keys(ReadPath(config, key, player, multiplayer), &exists);
    return exists ? names : DefaultKeys(key);
}

}  // namespace settings
