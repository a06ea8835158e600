// Finding the game's files: the assets folder beside the game program (or up to five folders
// above it), holding default.xbe with the game's folders or one or more disc images; the
// SHA-1 of default.xbe decides whether the release is the one this build was made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace app {

// The game's files as found.
struct GameData {
  std::string dir;             // the assets folder
  std::vector<uint8_t> image;  // the whole default.xbe
};

// Finds and checks the game's files; mounts the disc image when the game comes from one.
// False when none were found or the user refused another release (a message was shown).
bool FindGame(GameData& out);

namespace gamedata {

// default.xbe larger than this is passed over: no release comes near it, and a damaged disc
// could otherwise make us set gigabytes aside.
constexpr uint64_t kMaxImageBytes = 64ull << 20;

// Where the search for the "assets" folder ended.
struct AssetsSearch {
  std::filesystem::path folder;  // the folder found; empty when none or unreachable
  std::filesystem::path link;    // an "assets" link that leads nowhere, which ended the search
  std::filesystem::path target;  // the name it leads to that does not exist or cannot be reached
  int code = 0;                  // errno of following the link
};

// The "assets" folder in start or in one of the five folders above it. An "assets" link that
// leads nowhere (a disc that is not plugged in) ends the search: the game's files are there but
// unreachable, and a folder further up would be another one.
AssetsSearch SearchAssets(const std::filesystem::path& start);

// SearchAssets(start).folder.
std::filesystem::path FindAssets(const std::filesystem::path& start);

// "The game's files are not reachable: <link> leads to <target>, which does not exist." (or the
// system's reason when the name exists but cannot be reached); empty when the search did not end
// at a link.
std::string Unreachable(const AssetsSearch& search);

// The loose default.xbe of a folder: the regular file (links followed) whose name is
// default.xbe in any letter case; of several, the first in byte order of their names, the
// one the launcher checks too. Empty when there is none.
std::filesystem::path LooseImage(const std::filesystem::path& folder);

// The .iso images (extension in any letter case, regular files after following links) of a
// folder, in path order.
std::vector<std::filesystem::path> DiscImages(const std::filesystem::path& folder);

// SHA-1 as 40 lower-case hexadecimal digits.
std::string Sha1Hex(const std::vector<uint8_t>& bytes);

// Whether a digest is the primary one or one of the null-terminated list.
bool Supported(const std::string& digest, const char* primary, const char* const* also);

}  // namespace gamedata
}  // namespace app
