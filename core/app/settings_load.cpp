// Reading settings.toml into the settings record and the option targets. Values are read with
// the launcher's coercions (an integer counts as a boolean, a whole floating-point number as an
// integer) and clamped to the ranges the launcher's controls allow.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/settings.h"
#include "core/app/settings_state.h"
#include "core/app/toml.h"
#include "core/logx/logx.h"

namespace app {
namespace {

using Table = toml::table;

// The whole file, read close-on-exec (a relaunch re-executes the program); false when it
// cannot be opened or read.
bool ReadText(const std::filesystem::path& path, std::string& text) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rbe"),
                                                             &std::fclose);
    if (!in) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
    return !std::ferror(in.get());
}

const toml::node* At(const Table& root, std::string_view path) {
    const toml::node* node = &root;
    size_t start = 0;
    while (node) {
        const size_t dot = path.find('.', start);
        const std::string_view key =
            path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const Table* table = node->as_table();
        if (!table) return nullptr;
        node = table->get(key);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return node;
}

std::optional<int> IntOf(const toml::node* node) {
    if (!node) return std::nullopt;
    if (auto v = node->value_exact<int64_t>()) return int(uint32_t(uint64_t(*v)));
    if (auto v = node->value_exact<double>()) {
        const double d = *v;
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return int(uint32_t(uint64_t(int64_t(d))));
    }
    if (auto v = node->value_exact<bool>()) return *v ? 1 : 0;
    return std::nullopt;
}

std::optional<bool> BoolOf(const toml::node* node) {
    if (!node) return std::nullopt;
    if (auto v = node->value_exact<bool>()) return *v;
    if (auto v = node->value_exact<int64_t>()) return *v != 0;
    return std::nullopt;
}

std::optional<std::string> StrOf(const toml::node* node) {
    if (!node) return std::nullopt;
    if (auto v = node->value_exact<std::string>()) return *v;
    return std::nullopt;
}

// A key binding: "none" (any case) no key, a string one key, an array its strings in order.
std::optional<KeyList> KeysOf(const toml::node* node) {
    if (!node) return std::nullopt;
    KeyList keys;
    if (const toml::array* array = node->as_array()) {
        for (const toml::node& element : *array)
            if (auto s = element.value_exact<std::string>()) keys.push_back(*s);
        return keys;
    }
    if (auto s = node->value_exact<std::string>()) {
        std::string lower = *s;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "none") keys.push_back(*s);
        return keys;
    }
    return keys;  // another type: no key
}

struct Reader {
    const Table& root;

    bool Bool(std::string_view key, bool fallback) const {
        return BoolOf(At(root, key)).value_or(fallback);
    }
    int Int(std::string_view key, int fallback) const {
        return IntOf(At(root, key)).value_or(fallback);
    }
    uint32_t Clamped(std::string_view key, int fallback, int low, int high) const {
        return uint32_t(std::clamp(Int(key, fallback), low, high));
    }
    uint32_t Listed(std::string_view key, int fallback, std::initializer_list<int> allowed) const {
        const int v = Int(key, fallback);
        return uint32_t(std::find(allowed.begin(), allowed.end(), v) != allowed.end() ? v : fallback);
    }
    std::string Str(std::string_view key, const std::string& fallback) const {
        return StrOf(At(root, key)).value_or(fallback);
    }
    std::string Choice(std::string_view key, const std::string& fallback,
                       std::initializer_list<const char*> allowed) const {
        const std::string v = Str(key, fallback);
        for (const char* a : allowed)
            if (v == a) return v;
        return fallback;
    }
    // "", "auto" and "default" all mean the automatic choice, kept as "".
    std::string Device(std::string_view key) const {
        std::string v = Str(key, "");
        if (v == "auto" || v == "default") v.clear();
        return v;
    }
};

std::string Trimmed(std::string s) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t first = 0;
    while (first < s.size() && blank(s[first])) ++first;
    return s.substr(first);
}

void ReadProfile(const Reader& r, const std::string& table, const Profile* fallback, Profile& out) {
    const Profile defaults;
    const Profile& base = fallback ? *fallback : defaults;
    out.mouse_look = r.Bool(table + ".mouse_look", base.mouse_look);
    out.mouse_sensitivity = r.Clamped(table + ".mouse_sensitivity", int(base.mouse_sensitivity), 10, 500);
    out.mouse_sensitivity_y =
        r.Clamped(table + ".mouse_sensitivity_y", int(base.mouse_sensitivity_y), 10, 500);
    out.mouse_invert_y = r.Bool(table + ".mouse_invert_y", base.mouse_invert_y);
    out.keys = base.keys;
    if (const Table* keys = At(r.root, table + ".keys") ? At(r.root, table + ".keys")->as_table() : nullptr)
        for (const auto& [action, node] : *keys)
            if (auto list = KeysOf(&node)) out.keys[std::string(action.str())] = *list;
}

Settings ReadRecord(const Table& root) {
    const Reader r{root};
    Settings s;
    const std::string mode = r.Str("display_mode", "borderless");
    s.display_mode = mode == "fullscreen" ? 0 : mode == "windowed" ? 2 : 1;
    s.width = r.Clamped("width", 0, 0, 16384);
    s.height = r.Clamped("height", 0, 0, 16384);
    s.aspect = r.Choice("aspect", "auto", {"auto", "4:3", "16:10", "16:9", "21:9", "32:9"});
    s.frame_rate = r.Listed("frame_rate", 60, {30, 60, 120, 180, 240});
    s.console_timing = r.Bool("console_timing", false);
    // With the original timing the game runs at 30 and the renderer generates the pictures
    // between, up to 120 shown per second.
    s.frame_rate_cap = s.console_timing ? 30 : s.frame_rate;
    s.pictures_per_frame =
        s.console_timing ? std::clamp<uint32_t>(std::min<uint32_t>(s.frame_rate, 120) / 30, 1, 4) : 1;
    s.fps_overlay = r.Bool("fps_overlay", false);
    s.fps_in_title = r.Bool("fps_in_title", true);

    s.render_percent = r.Clamped("render_percent", 100, 25, 400);
    s.vsync = r.Bool("vsync", true) ? 1 : 0;
    s.samples = r.Listed("msaa", 1, {1, 2, 4, 8});
    s.adapter = r.Device("gpu");
    s.anisotropy = r.Listed("anisotropic_filtering", 0, {0, 2, 4, 8, 16});
    s.shader_warmup = r.Bool("shader_warmup", true);
    s.smaa = r.Bool("smaa", false);
    s.film_grain = r.Clamped("film_grain", 0, 0, 100);
    s.chromatic_aberration = r.Clamped("chromatic_aberration", 0, 0, 100);
    s.ambient_occlusion = r.Clamped("ambient_occlusion", 0, 0, 100);
    s.ambient_occlusion_radius = r.Clamped("ambient_occlusion_radius", 30, 5, 200);
    s.vignette = r.Bool("vignette", true);

    s.language = r.Choice("language", "english",
                          {"english", "french", "german", "spanish", "italian", "japanese"});
    s.volume = r.Clamped("volume", 100, 0, 100);
    s.cutscene_volume = r.Clamped("cutscene_volume", 0, 0, 12);
    s.audio_device = r.Device("audio_device");
    s.speakers = r.Choice("speakers", "auto", {"auto", "stereo", "5.1"});
    s.mute_in_background = r.Bool("mute_in_background", false);

    s.system_link_port = r.Clamped("system_link_port", 3074, 1, 65535);
    s.system_link_key = uint32_t(r.Int("system_link_key", 0)) & 0xFFFFF;
    s.join_ip = Trimmed(r.Str("join_ip", ""));

    s.auto_controllers = r.Bool("auto_controllers", true);
    for (int n = 0; n < 4; ++n) {
        Player& p = s.players[size_t(n)];
        const std::string b = "player" + std::to_string(n + 1);
        const std::string all = n == 0 ? "all" : "";
        p.keyboard = !r.Str(b + ".keyboard", all).empty();
        p.mouse = !r.Str(b + ".mouse", all).empty();
        p.controller = r.Device(b + ".controller");
        p.invert_aim = r.Bool(b + ".invert_aim", false);
        p.vibration = r.Bool(b + ".vibration", true);
        p.vibration_percent = r.Clamped(b + ".vibration_percent", 100, 0, 100);
        ReadProfile(r, b, nullptr, p.single);
        ReadProfile(r, b + ".multiplayer", &p.single, p.multiplayer);
    }
    return s;
}

// Ranges of the option keys whose launcher control limits them.
void ClampOption(std::string_view key, int& value) {
    if (key == "frame_rate") {
        if (value != 30 && value != 60 && value != 120 && value != 180 && value != 240) value = 60;
    } else if (key == "cutscene_volume") {
        value = std::clamp(value, 0, 12);
    } else if (key == "povcam_look_speed") {
        value = std::clamp(value, 50, 200);
    }
}

void FillOptions(const Table& root, const std::vector<OptionTarget>& options) {
    for (const OptionTarget& row : options) {
        if (!row.key) continue;
        const toml::node* node = At(root, row.key);
        if (row.flag) {
            std::optional<bool> v = BoolOf(node);
            // The damage switch had an older name; it decides only while the new key is unusable.
            if (!v && std::strcmp(row.key, "bat_10x_damage") == 0)
                v = BoolOf(At(root, "overpowered_pan"));
            if (v) *row.flag = *v;
        } else if (row.value) {
            if (std::optional<int> v = IntOf(node)) {
                int value = *v;
                ClampOption(row.key, value);
                *row.value = value;
            }
        }
    }
}

}  // namespace

bool Load(const LoadRequest& request) {
    const std::filesystem::path path = SettingsPath(request.settings_file);
    Table root;
    bool ok = true;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::string text;
        std::string failure;
        if (!ReadText(path, text)) {
            failure = "File could not be opened for reading";  // as toml::parse_file says it
        } else {
            try {
                root = toml::parse(text, path.string());
            } catch (const toml::parse_error& e) {
                failure = e.description();
            }
        }
        if (failure.empty()) {
            logx::Write(1, "settings: %s", path.c_str());
        } else {
            logx::Write(3, "settings: %s could not be read (%s), the defaults are used",
                        path.c_str(), failure.c_str());
            root = Table{};
            ok = false;
        }
    } else {
        logx::Write(1, "settings: %s not found, the defaults are used", path.c_str());
    }
    SetRecord(ReadRecord(root));
    FillOptions(root, request.options);
    if (request.load_settings) request.load_settings(&root);
    return ok;
}

}  // namespace app
