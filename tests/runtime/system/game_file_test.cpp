// Whole game files from the game's folder and from a mounted disc image made with
// tools/make_xiso.py: guest and relative paths, the size limit, and what is not a readable file.

#include "runtime/system/boot/game_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/io.h"
#include "runtime/system/boot/disc.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

using xiso_test::Pattern;
using xiso_test::TempDir;
using xiso_test::WriteFile;

struct Case {
    const char* path;
    std::vector<uint8_t> want;  // empty: nothing read
};

class GameFile : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(game_ / "dsstdfx.bin", effects_);
        WriteFile(game_ / "Media" / "Sub" / "fx.bin", nested_);
        WriteFile(game_ / "limit.bin", limit_);
        WriteFile(game_ / "empty.bin", {});
        WriteFile(data_ / "Partition1" / "outside.bin", outside_);
        ASSERT_EQ(::mkfifo((game_ / "pipe.bin").c_str(), 0600), 0);
        kernel::MountDefaults(game_.path().string(), data_.path().string());
    }
    void TearDown() override { kernel::MountDisc(nullptr); }

    void Check(const std::vector<Case>& cases, const char* where) {
        for (const Case& c : cases) {
            std::vector<uint8_t> bytes{1, 2, 3};  // stale contents never survive
            // Only the empty file is read with nothing in it.
            const bool found = !c.want.empty() || std::string(c.path) == "empty.bin";
            EXPECT_EQ(kernel::ReadGameFile(c.path, bytes), found) << where << ": " << c.path;
            EXPECT_EQ(bytes, c.want) << where << ": " << c.path;
        }
    }

    TempDir game_, data_;
    const std::vector<uint8_t> effects_ = Pattern(5000, 1);
    const std::vector<uint8_t> nested_ = Pattern(70000, 2);
    const std::vector<uint8_t> limit_ = Pattern(kernel::kMaxGameFile, 3);
    const std::vector<uint8_t> outside_ = Pattern(100, 4);
};

TEST_F(GameFile, LooseFilesByGuestAndRelativePath) {
    xiso_test::WriteSparse(game_ / "huge.bin", kernel::kMaxGameFile + 1, {9});
    Check({
              {"dsstdfx.bin", effects_},
              {"D:\\dsstdfx.bin", effects_},
              {"d:\\dsstdfx.bin", effects_},
              {"\\??\\D:\\dsstdfx.bin", effects_},
              {"\\Device\\CdRom0\\dsstdfx.bin", effects_},
              {"Media\\Sub\\fx.bin", nested_},
              {"Media/Sub/fx.bin", nested_},
              {"\\Media\\Sub\\fx.bin", {}},           // a rooted path without a device names nothing
              {"E:\\outside.bin", outside_},          // another drive, by its guest path
              {"limit.bin", limit_},                  // 16 MiB exactly
              {"huge.bin", {}},                       // one byte more
              {"empty.bin", {}},
              {"missing.bin", {}},
              {"Media", {}},
              {"pipe.bin", {}},
              {"..\\Partition1\\outside.bin", {}},    // never above the game's root
          },
          "loose");
}

TEST_F(GameFile, MountedDiscImageComesFirst) {
    TempDir source;
    const std::vector<uint8_t> on_disc = Pattern(3000, 7);
    WriteFile(source / "dsstdfx.bin", on_disc);
    WriteFile(source / "Media" / "Sub" / "fx.bin", nested_);
    WriteFile(source / "limit.bin", limit_);
    WriteFile(source / "empty.bin", {});
    xiso_test::WriteSparse(source / "huge.bin", kernel::kMaxGameFile + 1, {9});
    const auto image = source.path().parent_path() / (source.path().filename().string() + ".iso");
    xiso_test::MakeImage(source.path(), image);
    auto disc = std::make_unique<kernel::Disc>();
    std::string error;
    ASSERT_TRUE(disc->Open(image, error)) << error;
    kernel::MountDisc(std::move(disc));
    Check({
              {"dsstdfx.bin", on_disc},               // the image's, not the loose file's
              {"D:\\DSSTDFX.BIN", on_disc},
              {"\\Device\\CdRom0\\media\\sub\\FX.bin", nested_},
              {"Media/Sub/fx.bin", nested_},
              {"limit.bin", limit_},
              {"huge.bin", {}},
              {"empty.bin", {}},
              {"Media", {}},
              {"pipe.bin", {}},                       // only loose, so not read
              {"E:\\outside.bin", outside_},          // other drives stay loose files
          },
          "disc");
    std::filesystem::remove(image);
}

}  // namespace
