// The game program's disc reader against images written by tools/make_xiso.py.

#include "runtime/system/boot/disc.h"
#include "tests/tools/make_xiso_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

using namespace xiso_test;
using kernel::Disc;

// "a/b/c" -> "a\b\c", the separator the game uses.
std::string GamePath(const std::string& path) {
    // The copy is edited in place; paths from generic_string and the fixture use '/', and a name
    // holding no '/' comes back unchanged.
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Each byte goes through toupper as an unsigned char, so bytes above 0x7F never reach it as
// negative values; the result is used to show that Find ignores case.
std::string Upper(std::string text) {
    for (char& c : text)
        c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The message is copied out whether Open succeeds or not, so a failing assert can print it; a
// failed Open gives null, and the heap object can be handed to MountDisc.
std::unique_ptr<Disc> OpenDisc(const fs::path& image, std::string* error = nullptr) {
    auto disc = std::make_unique<Disc>();
    std::string message;
    const bool ok = disc->Open(image, message);
    if (error)
        *error = message;
    return ok ? std::move(disc) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Round trips: every file of the source is found and read back with identical bytes.

struct RoundTrip {
    // Shown by PrintTo and used by the name generator of the instantiation, so it must be a valid
    // test name.
    const char* name;
    // Name of the source tree that MakeLayout builds.
    const char* layout;
    // Extra arguments given to MakeImage for the image writer.
    std::vector<std::string> options;
    // The offset Partition must report: the --partition value when given, 0 otherwise.
    uint64_t partition;
};

// Lets gtest print a failing case by its name instead of by the struct's bytes.
void PrintTo(const RoundTrip& trip, std::ostream* os) { *os << trip.name; }

class DiscRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(DiscRoundTrip, FindsAndReadsEveryFile) {
    const RoundTrip& trip = GetParam();
    TempDir tmp;
    const fs::path source = tmp / "source";
    // The host tree is written first and is then both the image's input and the bytes every read
    // is compared with.
    MakeLayout(trip.layout, source);
    MakeImage(source, tmp / "disc.iso", trip.options);

    std::string error;
    const auto disc = OpenDisc(tmp / "disc.iso", &error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->Partition(), trip.partition);
    EXPECT_EQ(disc->Path(), tmp / "disc.iso");

    for (const std::string& file : FilesBelow(source)) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> expected = ReadFile(source / file);
        const Disc::Entry* entry = disc->Find(GamePath(file));
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->directory);
        EXPECT_EQ(entry->size, expected.size());
        // The upper-cased path must give the very same Entry, not an equal copy, so lookup ignores
        // case over one tree.
        EXPECT_EQ(disc->Find(Upper(GamePath(file))), entry);
        // offset is a byte position in the image, partition included, and files start on 2048-byte
        // sectors.
        EXPECT_EQ(entry->offset % 2048, 0u);

        // Load starts from a vector that is not empty, so the comparison below also shows that
        // Load replaces the contents and does not append.
        std::vector<uint8_t> loaded{9, 9, 9};
        ASSERT_TRUE(disc->Load(GamePath(file), loaded));
        EXPECT_TRUE(loaded == expected);

        // Pieces of odd sizes at odd offsets put together give the file again.
        std::vector<uint8_t> pieces;
        uint64_t at = 0;
        // Piece sizes run 1, 4, 13, 40, 121, … (n*3+1), so reads start at 0, 1, 5, 18, 58, … and
        // cross sector edges at varied points; the loop ends once Read has given the whole file.
        for (uint32_t piece = 1; at < expected.size(); piece = piece * 3 + 1) {
            std::vector<uint8_t> buf(piece);
            const uint64_t got = disc->Read(*entry, at, buf.data(), piece);
            // Read gives the smaller of the request and what is left: a 10-byte file gets 1, 4,
            // then 5 of the 13 asked at offset 5.
            ASSERT_EQ(got, std::min<uint64_t>(piece, expected.size() - at));
            pieces.insert(pieces.end(), buf.begin(), buf.begin() + long(got));
            at += got;
        }
        EXPECT_TRUE(pieces == expected);

        // ReadAt takes an absolute image offset; the cap of 4096 keeps the buffer small for large
        // files, and an empty file gives a read of 0 bytes.
        std::vector<uint8_t> raw(std::min<size_t>(expected.size(), 4096));
        EXPECT_EQ(disc->ReadAt(entry->offset, raw.data(), uint32_t(raw.size())), raw.size());
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.begin()));
    }

    // Folders are found as folders and give nothing to Read or Load.
    for (const auto& item : fs::recursive_directory_iterator(source)) {
        // The recursive iterator gives files and folders; only folders are checked here.
        if (!item.is_directory())
            continue;
        // generic_string joins with '/', which GamePath turns into the game's '\'.
        const std::string path = GamePath(fs::relative(item.path(), source).generic_string());
        const Disc::Entry* folder = disc->Find(path);
        ASSERT_NE(folder, nullptr) << path;
        EXPECT_TRUE(folder->directory);
        uint8_t byte;
        // A folder has no data for Read, so even a single byte gives 0.
        EXPECT_EQ(disc->Read(*folder, 0, &byte, 1), 0u);
        // The vector is filled first so the check after it shows that a failing Load leaves it as
        // it was.
        std::vector<uint8_t> out{1};
        EXPECT_FALSE(disc->Load(path, out));
        EXPECT_EQ(out, std::vector<uint8_t>{1});
    }
}

// With --data-start 0x220000 the data lies at 0x18300000 + 0x220000 * 2048 = 0x128300000, above 4
// GiB, in an image of 7825162240 bytes; the last argument names each instance after its name
// field.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiscRoundTrip,
    testing::Values(RoundTrip{"flat", "flat", {}, 0}, RoundTrip{"nested", "nested", {}, 0},
                    RoundTrip{"nested_full_disc", "nested", {"--partition", "0x18300000"}, 0x18300000},
                    RoundTrip{"deep32", "deep32", {}, 0},
                    RoundTrip{"deep32_full_disc", "deep32", {"--partition", "0x18300000"}, 0x18300000},
                    RoundTrip{"data_past_4GiB",
                              "nested",
                              {"--partition", "0x18300000", "--data-start", "0x220000", "--image-size", "7825162240"},
                              0x18300000}),
    [](const testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

// The expected offset 0x18300000 + 0x110000000 = 0x128300000 does not fit in 32 bits, and
// readme.txt, later in the data area, is also checked above 0x100000000.
TEST(DiscReader, OffsetsPastFourGiBAreKeptWhole) {
    TempDir tmp;
    MakeLayout("flat", tmp / "source");
    MakeImage(tmp / "source", tmp / "disc.iso", {"--partition", "0x18300000", "--data-start", "0x220000"});
    const auto disc = OpenDisc(tmp / "disc.iso");
    ASSERT_TRUE(disc);
    const Disc::Entry* first = disc->Find("Data.bin");  // the first file of the data area
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->offset, 0x18300000u + 0x220000ull * 2048);
    EXPECT_GT(disc->Find("readme.txt")->offset, 0x100000000u);
}

// ---------------------------------------------------------------------------------------------
// Open's edge cases, one table. Every image starts from
//   default.xbe, a.txt, b.txt, media/x.bin, media/y.bin, sub2/z.bin

void MakeBase(const fs::path& dir) {
    // Sizes 5000, 10, 20, 3000, 4000 and 100 bytes; with the folders media and sub2 the tree has 8
    // entries below the root, 5 at the top, which the plain case counts.
    WriteFile(dir / "default.xbe", 5000, 1);
    WriteFile(dir / "a.txt", 10, 2);
    WriteFile(dir / "b.txt", 20, 3);
    WriteFile(dir / "media" / "x.bin", 3000, 4);
    WriteFile(dir / "media" / "y.bin", 4000, 5);
    WriteFile(dir / "sub2" / "z.bin", 100, 6);
}

struct OpenCase {
    const char* name;
    // Arguments given to MakeImage.
    std::vector<std::string> options;
    // Optional edit of the source tree before the image is written; empty for most cases.
    std::function<void(const fs::path& source)> change;
    const char* error;  // "" when Open succeeds
    // Run only when Open succeeds; may be empty.
    std::function<void(const Disc& disc)> check;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class DiscOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(DiscOpen, GivesTheExpectedResult) {
    const OpenCase& c = GetParam();
    TempDir tmp;
    MakeBase(tmp / "source");
    if (c.change)
        c.change(tmp / "source");
    MakeImage(tmp / "source", tmp / "disc.iso", c.options);
    Disc disc;
    std::string error;
    const bool ok = disc.Open(tmp / "disc.iso", error);
    // Success is expected exactly when the expected message is empty, which is what testing its
    // first character checks.
    EXPECT_EQ(ok, *c.error == 0) << error;
    if (!ok) {
        // The message must match word for word, so a change in Open's texts has to be made here
        // too.
        EXPECT_EQ(error, c.error);
    } else if (c.check) {
        c.check(disc);
    }
}

// Counts every entry below the folder, not the folder itself, by adding the count of each child's
// subtree: the base tree gives 5 + 2 + 1 = 8.
size_t CountEntries(const Disc::Entry& folder) {
    size_t n = folder.children.size();
    for (const auto& child : folder.children)
        n += CountEntries(child);
    return n;
}

// The table sets limits: a folder table of 16777216 bytes is read and one of a single byte more is
// refused, 32 folder levels are read and 33 are not, and five 16 MiB tables under t, 80 MiB
// together, are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscOpen,
    testing::Values(
        OpenCase{"plain", {}, {}, "", [](const Disc& d) { EXPECT_EQ(CountEntries(d.Root()), 8u); }},
        OpenCase{"timestamp_is_kept", {"--timestamp", "0x01D2C3B4A5968778"}, {}, "",
                 [](const Disc& d) { EXPECT_EQ(d.Timestamp(), 0x01D2C3B4A5968778u); }},
        OpenCase{"first_magic_damaged", {"--bad-magic", "first"}, {}, "no Xbox disc image"},
        OpenCase{"second_magic_damaged", {"--bad-magic", "second"}, {}, "no Xbox disc image"},
        OpenCase{"second_magic_damaged_full_disc", {"--bad-magic", "second", "--partition", "0x18300000"}, {},
                 "no Xbox disc image"},
        OpenCase{"partition_2080000_is_not_known", {"--partition", "0x2080000"}, {}, "no Xbox disc image"},
        OpenCase{"empty_image", {"--truncate", "0"}, {}, "no Xbox disc image"},
        OpenCase{"root_table_of_size_0", {"--root-size", "0"}, {}, "",
                 [](const Disc& d) {
                     // With a root table of size 0, Open still succeeds with an empty root.
                     EXPECT_TRUE(d.Root().children.empty());
                     std::vector<uint8_t> out;
                     EXPECT_FALSE(d.Load("default.xbe", out));
                     // An empty path names the root itself.
                     EXPECT_EQ(d.Find(""), &d.Root());
                 }},
        OpenCase{"table_of_16_MiB", {"--table-size", "media", "16777216"}, {}, "",
                 [](const Disc& d) { EXPECT_EQ(d.Find("media")->children.size(), 2u); }},
        OpenCase{"table_of_16_MiB_and_1", {"--table-size", "media", "16777217"}, {}, "its folders cannot be read"},
        OpenCase{"depth_32", {}, [](const fs::path& s) { MakeLayout("deep32", s); }, "",
                 [](const Disc& d) {
                     // Builds "d0\d1\…\d31\", 32 folder levels ending in a separator, before the
                     // deepest file's name.
                     std::string path;
                     for (int i = 0; i < 32; ++i)
                         path.append("d").append(std::to_string(i)).append("\\");
                     EXPECT_NE(d.Find(path + "bottom.bin"), nullptr);
                 }},
        OpenCase{"depth_33", {}, [](const fs::path& s) { MakeLayout("deep33", s); }, "its folders cannot be read"},
        OpenCase{"shared_table", {"--share-table", "sub2", "media"}, {}, "its folders cannot be read"},
        OpenCase{"self_reference", {"--self-reference", "media"}, {}, "its folders cannot be read"},
        OpenCase{"tables_beyond_64_MiB_in_all",
                 {"--table-size", "t", "16777216", "--table-size", "t/t", "16777216", "--table-size", "t/t/t",
                  "16777216", "--table-size", "t/t/t/t", "16777216", "--table-size", "t/t/t/t/t", "16777216"},
                 [](const fs::path& s) { WriteFile(s / "t" / "t" / "t" / "t" / "t" / "f", 1, 1); },
                 "its folders cannot be read"},
        // More entries than any real disc; long paths alone are no problem here.
        OpenCase{"more_than_131072_entries", ManyEntries("t", 12), ManyEntriesTree("t", 12), "its folders cannot be read"},
        OpenCase{"96000_entries", ManyEntries("t", 8), ManyEntriesTree("t", 8), "",
                 [](const Disc& d) { EXPECT_EQ(CountEntries(d.Root()), 8u + 8 + 96000); }},
        OpenCase{"long_paths", ManyEntries(std::string(255, 'n'), 4), ManyEntriesTree(std::string(255, 'n'), 4), "",
                 [](const Disc& d) { EXPECT_EQ(CountEntries(d.Root()), 8u + 4 + 48000); }},
        OpenCase{"table_past_the_end", {"--truncate", "0x10800"}, {}, "its folders cannot be read"},
        // Damaged links are passed over entry by entry.
        OpenCase{"link_back_and_outside",
                 {"--link", "a.txt", "left", "@default.xbe", "--link", "sub2", "right", "@sub2", "--link", "media",
                  "right", "0xFFFE"},
                 {}, "", [](const Disc& d) { EXPECT_EQ(CountEntries(d.Root()), 8u); }},
        // Names are taken as stored: the reader never writes them to the host.
        OpenCase{"odd_names_are_kept",
                 {"--rename", "a.txt", "..", "--rename", "b.txt", "media/x", "--rename", "sub2/z.bin", ""},
                 {}, "",
                 [](const Disc& d) {
                     // The renamed b.txt keeps '/' in its name, so it is found at the root as one
                     // name, and its 20 bytes show it is b.txt's entry.
                     const Disc::Entry* slash = d.Find("media/x");
                     ASSERT_NE(slash, nullptr);
                     EXPECT_EQ(slash->size, 20u);
                     // A path of ".." gives the root, whose name is empty, so the file renamed
                     // ".." cannot be reached by Find.
                     EXPECT_EQ(d.Find("..")->name, "");  // ".." stays at the root
                     // The file renamed to an empty name is still kept as sub2's only child.
                     EXPECT_EQ(d.Find("sub2")->children.at(0).name, "");
                 }},
        // Entries whose data lies past the end of the image: Load refuses them before
        // allocating, Read gives what exists.
        OpenCase{"sizes_past_the_end", {"--set-size", "b.txt", "0xFFFFFFFF", "--set-sector", "a.txt", "0xFFFFFFF0"}, {},
                 "",
                 [](const Disc& d) {
                     // b.txt's size of 0xFFFFFFFF and a.txt's sector of 0xFFFFFFF0 both reach past
                     // the image; the vector keeping {7} shows that neither Load wrote to it.
                     std::vector<uint8_t> out{7};
                     EXPECT_FALSE(d.Load("b.txt", out));
                     EXPECT_FALSE(d.Load("a.txt", out));
                     EXPECT_EQ(out, std::vector<uint8_t>{7});
                     uint8_t buf[64];
                     // a.txt starts past the end, so nothing exists to read; b.txt's first 20
                     // bytes do exist, so a read of 20 gives all of them.
                     EXPECT_EQ(d.Read(*d.Find("a.txt"), 0, buf, sizeof buf), 0u);
                     EXPECT_EQ(d.Read(*d.Find("b.txt"), 0, buf, 20), 20u);
                 }}),
    [](const testing::TestParamInfo<OpenCase>& param) { return std::string(param.param.name); });

// A missing path, a folder and a FIFO are all refused with the same message; the FIFO is made with
// mkfifo and must succeed for the loop to run.
TEST(DiscReader, RefusesWhatIsNotARegularFile) {
    TempDir tmp;
    const fs::path fifo = tmp / "pipe.iso";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {tmp / "missing.iso", tmp.path(), fifo}) {
        Disc disc;
        std::string error;
        EXPECT_FALSE(disc.Open(path, error)) << path;
        EXPECT_EQ(error, "cannot open the file");
    }
}

TEST(DiscReader, FindsPathsLikeTheGame) {
    TempDir tmp;
    MakeBase(tmp / "source");
    MakeImage(tmp / "source", tmp / "disc.iso", {"--partition", "0x18300000", "--rename", "b.txt", "media/x"});
    const auto disc = OpenDisc(tmp / "disc.iso");
    ASSERT_TRUE(disc);
    const Disc::Entry* xbe = disc->Find("default.xbe");
    ASSERT_NE(xbe, nullptr);
    struct Row {
        const char* path;
        const Disc::Entry* expected;
    };
    // These rows show the rules: ".." steps up a level and at the root stays there; empty parts
    // from doubled, leading or trailing separators and "." are skipped; ".." after a file name
    // still steps back; a missing folder fails even if a later ".." would undo it; a file cannot
    // be entered; '/' is part of a name, not a separator; and names are matched without regard to
    // case.
    const Row rows[] = {
        {"MEDIA\\..\\DEFAULT.XBE", xbe},
        {"..\\default.xbe", xbe},
        {"\\\\.\\default.xbe\\", xbe},
        {"media\\x.bin\\..\\..\\Default.Xbe", xbe},
        {"", &disc->Root()},
        {"..", &disc->Root()},
        {"media/x", disc->Find(std::vector<std::string>{"media/x"})},
        {"media\\x", nullptr},
        {"default.xb", nullptr},
        {"default.xbe\\x", nullptr},
        {"nothing\\..\\default.xbe", nullptr},
    };
    for (const Row& row : rows)
        EXPECT_EQ(disc->Find(row.path), row.expected) << row.path;
    ASSERT_NE(disc->Find("media/x"), nullptr);
    EXPECT_EQ(disc->Find("media/x")->size, 20u);
    // The overload taking already-split parts gives the root for an empty list.
    EXPECT_EQ(disc->Find(std::vector<std::string>{}), &disc->Root());
}

// b.txt is 20 bytes: reads at offset 20 or 1000 give 0, one at 15 gives the last 5 bytes, a read
// of 0 bytes gives 0, and ReadAt at the image's own size gives 0.
TEST(DiscReader, ClampsReadsToTheFile) {
    TempDir tmp;
    MakeBase(tmp / "source");
    MakeImage(tmp / "source", tmp / "disc.iso");
    const auto disc = OpenDisc(tmp / "disc.iso");
    ASSERT_TRUE(disc);
    const Disc::Entry& entry = *disc->Find("b.txt");
    const std::vector<uint8_t> expected = ReadFile(tmp / "source" / "b.txt");
    std::vector<uint8_t> buf(100, 0xEE);
    EXPECT_EQ(disc->Read(entry, 20, buf.data(), 100), 0u);
    EXPECT_EQ(disc->Read(entry, 1000, buf.data(), 100), 0u);
    EXPECT_EQ(disc->Read(entry, 15, buf.data(), 100), 5u);
    EXPECT_TRUE(std::equal(expected.begin() + 15, expected.end(), buf.begin()));
    EXPECT_EQ(buf[5], 0xEE);  // nothing past the file's end was copied
    EXPECT_EQ(disc->Read(entry, 0, buf.data(), 0), 0u);
    EXPECT_EQ(disc->ReadAt(fs::file_size(tmp / "disc.iso"), buf.data(), 10), 0u);
}

// Names compared upper-cased byte by byte give A, A, A1, AB, AB0, B, _: '1' (0x31) sorts before
// 'B' (0x42), and a name sorts before any longer name it starts; renaming A2 to A also shows that
// duplicate names are kept.
TEST(DiscReader, SortsChildrenByUpperCasedName) {
    TempDir tmp;
    for (const char* name : {"b", "A", "a1", "A2", "_", "aB", "ab0"})
        WriteFile(tmp / "source" / name, 1, 1);
    MakeImage(tmp / "source", tmp / "disc.iso", {"--rename", "A2", "A"});
    const auto disc = OpenDisc(tmp / "disc.iso");
    ASSERT_TRUE(disc);
    std::vector<std::string> names;
    for (const auto& child : disc->Root().children)
        names.push_back(child.name);
    // '_' (0x5F) sorts after the upper-case letters; the two "A" may come in either order.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A", "a1", "aB", "ab0", "b", "_"}));
}

TEST(DiscReader, LoadsFilesLargerThanOneRead) {
    // One pread gives at most 0x7FFFF000 bytes; a file of 2 GiB and 1 MiB must still load
    // whole. The file is a hole except for its last bytes, so the image costs no disk.
    TempDir tmp;
    // 2 GiB plus 1 MiB, 2148532224 bytes, more than one pread can return.
    const uint64_t size = (2ull << 30) + (1u << 20);
    const std::vector<uint8_t> tail = Pattern(5000, 77);
    WriteSparse(tmp / "source" / "big.bin", size, tail);
    MakeImage(tmp / "source", tmp / "disc.iso");
    // Under 1 MiB of disk shows that the image writer kept the hole sparse.
    EXPECT_LT(DiskBytes(tmp / "disc.iso"), 1u << 20);
    const auto disc = OpenDisc(tmp / "disc.iso");
    ASSERT_TRUE(disc);
    std::vector<uint8_t> out;
    ASSERT_TRUE(disc->Load("big.bin", out));
    ASSERT_EQ(out.size(), size);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.end() - long(tail.size())));
    // The first 1 MiB lies in the hole, so it must read back as zeros.
    EXPECT_EQ(std::count(out.begin(), out.begin() + (1 << 20), 0), 1 << 20);
}

// The image's descriptor among this process's open files.
int FindImageFd(const fs::path& image) {
    // Each entry of /proc/self/fd is a link to what the descriptor has open; the error_code
    // overload keeps links that cannot be read from throwing, and the fd number comes from the
    // entry's file name. The result is -1 when no link matches.
    for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(item.path(), ec) == image)
            return std::stoi(item.path().filename().string());
    }
    return -1;
}

// MountDisc takes ownership: mounting a second disc closes the first image's descriptor, and
// mounting null unmounts and closes the second.
TEST(DiscMount, ReplacesAndClosesTheMountedImage) {
    TempDir tmp;
    MakeBase(tmp / "source");
    MakeImage(tmp / "source", tmp / "one.iso");
    MakeImage(tmp / "source", tmp / "two.iso");
    EXPECT_EQ(kernel::MountedDisc(), nullptr);

    auto one = OpenDisc(tmp / "one.iso");
    ASSERT_TRUE(one);
    const int fd = FindImageFd(tmp / "one.iso");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);  // a relaunched program does not inherit it
    // The raw pointer is taken before the move, since one is empty afterwards.
    Disc* first = one.get();
    kernel::MountDisc(std::move(one));
    EXPECT_EQ(kernel::MountedDisc(), first);

    auto two = OpenDisc(tmp / "two.iso");
    Disc* second = two.get();
    kernel::MountDisc(std::move(two));
    EXPECT_EQ(kernel::MountedDisc(), second);
    // The first image's descriptor is gone once it is replaced, so the replaced disc was
    // destroyed.
    EXPECT_EQ(FindImageFd(tmp / "one.iso"), -1);

    kernel::MountDisc(nullptr);
    EXPECT_EQ(kernel::MountedDisc(), nullptr);
    EXPECT_EQ(FindImageFd(tmp / "two.iso"), -1);
}

}  // namespace
