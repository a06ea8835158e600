// Finding and checking the game's files: the assets folder search, the order of candidates,
// the digest check and the question about another release. Disc images are written by
// tools/make_xiso.py; digests are checked against values from Python's hashlib.
#include "runtime/shell/title/gamedata.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/utf8.h"
#include "runtime/system/boot/disc.h"
#include "tests/tools/make_xiso_fixture.h"
#include "title/guest_code.h"

// The collaborators of FindGame, as this test sets them.
const char kImageSha1[] = "5e60bfca14b1e7748fd06b3438870fc785d8b83d";  // "supported release"
const char* const kImageAlsoSha1[] = {"ba50a3ce8e91370f5bf2b67010a5ccd4f10e5a31",  // "also accepted release"
                                      nullptr};

namespace app {

std::filesystem::path g_exe_dir;
struct Shown {
  std::wstring text;
  bool ask;
};
std::vector<Shown> g_shown;
bool g_answer = false;

std::filesystem::path ExeDir() { return g_exe_dir; }
bool Alert(const std::wstring& text, bool ask) {
  g_shown.push_back({text, ask});
  return ask && g_answer;
}

const TitleInfo kGame = [] {
  TitleInfo t;
  t.missing_game = L"Put the game in the assets folder.";
  return t;
}();

namespace {

namespace fs = std::filesystem;
using xiso_test::TempDir;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
const std::vector<uint8_t> kSupported = Bytes("supported release");
const std::vector<uint8_t> kAlso = Bytes("also accepted release");
const std::vector<uint8_t> kOther = Bytes("other release");
const std::vector<uint8_t> kOtherToo = Bytes("second other release");
const std::wstring kQuestionTail =
    L" is a different release of the game than this build was made from, and will most likely "
    L"crash.\n\nStart it anyway?";

class FindGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = temp_.path() / "game";
    assets_ = exe_ / "assets";
    fs::create_directories(exe_);
    g_exe_dir = exe_;
    g_shown.clear();
    g_answer = false;
    kernel::MountDisc(nullptr);
    ASSERT_TRUE(logx::Init(temp_.path() / "logs", "game", false));
  }

  // A disc image in the assets folder holding default.xbe with these bytes (none: no
  // default.xbe at all).
  fs::path Image(const std::string& name, const std::vector<uint8_t>* xbe) {
    const fs::path source = temp_.path() / ("src-" + name);
    fs::create_directories(source);
    if (xbe) xiso_test::WriteFile(source / "default.xbe", *xbe);
    xiso_test::WriteFile(source / "media" / "readme.txt", Bytes(name));
    fs::create_directories(assets_);
    xiso_test::MakeImage(source, assets_ / name);
    return assets_ / name;
  }

  void Loose(const std::vector<uint8_t>& bytes) {
    xiso_test::WriteFile(assets_ / "default.xbe", bytes);
  }

  std::string Log() {
    logx::Flush();
    const std::vector<uint8_t> bytes = xiso_test::ReadFile(logx::Path());
    return std::string(bytes.begin(), bytes.end());
  }

  std::string Mounted() {
    kernel::Disc* disc = kernel::MountedDisc();
    return disc ? disc->Path().filename().string() : "";
  }

  TempDir temp_;
  fs::path exe_;
  fs::path assets_;
};

TEST_F(FindGameTest, AssetsFolderIsFoundUpToFiveFoldersAbove) {
  xiso_test::WriteFile(temp_.path() / "top" / "assets" / "default.xbe", kSupported);
  fs::path five = temp_.path() / "top" / "1" / "2" / "3" / "4" / "5";
  fs::create_directories(five / "6");

  g_exe_dir = five;
  GameData found;
  EXPECT_TRUE(FindGame(found));
  EXPECT_EQ(fs::path(found.dir), temp_.path() / "top" / "assets");
  EXPECT_EQ(found.image, kSupported);
  EXPECT_TRUE(g_shown.empty());

  g_exe_dir = five / "6";
  GameData missing;
  EXPECT_FALSE(FindGame(missing));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].text, kGame.missing_game);
  EXPECT_FALSE(g_shown[0].ask);
  EXPECT_TRUE(missing.image.empty());
}

// The game's "assets" link leads to a disc that is not plugged in, with a supported release in
// an assets folder higher up: the search ends at the link, the game does not start, and the log
// and the message both say which link leads where. Absolute, relative and through a second link.
TEST_F(FindGameTest, ADanglingAssetsLinkEndsTheSearchAndSaysWhy) {
  xiso_test::WriteFile(temp_.path() / "assets" / "default.xbe", kSupported);
  const fs::path gone = temp_.path() / "unplugged" / "assets";
  fs::create_symlink(gone, temp_.path() / "hop");
  struct Case {
    const char* name;
    fs::path text;  // the link's own text
  };
  for (const Case& c : {Case{"absolute", gone}, Case{"relative", "../unplugged/assets"},
                        Case{"through a second link", temp_.path() / "hop"}}) {
    SCOPED_TRACE(c.name);
    g_shown.clear();
    fs::remove(assets_);
    fs::create_symlink(c.text, assets_);
    const std::string text = "The game's files are not reachable: " + assets_.string() +
                             " leads to " + gone.string() + ", which does not exist.";
    GameData found;
    EXPECT_FALSE(FindGame(found));
    EXPECT_TRUE(found.image.empty());
    EXPECT_EQ(kernel::MountedDisc(), nullptr);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].text, Widen(text));
    EXPECT_FALSE(g_shown[0].ask);
    EXPECT_NE(Log().find("] game: " + text + "\n"), std::string::npos) << Log();
  }
  // Once the disc is back, the link's folder is the game's.
  fs::create_directories(gone);
  xiso_test::WriteFile(gone / "default.xbe", kAlso);
  GameData found;
  ASSERT_TRUE(FindGame(found));
  EXPECT_EQ(fs::path(found.dir), assets_);
  EXPECT_EQ(found.image, kAlso);
}

TEST_F(FindGameTest, LooseSupportedFilesWinOverImages) {
  Loose(kSupported);
  Image("a.iso", &kSupported);
  GameData found;
  ASSERT_TRUE(FindGame(found));
  EXPECT_EQ(fs::path(found.dir), assets_);
  EXPECT_EQ(found.image, kSupported);
  EXPECT_EQ(kernel::MountedDisc(), nullptr);
  EXPECT_NE(Log().find("[4] Game: default.xbe in " + assets_.string() + ", sha1 " +
                       kImageSha1 + "\n"),
            std::string::npos);
}

TEST_F(FindGameTest, ImagesAreTriedInNameOrderWhateverTheExtensionsCase) {
  Image("b.iso", &kSupported);
  Image("a.ISO", &kSupported);
  fs::create_directories(assets_ / "0.iso");  // a folder, not an image
  xiso_test::WriteFile(assets_ / "0.txt", Bytes("not an image"));
  GameData found;
  ASSERT_TRUE(FindGame(found));
  EXPECT_EQ(Mounted(), "a.ISO");
  EXPECT_EQ(found.image, kSupported);
  EXPECT_EQ(fs::path(found.dir), assets_);
  const std::string log = Log();
  EXPECT_NE(log.find("Game: default.xbe in " + (assets_ / "a.ISO").string() + ", sha1 " +
                     kImageSha1 + "\n"),
            std::string::npos);
  EXPECT_EQ(log.find("b.iso"), std::string::npos);  // the search ended at a.ISO
}

// A crafted disc with a folder DEFAULT.XBE beside the file default.xbe: the folder sorts first
// in the disc's own order, but the file is the game, as the launcher's disc check takes it.
TEST_F(FindGameTest, AFolderNamedLikeTheProgramIsPassedOver) {
  const fs::path source = temp_.path() / "src-folder";
  xiso_test::WriteFile(source / "default.xbe", kSupported);
  xiso_test::WriteFile(source / "DEFAULT.XBE" / "inside.bin", Bytes("a folder"));
  fs::create_directories(assets_);
  xiso_test::MakeImage(source, assets_ / "game.iso");
  GameData found;
  ASSERT_TRUE(FindGame(found)) << Log();
  EXPECT_EQ(Mounted(), "game.iso");
  EXPECT_EQ(found.image, kSupported);
}

TEST_F(FindGameTest, AnotherLooseReleaseGivesWayToASupportedImage) {
  Loose(kOther);
  Image("game.iso", &kAlso);  // accepted through the list of further releases
  GameData found;
  ASSERT_TRUE(FindGame(found));
  EXPECT_TRUE(g_shown.empty());
  EXPECT_EQ(Mounted(), "game.iso");
  EXPECT_EQ(found.image, kAlso);
  EXPECT_NE(Log().find("Game: default.xbe in " + assets_.string() +
                       ", sha1 764945ff3fc05819f593271c9170679d1ff6e64d, another release\n"),
            std::string::npos);
}

TEST_F(FindGameTest, TheFirstOtherReleaseIsOffered) {
  const fs::path first = Image("a.iso", &kOther);
  Image("b.iso", &kOtherToo);
  struct Case {
    bool answer;
    bool result;
    const char* mounted;
  };
  for (const Case c : {Case{false, false, ""}, Case{true, true, "a.iso"}}) {
    SCOPED_TRACE(c.answer);
    kernel::MountDisc(nullptr);
    g_shown.clear();
    g_answer = c.answer;
    GameData found;
    EXPECT_EQ(FindGame(found), c.result);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_TRUE(g_shown[0].ask);
    EXPECT_EQ(g_shown[0].text, L"a.iso" + kQuestionTail);
    EXPECT_EQ(Mounted(), c.mounted);
    EXPECT_EQ(found.image, c.result ? kOther : std::vector<uint8_t>{});
  }
}

TEST_F(FindGameTest, AnotherLooseReleaseIsOfferedAsTheAssetsFolder) {
  Loose(kOther);
  g_answer = true;
  GameData found;
  ASSERT_TRUE(FindGame(found));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].text, L"assets" + kQuestionTail);
  EXPECT_EQ(found.image, kOther);
  EXPECT_EQ(kernel::MountedDisc(), nullptr);
}

TEST_F(FindGameTest, EmptyOrOversizedFilesAreNotOfferedAsAnotherRelease) {
  Loose({});
  GameData found;
  EXPECT_FALSE(FindGame(found));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].text, kGame.missing_game);

  // Just above the size cap (a sparse file), beside an image of another release: the image is
  // what the question names.
  g_shown.clear();
  xiso_test::WriteSparse(assets_ / "default.xbe", gamedata::kMaxImageBytes + 1, kOther);
  Image("z.iso", &kOther);
  EXPECT_FALSE(FindGame(found));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].text, L"z.iso" + kQuestionTail);
  EXPECT_NE(Log().find("passed over"), std::string::npos);
}

TEST_F(FindGameTest, BrokenImagesAreSkippedAndLinksFollowed) {
  fs::create_directories(assets_);
  xiso_test::WriteFile(assets_ / "a.iso", xiso_test::Pattern(100000, 7));  // not a disc image
  Image("b.iso", nullptr);                                             // no default.xbe
  const fs::path real = Image("real.img", &kSupported);                // not an .iso itself
  fs::create_symlink(real, assets_ / "c.iso");
  GameData found;
  ASSERT_TRUE(FindGame(found));
  EXPECT_EQ(Mounted(), "c.iso");
  const std::string log = Log();
  EXPECT_NE(log.find("[2] game: " + (assets_ / "a.iso").string() + ": no Xbox disc image"),
            std::string::npos);
  EXPECT_NE(log.find("[2] game: " + (assets_ / "b.iso").string() + " has no default.xbe"),
            std::string::npos);
}

TEST_F(FindGameTest, NothingAtAllShowsTheMissingGameText) {
  fs::create_directories(assets_ / "media");
  GameData found;
  EXPECT_FALSE(FindGame(found));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].text, kGame.missing_game);
  EXPECT_EQ(kernel::MountedDisc(), nullptr);
}

TEST(GameDataDigest, MatchesKnownValuesAndTheSupportedLists) {
  EXPECT_EQ(gamedata::Sha1Hex(Bytes("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(gamedata::Sha1Hex({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(gamedata::Sha1Hex(kSupported), kImageSha1);
  EXPECT_TRUE(gamedata::Supported(kImageSha1, kImageSha1, kImageAlsoSha1));
  EXPECT_TRUE(gamedata::Supported(kImageAlsoSha1[0], kImageSha1, kImageAlsoSha1));
  EXPECT_FALSE(gamedata::Supported("764945ff3fc05819f593271c9170679d1ff6e64d", kImageSha1,
                                   kImageAlsoSha1));
  EXPECT_FALSE(gamedata::Supported("", kImageSha1, nullptr));
  EXPECT_FALSE(gamedata::Supported(std::string(kImageSha1).substr(0, 39), kImageSha1, nullptr));
}

TEST(GameDataWiden, DecodesUtf8AndReplacesBrokenSequences) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"plain", L"plain"},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xE2\x82\xAC", L"\u20AC"},
      {"\xF0\x9F\x8E\xAE", L"\U0001F3AE"},
      {"a\xFF" "b", L"a\uFFFD" L"b"},
      {"\xC3", L"\uFFFD"},                 // cut short
      {"\xC0\xAF", L"\uFFFD"},             // overlong
      {"\xED\xA0\x80", L"\uFFFD"},         // a surrogate
      {"\xE2\x82" "x", L"\uFFFD" L"x"},   // continuation missing
  };
  for (const auto& [utf8, wide] : cases) EXPECT_EQ(app::Widen(utf8), wide) << utf8;
}

}  // namespace
}  // namespace app
