// The launcher's disc check and extraction against images written by tools/make_xiso.py.

#include "launcher/setup/disc/install_disc.h"
#include "tests/tools/make_xiso_fixture.h"

#include <gtest/gtest.h>

#include "tests/launcher/size_limited_child.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

using namespace xiso_test;

const QString kDamaged = QStringLiteral("The disc's folder table is damaged.");
const QString kUnreadable = QStringLiteral("Could not read the disc image.");
const QString kNotXbox = QStringLiteral("This is not an original Xbox disc image.");
const QString kNoXbe = QStringLiteral("The disc image has no default.xbe: it is not an Xbox game disc.");

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

QString UnsafeName(const QString& name) {
    return QStringLiteral("The disc has a file name that is not safe to write: %1").arg(name);
}

QString OtherRelease(const QString& sha1) {
    return QStringLiteral(
               "This is a different release of the game than the ones supported. Varrow: Live & Rewound "
               "for the original Xbox, USA or Europe disc, is needed (its default.xbe has SHA-1 "
               "2232a1b3\u2026 or 68a37f0d\u2026, this one has %1).")
        .arg(sha1);
}

// Accepts the digest of the source's default.xbe as a release for the duration of a test.
class ReleaseScope {
public:
    explicit ReleaseScope(const fs::path& xbe) { install::testing::AddRelease(QString::fromStdString(Sha1Sum(xbe)), "Test"); }
    ~ReleaseScope() { install::testing::ClearReleases(); }
};

struct Extraction {
    bool ok = false;
    QString error;
    std::vector<std::pair<qint64, qint64>> progress;
};

Extraction Extract(const fs::path& image, const fs::path& dest, std::atomic<bool>& cancel,
                   const std::function<void(qint64, qint64)>& also = {}) {
    Extraction result;
    result.ok = install::ExtractIso(
        Q(image), Q(dest),
        [&](qint64 done, qint64 total) {
            result.progress.emplace_back(done, total);
            if (also)
                also(done, total);
        },
        cancel, &result.error);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Round trips: every layout and partition extracts to a copy of its source.

struct RoundTrip {
    const char* name;
    const char* layout;
    std::vector<std::string> options;
};

void PrintTo(const RoundTrip& trip, std::ostream* os) { *os << trip.name; }

class DiscRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(DiscRoundTrip, ChecksAndExtractsToAnIdenticalTree) {
    const RoundTrip& trip = GetParam();
    TempDir tmp;
    const fs::path source = tmp / "source";
    MakeLayout(trip.layout, source);
    MakeImage(source, tmp / "disc.iso", trip.options);
    ReleaseScope release(source / "default.xbe");

    qint64 files = 0, bytes = 0, chunks = 0;
    for (const std::string& file : FilesBelow(source)) {
        const auto size = qint64(fs::file_size(source / file));
        ++files;
        bytes += size;
        chunks += (size + 0x3FFFFF) / 0x400000;
    }

    const install::Disc disc = install::CheckIso(Q(tmp / "disc.iso"));
    EXPECT_TRUE(disc.ok) << disc.error.toStdString();
    EXPECT_EQ(disc.error, QString());
    EXPECT_EQ(disc.region, "Test");
    EXPECT_EQ(disc.sha1.toStdString(), Sha1Sum(source / "default.xbe"));
    EXPECT_EQ(disc.files, files);
    EXPECT_EQ(disc.bytes, bytes);

    std::atomic<bool> cancel{false};
    const Extraction run = Extract(tmp / "disc.iso", tmp / "out", cancel);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    std::string diff;
    const std::string command =
        std::string("diff -r ").append(Quote(source.string())).append(" ").append(Quote((tmp / "out").string()));
    EXPECT_EQ(RunCommand(command, &diff), 0) << diff;

    // One report per 4 MiB chunk, rising to the total.
    ASSERT_EQ(qint64(run.progress.size()), chunks);
    for (size_t i = 0; i < run.progress.size(); ++i) {
        EXPECT_EQ(run.progress[i].second, bytes);
        if (i > 0) {
            EXPECT_GT(run.progress[i].first, run.progress[i - 1].first);
        }
    }
    EXPECT_EQ(run.progress.back().first, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DiscRoundTrip,
    testing::Values(RoundTrip{"flat", "flat", {}}, RoundTrip{"nested", "nested", {}},
                    RoundTrip{"nested_full_disc", "nested", {"--partition", "0x18300000"}},
                    RoundTrip{"deep32", "deep32", {}},
                    RoundTrip{"deep32_full_disc", "deep32", {"--partition", "0x18300000"}},
                    // Other dump layouts that only the launcher knows.
                    RoundTrip{"partition_2080000", "flat", {"--partition", "0x2080000"}},
                    RoundTrip{"partition_FD90000", "flat", {"--partition", "0xFD90000"}},
                    // A full-size disc image whose file data lies past 4 GiB: every offset
                    // must be computed in 64 bits.
                    RoundTrip{"data_past_4GiB",
                              "nested",
                              {"--partition", "0x18300000", "--data-start", "0x220000", "--image-size", "7825162240"}}),
    [](const testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

TEST(DiscImage, FullSizeImagesStaySparse) {
    TempDir tmp;
    MakeLayout("flat", tmp / "source");
    MakeImage(tmp / "source", tmp / "disc.iso",
              {"--partition", "0x18300000", "--data-start", "0x220000", "--image-size", "7825162240"});
    EXPECT_EQ(fs::file_size(tmp / "disc.iso"), 7825162240u);
    EXPECT_LT(DiskBytes(tmp / "disc.iso"), 4u << 20);
}

// ---------------------------------------------------------------------------------------------
// The check's edge cases, one table. Every image starts from the same small tree:
//   default.xbe, a.txt, b.txt, sub/x.bin, sub/y.bin, sub2/z.bin
// whose root table is the binary tree  default.xbe( b.txt( a.txt, - ), sub2( sub, - ) ).

struct CheckCase {
    const char* name;
    std::vector<std::string> options;
    std::function<void(const fs::path& source)> change;  // edits the source tree first
    bool ok;
    std::function<QString(const fs::path& image, const fs::path& source)> error;  // when !ok
    qint64 files = -1;  // expected file count when the walk succeeds (-1: not checked)
};

void MakeBase(const fs::path& dir) {
    WriteFile(dir / "default.xbe", 5000, 1);
    WriteFile(dir / "a.txt", 10, 2);
    WriteFile(dir / "b.txt", 20, 3);
    WriteFile(dir / "sub" / "x.bin", 3000, 4);
    WriteFile(dir / "sub" / "y.bin", 4000, 5);
    WriteFile(dir / "sub2" / "z.bin", 100, 6);
}

auto Message(const QString& text) {
    return [text](const fs::path&, const fs::path&) { return text; };
}

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class DiscCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DiscCheck, GivesTheExpectedResult) {
    const CheckCase& c = GetParam();
    TempDir tmp;
    const fs::path source = tmp / "source";
    MakeBase(source);
    if (c.change)
        c.change(source);
    MakeImage(source, tmp / "disc.iso", c.options);
    std::unique_ptr<ReleaseScope> release;
    if (fs::exists(source / "default.xbe"))
        release = std::make_unique<ReleaseScope>(source / "default.xbe");

    const install::Disc disc = install::CheckIso(Q(tmp / "disc.iso"));
    EXPECT_EQ(disc.ok, c.ok);
    const QString expected = c.ok ? QString() : c.error(tmp / "disc.iso", source);
    EXPECT_EQ(disc.error, expected) << disc.error.toStdString();
    if (c.files >= 0) {
        EXPECT_EQ(disc.files, c.files);
    }

    // Extraction walks the same way and fails with the same walk errors.
    std::atomic<bool> cancel{false};
    if (c.ok) {
        const Extraction run = Extract(tmp / "disc.iso", tmp / "out", cancel);
        EXPECT_TRUE(run.ok) << run.error.toStdString();
    } else if (disc.files == 0) {
        const Extraction run = Extract(tmp / "disc.iso", tmp / "out", cancel);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error, disc.error);
    }
    // Nothing was written beside the destination.
    for (const auto& item : fs::directory_iterator(tmp.path()))
        EXPECT_TRUE(item.path().filename() == "source" || item.path().filename() == "disc.iso" ||
                    item.path().filename() == "out")
            << item.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscCheck,
    testing::Values(
        CheckCase{"plain", {}, {}, true, {}, 6},
        CheckCase{"second_magic_damaged_is_accepted", {"--bad-magic", "second"}, {}, true, {}, 6},
        CheckCase{"first_magic_damaged", {"--bad-magic", "first"}, {}, false, Message(kNotXbox)},
        CheckCase{"root_table_of_size_0", {"--root-size", "0"}, {}, false, Message(kDamaged)},
        CheckCase{"depth_33", {}, [](const fs::path& s) { MakeLayout("deep33", s); }, false, Message(kDamaged)},
        CheckCase{"depth_32", {}, [](const fs::path& s) { MakeLayout("deep32", s); }, true, {}, 7},
        CheckCase{"name_dot_dot", {"--rename", "a.txt", ".."}, {}, false, Message(UnsafeName(".."))},
        CheckCase{"name_dot", {"--rename", "sub/x.bin", "."}, {}, false, Message(UnsafeName("."))},
        CheckCase{"name_with_slash", {"--rename", "a.txt", "a/b"}, {}, false, Message(UnsafeName("a/b"))},
        CheckCase{"name_with_colon", {"--rename", "sub", "c:"}, {}, false, Message(UnsafeName("c:"))},
        CheckCase{"name_with_backslash", {"--rename", "b.txt", "..\\x"}, {}, false, Message(UnsafeName("..\\x"))},
        CheckCase{"empty_name", {"--rename", "sub2/z.bin", ""}, {}, false, Message(UnsafeName(""))},
        CheckCase{"name_with_nul",
                  {"--rename", "a.txt", "x\\x00y"},
                  {},
                  false,
                  Message(UnsafeName(QString::fromLatin1("x\0y", 3)))},
        // Damaged links are skipped entry by entry: a loop back to the tree's root entry, an
        // entry linking to itself, a link far outside the table, a link onto padding.
        CheckCase{"link_back_to_root", {"--link", "a.txt", "left", "@default.xbe"}, {}, true, {}, 6},
        CheckCase{"link_to_itself", {"--link", "sub2", "right", "@sub2"}, {}, true, {}, 6},
        CheckCase{"link_outside_table", {"--link", "a.txt", "right", "0xFFFE"}, {}, true, {}, 6},
        CheckCase{"entry_marked_as_padding", {"--link", "a.txt", "left", "0xFFFF"}, {}, true, {}, 5},
        CheckCase{"default_xbe_in_capitals", {"--rename", "default.xbe", "DEFAULT.XBE"}, {}, true, {}, 6},
        CheckCase{"default_xbe_only_in_a_folder",
                  {},
                  [](const fs::path& s) { fs::rename(s / "default.xbe", s / "sub" / "default.xbe"); },
                  false,
                  Message(kNoXbe)},
        CheckCase{"default_xbe_of_65_MiB",
                  {},
                  [](const fs::path& s) { WriteSparse(s / "default.xbe", 65u << 20, {1, 2, 3}); },
                  false,
                  Message(kNoXbe),
                  6},
        CheckCase{"default_xbe_of_64_MiB_is_read",
                  {},
                  [](const fs::path& s) { WriteSparse(s / "default.xbe", 64u << 20, {1, 2, 3}); },
                  true,
                  {},
                  6},
        // Tables that real discs never have: two folders sharing one, and a folder whose entry
        // points at the table holding it. Both would make the walk repeat itself.
        CheckCase{"shared_table", {"--share-table", "sub2", "sub"}, {}, false, Message(kDamaged)},
        CheckCase{"self_reference", {"--self-reference", "sub"}, {}, false, Message(kDamaged)},
        CheckCase{"table_of_16_MiB", {"--table-size", "sub", "16777216"}, {}, true, {}, 6},
        CheckCase{"table_of_16_MiB_and_1", {"--table-size", "sub", "16777217"}, {}, false, Message(kDamaged)},
        // More than 64 MiB of tables in all: five nested folders of 16 MiB each.
        CheckCase{"tables_beyond_64_MiB_in_all",
                  {"--table-size", "t", "16777216", "--table-size", "t/t", "16777216", "--table-size", "t/t/t",
                   "16777216", "--table-size", "t/t/t/t", "16777216", "--table-size", "t/t/t/t/t", "16777216"},
                  [](const fs::path& s) { WriteFile(s / "t" / "t" / "t" / "t" / "t" / "f", 1, 1); },
                  false,
                  Message(kDamaged)},
        // More entries than any real disc, and more path text than any real disc.
        CheckCase{"more_than_131072_entries", ManyEntries("t", 12), ManyEntriesTree("t", 12), false, Message(kDamaged)},
        CheckCase{"paths_beyond_16_mega_characters", ManyEntries(std::string(255, 'n'), 4),
                  ManyEntriesTree(std::string(255, 'n'), 4), false, Message(kDamaged)},
        CheckCase{"default_xbe_past_the_end", {"--set-size", "default.xbe", "0x3000000"}, {}, false, Message(kUnreadable), 6},
        CheckCase{"table_past_the_end", {"--truncate", "0x10800"}, {}, false, Message(kUnreadable)},
        CheckCase{"empty_file", {"--truncate", "0"}, {}, false, Message(kNotXbox)}),
    [](const testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

TEST(DiscCheckOther, ReportsTheDigestOfAnotherRelease) {
    TempDir tmp;
    MakeBase(tmp / "source");
    MakeImage(tmp / "source", tmp / "disc.iso");
    const install::Disc disc = install::CheckIso(Q(tmp / "disc.iso"));
    EXPECT_FALSE(disc.ok);
    const QString sha1 = QString::fromStdString(Sha1Sum(tmp / "source" / "default.xbe"));
    EXPECT_EQ(disc.sha1, sha1);
    EXPECT_EQ(disc.region, QString());
    EXPECT_EQ(disc.error, OtherRelease(sha1));
    EXPECT_EQ(disc.files, 6);
    EXPECT_EQ(disc.bytes, 5000 + 10 + 20 + 3000 + 4000 + 100);
}

TEST(DiscCheckOther, RefusesWhatIsNotARegularFile) {
    TempDir tmp;
    const fs::path fifo = tmp / "pipe.iso";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(tmp / "junk.iso", 200000, 7);
    struct Row {
        fs::path path;
        QString error;
    };
    const Row rows[] = {
        {tmp / "missing.iso", "Could not open " + Q(tmp / "missing.iso")},
        {tmp.path(), "Could not open " + Q(tmp.path())},
        {fifo, "Could not open " + Q(fifo)},  // must not wait for a writer
        {tmp / "junk.iso", kNotXbox},
    };
    for (const Row& row : rows) {
        const install::Disc disc = install::CheckIso(Q(row.path));
        EXPECT_FALSE(disc.ok);
        EXPECT_EQ(disc.error, row.error) << row.path;
        QString error;
        std::atomic<bool> cancel{false};
        EXPECT_FALSE(install::ExtractIso(Q(row.path), Q(tmp / "out"), {}, cancel, &error));
        EXPECT_EQ(error, row.error);
    }
}

// Of several top-level names that are default.xbe in some letter case, the check reads the
// first in byte order: the one that every reader of the extracted files takes too. The
// names are given in place (--rename), so the walk meets default.xbe last.
TEST(DiscCheckOther, OfSeveralDefaultXbeNamesTakesTheFirstInByteOrder) {
    // source file -> stored name; the tree is x2( x1, x3 ), walked x2, x3, x1.
    const std::pair<const char*, const char*> names[] = {
        {"x1", "default.xbe"}, {"x2", "DEFAULT.XBE"}, {"x3", "Default.Xbe"}};
    std::vector<std::string> renames;
    for (const auto& [file, name] : names)
        renames.insert(renames.end(), {"--rename", file, name});
    for (const auto& [release, release_name] : names) {
        SCOPED_TRACE(release_name);
        TempDir tmp;
        uint32_t seed = 1;
        for (const auto& [file, name] : names)
            WriteFile(tmp / "source" / file, 5000, seed++);
        MakeImage(tmp / "source", tmp / "disc.iso", renames);
        ReleaseScope scope(tmp / "source" / release);
        const install::Disc disc = install::CheckIso(Q(tmp / "disc.iso"));
        EXPECT_EQ(disc.sha1.toStdString(), Sha1Sum(tmp / "source" / "x2"));
        EXPECT_EQ(disc.ok, std::string(release) == "x2");
        EXPECT_EQ(disc.files, 3);
    }
}

// The loose default.xbe of a folder, found the same way: its name in any letter case, the
// first in byte order when several match, regular files only (links followed).
TEST(DiscXbeInFolder, FindsTheNameInAnyLetterCaseFirstInByteOrder) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        const char* found;  // "" for none
    };
    const auto files = [](std::vector<std::string> names) {
        return [names](const fs::path& folder) {
            for (const std::string& name : names)
                WriteFile(folder / name, 10, 1);
        };
    };
    const Row rows[] = {
        {"lower case", files({"default.xbe"}), "default.xbe"},
        {"capitals", files({"DEFAULT.XBE"}), "DEFAULT.XBE"},
        {"several", files({"default.xbe", "Default.Xbe", "DEFAULT.XBE", "dEFAULT.XBE"}), "DEFAULT.XBE"},
        {"other names", files({"default.xbe.bak", "xdefault.xbe", "default.xb", "default_xbe"}), ""},
        {"a folder first",
         [](const fs::path& folder) {
             fs::create_directories(folder / "DEFAULT.XBE");
             WriteFile(folder / "default.xbe", 10, 1);
         },
         "default.xbe"},
        {"a pipe first",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ASSERT_EQ(mkfifo((folder / "DEFAULT.XBE").c_str(), 0600), 0);
             WriteFile(folder / "default.xbe", 10, 1);
         },
         "default.xbe"},
        {"a link to a file",
         [](const fs::path& folder) {
             WriteFile(folder.parent_path() / "elsewhere.bin", 10, 1);
             fs::create_directories(folder);
             fs::create_symlink(folder.parent_path() / "elsewhere.bin", folder / "Default.xbe");
         },
         "Default.xbe"},
        {"a broken link first",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             fs::create_symlink(folder / "missing", folder / "DEFAULT.XBE");
             WriteFile(folder / "default.xbe", 10, 1);
         },
         "default.xbe"},
        {"an empty folder", [](const fs::path& folder) { fs::create_directories(folder); }, ""},
        {"no folder", [](const fs::path&) {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const fs::path folder = tmp / "assets";
        row.make(folder);
        const QString expected = *row.found ? Q(folder / row.found) : QString();
        EXPECT_EQ(install::FindXbe(Q(folder)), expected);
    }
    EXPECT_EQ(install::FindXbe(QString()), QString());
}

TEST(DiscRelease, MatchesOnlyExactLowerCaseDigests) {
    TempDir tmp;
    WriteFile(tmp / "x", 100, 1);
    const QString digest = QString::fromStdString(Sha1Sum(tmp / "x"));
    EXPECT_EQ(install::XbeRelease(digest), QString());
    EXPECT_TRUE(install::XbeRelease(digest).isNull());
    EXPECT_FALSE(install::SupportedXbe(digest));
    ReleaseScope scope(tmp / "x");
    EXPECT_EQ(install::XbeRelease(digest), "Test");
    EXPECT_TRUE(install::SupportedXbe(digest));
    EXPECT_FALSE(install::SupportedXbe(digest.toUpper()));
    EXPECT_FALSE(install::SupportedXbe(digest.left(39)));
    EXPECT_FALSE(install::SupportedXbe(QString()));
}

// ---------------------------------------------------------------------------------------------
// Extraction: cancel, progress and failures.

TEST(DiscExtract, CancelEndsBeforeTheNextChunk) {
    TempDir tmp;
    WriteFile(tmp / "source" / "default.xbe", 9 * 1024 * 1024, 1);  // three chunks
    WriteFile(tmp / "source" / "aa.bin", 100, 2);  // comes after default.xbe in the walk
    MakeImage(tmp / "source", tmp / "disc.iso");
    std::atomic<bool> cancel{false};
    const Extraction run = Extract(tmp / "disc.iso", tmp / "out", cancel, [&](qint64, qint64) { cancel = true; });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "Cancelled.");
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(run.progress[0], std::make_pair(qint64(0x400000), qint64(9 * 1024 * 1024 + 100)));
    // The file in hand stays as far as it got; the next one was never begun.
    EXPECT_EQ(fs::file_size(tmp / "out" / "default.xbe"), 0x400000u);
    EXPECT_FALSE(fs::exists(tmp / "out" / "aa.bin"));
}

TEST(DiscExtract, CancelBeforeStartStillCreatesEmptyFiles) {
    TempDir tmp;
    WriteFile(tmp / "source" / "a" / "empty1", 0, 1);
    WriteFile(tmp / "source" / "empty2", 0, 1);
    MakeImage(tmp / "source", tmp / "disc.iso");
    std::atomic<bool> cancel{true};
    const Extraction run = Extract(tmp / "disc.iso", tmp / "out", cancel);
    EXPECT_TRUE(run.ok) << run.error.toStdString();
    EXPECT_TRUE(run.progress.empty());
    EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "a" / "empty1"));
    EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "empty2"));

    WriteFile(tmp / "source" / "full", 1, 1);
    MakeImage(tmp / "source", tmp / "disc2.iso");
    const Extraction cancelled = Extract(tmp / "disc2.iso", tmp / "out2", cancel);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, "Cancelled.");
}

// Every folder of the disc is created, also one whose table is empty (size 0), nested or
// beside files: the game's own reader of the image lists them all.
TEST(DiscExtract, CreatesEveryFolderEvenAnEmptyOne) {
    TempDir tmp;
    const fs::path source = tmp / "source";
    MakeBase(source);
    for (const char* folder : {"empty", "nested/deeper/deepest", "sub/empty_beside_files", "sub2/a/b"})
        fs::create_directories(source / folder);
    WriteFile(source / "sub2" / "a" / "file.bin", 10, 7);
    MakeImage(source, tmp / "disc.iso");
    std::atomic<bool> cancel{false};
    const Extraction run = Extract(tmp / "disc.iso", tmp / "out", cancel);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    std::string diff;
    EXPECT_EQ(RunCommand("diff -r " + Quote(source.string()) + " " + Quote((tmp / "out").string()), &diff), 0)
        << diff;
    EXPECT_EQ(install::CheckIso(Q(tmp / "disc.iso")).files, 7);  // folders are not files

    // A file standing where an empty folder goes.
    WriteFile(tmp / "out2" / "nested" / "deeper", 1, 1);
    const Extraction blocked = Extract(tmp / "disc.iso", tmp / "out2", cancel);
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.error, "Could not write " + Q(tmp / "out2") + "/nested/deeper");
}

// Extracts in a child process whose files may not grow beyond limit bytes; returns the
// child's message, or a note when it did not fail.
QString ExtractWithSizeLimit(const fs::path& image, const fs::path& dest, rlim_t limit) {
    return InChildWithSizeLimit(limit, [&] {
        std::atomic<bool> cancel{false};
        QString error;
        const bool ok = install::ExtractIso(Q(image), Q(dest), {}, cancel, &error);
        return ok ? QByteArray("extracted") : error.toUtf8();
    });
}

TEST(DiscExtract, ReportsReadAndWriteFailures) {
    TempDir tmp;
    MakeBase(tmp / "source");
    std::atomic<bool> cancel{false};

    // File data cut off by the end of the image.
    MakeImage(tmp / "source", tmp / "short.iso", {"--set-size", "sub2/z.bin", "0x100000"});
    Extraction run = Extract(tmp / "short.iso", tmp / "out1", cancel);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "Could not read the disc image (is it complete?).");

    // The destination is a file, so nothing can be created below it.
    MakeImage(tmp / "source", tmp / "disc.iso");
    WriteFile(tmp / "blocker", 1, 1);
    run = Extract(tmp / "disc.iso", tmp / "blocker", cancel);
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.error.startsWith("Could not write " + Q(tmp / "blocker") + "/")) << run.error.toStdString();

    // A folder already stands where a file goes.
    fs::create_directories(tmp / "out3" / "a.txt");
    run = Extract(tmp / "disc.iso", tmp / "out3", cancel);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "Could not write " + Q(tmp / "out3") + "/a.txt");

    // A full disk: the files may not grow past a few bytes, the way a full disc stops writes.
    EXPECT_EQ(ExtractWithSizeLimit(tmp / "disc.iso", tmp / "out4", 16),
              "Could not write " + Q(tmp / "out4") + "/default.xbe (disk full?)");
}

// Nothing is written through a link below the destination, whether it stands at a folder's or
// a file's name: the extraction fails there and what the link leads to stays as it was.
TEST(DiscExtract, NothingIsWrittenThroughALinkBelowTheDestination) {
    const struct {
        const char* name;
        const char* link;    // below the destination
        const char* target;  // below the outside folder
    } cases[] = {
        {"a folder's name", "sub", "folder"},
        {"a file's name", "a.txt", "notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        MakeBase(tmp / "source");
        MakeImage(tmp / "source", tmp / "disc.iso");
        WriteFile(tmp / "outside" / "notes.txt", 5, 3);
        WriteFile(tmp / "outside" / "folder" / "keep.bin", 5, 4);
        fs::create_directories(tmp / "out");
        fs::create_symlink(tmp / "outside" / c.target, tmp / "out" / c.link);
        std::string before;
        ASSERT_EQ(RunCommand("ls -lR --time-style=+ " + Quote((tmp / "outside").string()) +
                                 " && cat " + Quote((tmp / "outside" / "notes.txt").string()) +
                                 " | od -c",
                             &before),
                  0);
        std::atomic<bool> cancel{false};
        const Extraction run = Extract(tmp / "disc.iso", tmp / "out", cancel);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error, "Could not write " + Q(tmp / "out") + "/" + c.link);
        std::string after;
        RunCommand("ls -lR --time-style=+ " + Quote((tmp / "outside").string()) + " && cat " +
                       Quote((tmp / "outside" / "notes.txt").string()) + " | od -c",
                   &after);
        EXPECT_EQ(after, before);
        EXPECT_TRUE(fs::is_symlink(tmp / "out" / c.link));
    }
}

}  // namespace
