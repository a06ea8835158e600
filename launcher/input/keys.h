#pragma once

#include <array>

#include <QStringList>

class QKeyEvent;
class QMouseEvent;

namespace keys {

// One controller action that a player profile binds to keys. All texts are UTF-8.
struct Action {
    const char* id;           // name under a profile's "keys" table in settings.toml
    const char* label;        // shown on the Controls tab
    const char* key;          // default key name
    const char* alternative;  // default second key name, "" for none
};

// The 24 controller actions in the order the Controls tab shows them.
inline constexpr std::array<Action, 24> kActionList{{
    {"move_up", "Move up", "W", ""},
    {"move_down", "Move down", "S", ""},
    {"move_left", "Move left", "A", ""},
    {"move_right", "Move right", "D", ""},
    {"camera_up", "Camera up", "Up", ""},
    {"camera_down", "Camera down", "Down", ""},
    {"camera_left", "Camera left", "Left", ""},
    {"camera_right", "Camera right", "Right", ""},
    {"dpad_up", "D-pad up", "1", ""},
    {"dpad_down", "D-pad down", "3", ""},
    {"dpad_left", "D-pad left", "4", ""},
    {"dpad_right", "D-pad right", "2", ""},
    {"a", "A", "Space", ""},
    {"b", "B", "E", "Mouse 2"},
    {"x", "X", "R", ""},
    {"y", "Y", "Tab", ""},
    {"lb", "LB (white)", "T", ""},
    {"rb", "RB (black)", "K", ""},
    {"lt", "LT", "Q", "Mouse 3"},
    {"rt", "RT", "Left Ctrl", "Mouse 1"},
    {"start", "Start", "Enter", ""},
    {"back", "Back", "Backspace", ""},
    {"ls", "Left stick click", "Left Shift", ""},
    {"rs", "Right stick click", "Left Alt", ""},
}};

// The default binding of action row (0 to 23): its key, then its alternative when it has one.
// Another row gives an empty list.
QStringList Defaults(int row);

// The name of a pressed key, as settings.toml stores it and the game program reads it back;
// empty for a key that has none (Escape, F1, F13 up, Pause, Meta, Num Lock, non-ASCII text...).
// Characters are named by the key giving them on a US keyboard, so Shift+1 is "1".
QString FromKey(const QKeyEvent* event);
// The pressed mouse button's name, "Mouse 1" to "Mouse 5"; empty for any other button.
QString FromMouse(const QMouseEvent* event);

}  // namespace keys
