#include "runtime/shell/title/gamedata.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto/crypto.h"
#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/utf8.h"
#include "runtime/system/boot/disc.h"
#include "title/guest_code.h"

namespace app {
namespace fs = std::filesystem;

namespace gamedata {

namespace {

// The first name on the way from link that does not exist: each link of a chain is followed to
// the name it gives (a relative one from its link's folder). After as many hops as the system
// follows (a loop), the last name read.
fs::path MissingEnd(const fs::path& link) {
  fs::path at = link;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    fs::path next = fs::read_symlink(at, error);
    if (error) return at;
    if (next.is_relative()) next = at.parent_path() / next;
    next = next.lexically_normal();
    if (!fs::is_symlink(fs::symlink_status(next, error)) || error) return next;
    at = next;
  }
  return at;
}

}  // namespace

AssetsSearch SearchAssets(const fs::path& start) {
  AssetsSearch search;
  fs::path folder = start;
  for (int examined = 0; examined < 6; ++examined) {
    const fs::path candidate = folder / "assets";
    struct stat reached {}, there {};
    if (::stat(candidate.c_str(), &reached) == 0) {
      if (S_ISDIR(reached.st_mode)) {
        search.folder = candidate;
        return search;
      }
    } else if (const int code = errno;
               ::lstat(candidate.c_str(), &there) == 0 && S_ISLNK(there.st_mode)) {
      search.link = candidate;
      search.target = MissingEnd(candidate);
      search.code = code;
      return search;
    }
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) break;
    folder = parent;
  }
  return search;
}

fs::path FindAssets(const fs::path& start) { return SearchAssets(start).folder; }

std::string Unreachable(const AssetsSearch& search) {
  if (search.link.empty()) return {};
  std::string text = "The game's files are not reachable: " + search.link.string() +
                     " leads to " + search.target.string();
  if (search.code == ENOENT || search.code == ENOTDIR) return text + ", which does not exist.";
  return text + " (" + std::strerror(search.code) + ").";
}

namespace {

// default.xbe in any letter case (ASCII letters only, as the launcher folds them).
bool IsImageName(const std::string& name) {
  static constexpr char kName[] = "default.xbe";
  if (name.size() != sizeof kName - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

fs::path LooseImage(const fs::path& folder) {
  fs::path first;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code status;
    if (IsImageName(name) && fs::is_regular_file(it->path(), status) &&
        (first.empty() || name < first.filename().string()))
      first = it->path();
  }
  return first;
}

std::vector<fs::path> DiscImages(const fs::path& folder) {
  std::vector<fs::path> images;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string extension = it->path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::error_code status;
    if (extension == ".iso" && fs::is_regular_file(it->path(), status))
      images.push_back(it->path());
  }
  std::sort(images.begin(), images.end());
  return images;
}

std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
  alignas(8) uint8_t context[crypto::kShaContextSize];
  uint8_t digest[crypto::kShaDigestSize];
  crypto::ShaInit(context);
  crypto::ShaUpdate(context, bytes.data(), static_cast<uint32_t>(bytes.size()));
  crypto::ShaFinal(context, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool Supported(const std::string& digest, const char* primary, const char* const* also) {
  if (primary != nullptr && digest == primary) return true;
  for (; also != nullptr && *also != nullptr; ++also)
    if (digest == *also) return true;
  return false;
}

}  // namespace gamedata

namespace {

// Reads a loose default.xbe whole. A file that cannot be opened, or is not a regular file
// (a FIFO would block start-up for good), is passed over silently; one that is empty, too
// large or cannot be read to its end is passed over with a log line. The file is
// close-on-exec, so a program started meanwhile (a relaunch) does not inherit it.
bool ReadLooseImage(const fs::path& path, std::vector<uint8_t>& bytes) {
  const int fd = kernel::OpenRegularFile(path);
  if (fd < 0) return false;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fdopen(fd, "rb"), &std::fclose);
  if (!in) {
    close(fd);
    return false;
  }
  const off_t size = fseeko(in.get(), 0, SEEK_END) == 0 ? ftello(in.get()) : -1;
  if (size <= 0 || static_cast<uint64_t>(size) > gamedata::kMaxImageBytes) {
    logx::Write(2, "game: %s passed over (%lld bytes)", path.c_str(),
                static_cast<long long>(size));
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  if (fseeko(in.get(), 0, SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) {
    logx::Write(2, "game: %s could not be read", path.c_str());
    return false;
  }
  return true;
}

// default.xbe from a disc image, under the same limits as a loose one.
bool ReadDiscImage(const kernel::Disc& disc, const fs::path& image, std::vector<uint8_t>& bytes) {
  // A folder of that name beside the file is passed over, as the launcher's check does.
  const kernel::Disc::Entry* entry = disc.FindRootFile("default.xbe");
  if (entry == nullptr) {
    logx::Write(2, "game: %s has no %s", image.c_str(), "default.xbe");
    return false;
  }
  if (entry->size == 0 || entry->size > gamedata::kMaxImageBytes) {
    logx::Write(2, "game: %s: %s passed over (%u bytes)", image.c_str(), "default.xbe",
                entry->size);
    return false;
  }
  if (!disc.Load(*entry, bytes)) {
    logx::Write(2, "game: %s: %s could not be read", image.c_str(), "default.xbe");
    return false;
  }
  return true;
}

// A release that is not supported, kept in case nothing better turns up.
struct Kept {
  bool present = false;
  fs::path place;
  std::vector<uint8_t> image;
  std::unique_ptr<kernel::Disc> disc;
};

class Search {
 public:
  Search(fs::path assets, GameData& out) : assets_(std::move(assets)), out_(out) {}

  // True when the candidate was accepted (then out_ is filled and its disc mounted).
  bool Check(const fs::path& place, std::vector<uint8_t> bytes,
             std::unique_ptr<kernel::Disc> disc) {
    const std::string digest = gamedata::Sha1Hex(bytes);
    const bool supported = gamedata::Supported(digest, kImageSha1, kImageAlsoSha1);
    logx::Write(4, "Game: %s in %s, sha1 %s%s", "default.xbe", place.c_str(), digest.c_str(),
                supported ? "" : ", another release");
    if (supported) {
      out_.dir = assets_.string();
      out_.image = std::move(bytes);
      kernel::MountDisc(std::move(disc));
      return true;
    }
    if (!kept_.present) {
      kept_.present = true;
      kept_.place = place;
      kept_.image = std::move(bytes);
      kept_.disc = std::move(disc);
    }
    return false;
  }

  // Nothing supported was found: offer the kept release, or say what is missing.
  bool Finish() {
    if (!kept_.present) {
      Alert(kGame.missing_game, false);
      return false;
    }
    const std::wstring question =
        Widen(kept_.place.filename().string()) +
        L" is a different release of the game than this build was made from, and will most "
        L"likely crash.\n\nStart it anyway?";
    if (!Alert(question, true)) return false;
    out_.dir = assets_.string();
    out_.image = std::move(kept_.image);
    kernel::MountDisc(std::move(kept_.disc));
    return true;
  }

 private:
  fs::path assets_;
  GameData& out_;
  Kept kept_;
};

}  // namespace

bool FindGame(GameData& out) {
  const gamedata::AssetsSearch found = gamedata::SearchAssets(ExeDir());
  // The game's files are behind a link that leads nowhere: said as it is, rather than taking a
  // folder higher up or asking for files the user has.
  if (const std::string unreachable = gamedata::Unreachable(found); !unreachable.empty()) {
    logx::Write(3, "game: %s", unreachable.c_str());
    Alert(Widen(unreachable), false);
    return false;
  }
  const fs::path& assets = found.folder;
  Search search(assets, out);
  if (!assets.empty()) {
    std::vector<uint8_t> bytes;
    const fs::path loose = gamedata::LooseImage(assets);
    if (!loose.empty() && ReadLooseImage(loose, bytes) &&
        search.Check(assets, std::move(bytes), nullptr))
      return true;
    for (const fs::path& image : gamedata::DiscImages(assets)) {
      auto disc = std::make_unique<kernel::Disc>();
      std::string error;
      if (!disc->Open(image, error)) {
        logx::Write(2, "game: %s: %s", image.c_str(), error.c_str());
        continue;
      }
      std::vector<uint8_t> image_bytes;
      if (!ReadDiscImage(*disc, image, image_bytes)) continue;
      if (search.Check(image, std::move(image_bytes), std::move(disc))) return true;
    }
  }
  return search.Finish();
}

}  // namespace app
