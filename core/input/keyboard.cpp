#include "core/input/keyboard.h"

#include <mutex>
#include <string>

#include "core/app/settings.h"
#include "core/app/toml.h"
#include "core/features/warp.h"
#include "core/input/key_names.h"

namespace keyboard {

const std::array<Action, kActions> kActionList{{
    {"move_up", "W", ""},          {"move_down", "S", ""},       {"move_left", "A", ""},
    {"move_right", "D", ""},       {"camera_up", "Up", ""},      {"camera_down", "Down", ""},
    {"camera_left", "Left", ""},   {"camera_right", "Right", ""}, {"dpad_up", "1", ""},
    {"dpad_down", "3", ""},        {"dpad_left", "4", ""},       {"dpad_right", "2", ""},
    {"a", "Space", ""},            {"b", "E", "Mouse 2"},        {"x", "R", ""},
    {"y", "Tab", ""},              {"lb", "T", ""},              {"rb", "K", ""},
    {"lt", "Q", "Mouse 3"},        {"rt", "Left Ctrl", "Mouse 1"}, {"start", "Enter", ""},
    {"back", "Backspace", ""},     {"ls", "Left Shift", ""},     {"rs", "Left Alt", ""},
}};

namespace {

using Bound = std::array<std::array<std::array<std::vector<int>, kActions>, 2>, input::kPorts>;

std::vector<int> Resolve(const app::KeyList& names) {
    std::vector<int> vks;
    for (const std::string& name : names)
        if (int vk = input::VkOfName(name)) vks.push_back(vk);
    return vks;
}

std::vector<int> Defaults(int action) {
    const Action& a = kActionList[size_t(action)];
    std::vector<int> vks;
    if (int vk = input::VkOfName(a.key)) vks.push_back(vk);
    if (int vk = input::VkOfName(a.alternative)) vks.push_back(vk);
    return vks;
}

Bound Build(const app::Settings& settings) {
    Bound bound;
    for (int port = 0; port < input::kPorts; ++port) {
        const app::Player& player = settings.players[size_t(port)];
        const app::Profile* profiles[2] = {&player.single, &player.multiplayer};
        for (int profile = 0; profile < 2; ++profile) {
            for (int action = 0; action < kActions; ++action) {
                const auto& keys = profiles[profile]->keys;
                auto it = keys.find(std::string(kActionList[size_t(action)].id));
                bound[size_t(port)][size_t(profile)][size_t(action)] =
                    it == keys.end() ? Defaults(action) : Resolve(it->second);
            }
        }
    }
    return bound;
}

struct Table {
    std::mutex lock;
    Bound bound = Build(app::Settings{});
};

Table& T() {
    static Table table;
    return table;
}

bool Mouse(int vk) { return vk >= 1 && vk <= 6; }

}  // namespace

void Load(const void*) {
    Bound bound = Build(app::Get());
    Table& t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    t.bound = std::move(bound);
}

void Save(void* document) {
    auto* root = static_cast<toml::table*>(document);
    if (!root) return;
    const app::Settings& settings = app::Get();
    for (int port = 0; port < input::kPorts; ++port) {
        const std::string player = "player" + std::to_string(port + 1);
        if (!root->contains(player)) root->insert(player, toml::table{});
        toml::table* table = (*root)[player].as_table();
        if (!table) continue;
        if (!table->contains("keys")) table->insert("keys", toml::table{});
        toml::table* keys = (*table)["keys"].as_table();
        if (!keys) continue;
        for (const auto& [action, names] : settings.players[size_t(port)].single.keys) {
            toml::array list;
            for (const std::string& name : names) list.push_back(name);
            keys->insert_or_assign(action, std::move(list));
        }
    }
}

std::vector<int> BoundKeys(int port, int profile, int action) {
    if (port < 0 || port >= input::kPorts || profile < 0 || profile > 1 || action < 0 ||
        action >= kActions)
        return {};
    Table& t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.bound[size_t(port)][size_t(profile)][size_t(action)];
}

void ApplyAction(int action, input::Pad& pad) {
    switch (action) {
        case 0: pad.ly = 32767; break;
        case 1: pad.ly = -32768; break;
        case 2: pad.lx = -32768; break;
        case 3: pad.lx = 32767; break;
        case 4: pad.ry = 32767; break;
        case 5: pad.ry = -32768; break;
        case 6: pad.rx = -32768; break;
        case 7: pad.rx = 32767; break;
        case 8: pad.buttons |= input::kDpadUp; break;
        case 9: pad.buttons |= input::kDpadDown; break;
        case 10: pad.buttons |= input::kDpadLeft; break;
        case 11: pad.buttons |= input::kDpadRight; break;
        case 12: pad.analog[input::kA] = 255; break;
        case 13: pad.analog[input::kB] = 255; break;
        case 14: pad.analog[input::kX] = 255; break;
        case 15: pad.analog[input::kY] = 255; break;
        case 16: pad.analog[input::kWhite] = 255; break;
        case 17: pad.analog[input::kBlack] = 255; break;
        case 18: pad.analog[input::kLeftTrigger] = 255; break;
        case 19: pad.analog[input::kRightTrigger] = 255; break;
        case 20: pad.buttons |= input::kStart; break;
        case 21: pad.buttons |= input::kBack; break;
        case 22: pad.buttons |= input::kLeftThumb; break;
        case 23: pad.buttons |= input::kRightThumb; break;
        default: break;
    }
}

void Pad(int port, input::Pad& pad) {
    if (input::t_presence || port < 0 || port >= input::kPorts) return;
    const app::Player& player = app::Get().players[size_t(port)];
    if (!player.keyboard && !player.mouse) return;
    const int profile = warp::Multiplayer() ? 1 : 0;
    for (int action = 0; action < kActions; ++action) {
        for (int vk : BoundKeys(port, profile, action)) {
            if (Mouse(vk) ? !player.mouse : !player.keyboard) continue;
            if (input::Held(vk)) {
                ApplyAction(action, pad);
                break;
            }
        }
    }
}

}  // namespace keyboard
