#pragma once

#include <span>
#include <string_view>

#include <QString>
#include <QStringList>

class Config;

// The complete key table of settings.toml with the launcher's defaults, and readers that apply
// those defaults together with the two fallbacks of the file: a player's multiplayer profile
// reads its single-player profile where it has no value of its own, and "bat_10x_damage"
// defaults to the older "overpowered_pan" (read, never written).
namespace settings {

enum class Type { Bool, Int, Str, Keys };

// The settings tab a key belongs to.
enum class Section { Graphics, Enhancements, Audio, Controls, Player };

// Where a key lives: at the top level; in a player's table "playerN"; or in the profile table
// the Controls tab shows ("playerN", or "playerN.multiplayer" for multiplayer matches).
enum class Scope { Global, Player, Profile };

// How the launcher treats a stored value when it shows and saves it back.
enum class Rule {
    Any,       // kept as stored
    Range,     // integer clamped to min..max
    List,      // integer: an unlisted value becomes the default; text: an unlisted value is
               // kept as an extra choice and written back unchanged
    LowBits,   // integer reduced to the bits of max
    AllOrNone  // text: empty, or any other text read as "all"
};

struct Key {
    const char* name;  // Global: the key; Player and Profile: the path below that table
    Type type;
    Section section;
    Scope scope;
    Rule rule;
    int int_default;          // Int, and Bool as 0 or 1
    const char* text_default; // Str (for the keyboard and mouse keys: player 1's default)
    int min, max;             // Range and LowBits
    std::span<const int> ints;           // listed integer choices
    std::span<const char* const> texts;  // listed text choices
    const char* legacy;       // an older key read as the default when this one is missing
    int action;               // Keys: the row in keys::kActionList; else -1
    bool option_table;        // also read by the game program's option table
};

// Every key, in the order of the settings tabs.
std::span<const Key> Table();
// The row whose name is name, or null.
const Key* Find(std::string_view name);

// "player%1" for player 1 to 4.
QString PlayerTable(int player);
// The profile table the Controls tab shows: the player's table, or its ".multiplayer" table.
QString ProfileTable(int player, bool multiplayer);
// The path a key is written to.
QString WritePath(const Key& key, int player = 1, bool multiplayer = false);
// The path a key is read from: WritePath, except that the multiplayer profile reads the
// single-player profile's key while it has none of its own (whatever the stored type).
QString ReadPath(const Config& config, const Key& key, int player = 1, bool multiplayer = false);

// The launcher's defaults with an empty document.
bool DefaultBool(const Key& key);
int DefaultInt(const Key& key);
QString DefaultStr(const Key& key, int player = 1);
QStringList DefaultKeys(const Key& key);

// A stored integer as the launcher shows it (clamped, reduced or replaced by the rule).
int Shown(const Key& key, int value);

// Values as the launcher shows them: read from ReadPath, with the row's default (or its
// legacy key) when missing or of another type, and the row's rule applied.
bool ReadBool(const Config& config, const Key& key, int player = 1, bool multiplayer = false);
int ReadInt(const Config& config, const Key& key, int player = 1, bool multiplayer = false);
QString ReadStr(const Config& config, const Key& key, int player = 1, bool multiplayer = false);
// A key list: the profile's own if present (even "none"), else in the multiplayer profile the
// single-player profile's if present, else the action's default binding.
QStringList ReadKeys(const Config& config, const Key& key, int player = 1,
                     bool multiplayer = false);

}  // namespace settings
