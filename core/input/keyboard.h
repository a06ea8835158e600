// Keyboard and mouse play: each player's key bindings of the 24 controller actions (from the
// settings) turned into pad input for that player's port.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "core/input/input.h"

namespace keyboard {

// One controller action with its default binding ("" for none).
struct Action {
    std::string_view id;
    std::string_view key;
    std::string_view alternative;
};
constexpr int kActions = 24;
extern const std::array<Action, kActions> kActionList;

// The title's settings hooks: Load rebuilds the bindings from the settings record after the
// settings file was read (document: the parsed toml::table); Save writes every player's
// single-player bindings into a toml::table.
void Load(const void* document);
void Save(void* document);

// The title's pad hook: adds the held keys and mouse buttons of the port's player to the pad.
void Pad(int port, input::Pad& pad);

// The virtual keys bound to an action for a player (profile 0 single-player, 1 multiplayer).
std::vector<int> BoundKeys(int port, int profile, int action);

// Applies one held action to a pad (the pure part of Pad).
void ApplyAction(int action, input::Pad& pad);

}  // namespace keyboard
