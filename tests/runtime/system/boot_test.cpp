// The boot over a hand-written XBE: what it loads, resolves, logs and starts, the data a
// relaunch carries over in launch.bin and display.bin, and the images it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/kernel/kernhle.h"
#include "tests/core/kernel_test_kit.h"
#include "tests/runtime/system/xbe_fixture.h"
#include "title/guest_code.h"

using namespace xbe_fixture;

// The converted code's entry point, as the boot compares it.
const uint32_t X86EntryPoint = kEntry;

namespace {

// Counts runs of the title's boot hook across the whole suite; tests compare it before and after a
// boot instead of expecting an absolute count.
std::atomic<int> g_hook_calls{0};
std::atomic<bool> g_hook_saw_sections{false};
std::atomic<bool> g_hook_saw_unresolved_thunks{false};

void BootHook() {
    ++g_hook_calls;
    // 0xA0 and 0xA1 are the first bytes of the two loaded sections, so this is true only if the
    // sections were copied before the hook ran.
    g_hook_saw_sections = kt::Read8(0x11000) == 0xA0 && kt::Read8(0x12000) == 0xA1;
    // An unresolved thunk slot still holds the import ordinal with the high bit set; this is true
    // only if the hook ran before the imports were resolved.
    g_hook_saw_unresolved_thunks = kt::Read32(kThunk) == (0x80000000u | 156);
}

// Builds the test title: one executable, "default.xbe", named "Game". That pairing is what the
// ImageExe cases expect, and BootHook is the hook the boot calls.
app::TitleInfo MakeTestTitle() {
    app::TitleInfo t;
    t.executables = {{"default.xbe", "Game"}};
    t.boot = &BootHook;
    return t;
}

}  // namespace

namespace app {
const TitleInfo kGame = MakeTestTitle();
}

namespace {

// What the main guest thread found.
struct MainRun {
    std::shared_ptr<kernel::Thread> thread;
    uint32_t tick_count = 0;
    // These start at 0xFF, which is not a level the thunks can report, so a read that never
    // happened cannot pass the expected 0.
    uint32_t raised_from = 0xFF, level_at_two = 0, level_after = 0xFF;
    std::string image_file_name;
    std::vector<uint8_t> tls;
    uint32_t fs_word = 0;
};
std::mutex g_run_lock;
// The guest's main thread publishes its findings here under g_run_lock, and the test reads them
// after Main() joins that thread.
std::unique_ptr<MainRun> g_run;

// Pushes a four-byte return address as a guest call would, passes the one argument in ecx, and
// calls whatever address the thunk slot now holds; eax after the call is the thunk's result.
uint32_t CallThunk(X86Context& c, uint8_t* base, uint32_t slot, uint32_t ecx) {
    c.esp -= 4;
    std::memcpy(base + c.esp, "\x10\x10\x01\x00", 4);
    c.ecx = ecx;
    dispatch::Call(c, base, kt::Read32(slot));
    return c.eax;
}

// The image's entry point: reads what the boot prepared through the thunk table only.
void Entry(X86Context& c, uint8_t* base) {
    auto run = std::make_unique<MainRun>();
    run->thread = kernel::CurrentRef();
    // Another test moves the thunk table. Reading the fixed kThunk slots there would read
    // unrelated bytes, so this path publishes only the thread.
    if (kernel::g_image->kernel_thunk != kThunk) {  // an image with a table of its own
        std::lock_guard<std::mutex> hold(g_run_lock);
        g_run = std::move(run);
        c.eax = 0;
        // Removes the return address and one more 4-byte word from the stack; eax 0 is the exit
        // status the first test expects.
        c.esp += 4 + 4;
        return;
    }
    // Slot 0 holds the address of a data export, so the tick count is read through it, not from
    // the slot itself.
    run->tick_count = kt::Read32(kt::Read32(kThunk + 0));
    // Raising to level 2 returns the previous level (expected 0); the KPCR byte then shows the new
    // level 2.
    run->raised_from = CallThunk(c, base, kThunk + 4, 2);
    run->level_at_two = kt::Read8(run->thread->kpcr + kernel::kKpcrIrql);
    CallThunk(c, base, kThunk + 8, 0);
    run->level_after = kt::Read8(run->thread->kpcr + kernel::kKpcrIrql);
    // Slot 12 points at an ANSI string structure; the first test expects the CD-ROM device path of
    // default.xbe.
    run->image_file_name = kernel::ReadAnsiString(kt::Read32(kThunk + 12));
    // The TLS pointer is 0 when the image has no TLS directory, as in the second boot of
    // DebugKeysAndStackAndTlsSizes. Only a non-zero pointer is followed to the data's address, and
    // 16 bytes are copied from there.
    if (const uint32_t tls = kt::Read32(run->thread->kthread + kernel::kKthreadTlsData)) {
        const uint32_t tls_data = kt::Read32(tls);
        run->tls.assign(base + tls_data, base + tls_data + 16);
    }
    {
        std::lock_guard<std::mutex> hold(g_run_lock);
        g_run = std::move(run);
    }
    c.eax = 0;
    c.esp += 4 + 4;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Appends each word in host byte order, so on a little-endian host Words({7}) is the bytes 07 00
// 00 00.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string s;
    for (uint32_t w : words) s.append(reinterpret_cast<const char*>(&w), 4);
    return s;
}

class Boot : public ::testing::Test {
protected:
    // Runs once for the suite: creates a fresh temp root and log, starts the kernel kit, and
    // registers Entry at kEntry so every boot's main thread runs Entry.
    static void SetUpTestSuite() {
        root_ = std::filesystem::path(::testing::TempDir()) / "boot_test";
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "assets");
        ASSERT_TRUE(logx::Init(root_ / "logs", "boot", false));
        kt::Boot();
        dispatch::Register(kEntry, &Entry);
    }

    void SetUp() override {
        // Each test gets its own data directory, so launch.bin and display.bin from one test never
        // reach another.
        data_ = root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(data_);
        // Every boot reuses the one image range; start each from a blank image and no
        // carried-over display.
        if (mem::IsCommitted(kBase, kImageSize)) std::memset(mem::Base() + kBase, 0, kImageSize);
        kernel::SetSavedDataAddress(0);
        // The launch page pointer exists only after a boot has allocated the page, so it is
        // cleared only then.
        if (kernel::g_launch_data_page_va) kt::Write32(kernel::g_launch_data_page_va, 0);
    }

    // Boots the image; returns Boot's result and the log lines it wrote.
    bool Run(std::vector<uint8_t> image, const std::string& name = "default.xbe") {
        {
            std::lock_guard<std::mutex> hold(g_run_lock);
            // Clearing g_run makes Main() wait for this boot's entry, not one left over from an
            // earlier boot.
            g_run.reset();
        }
        logx::Flush();
        // The log is flushed and its length noted first, so log_ holds only the lines this boot
        // wrote.
        const size_t start = ReadText(logx::Path()).size();
        const bool ok = kernel::Boot(std::move(image), name, (root_ / "assets").string(),
                                     data_.string());
        logx::Flush();
        log_ = ReadText(logx::Path()).substr(start);
        return ok;
    }

    // Waits for the main thread to end and gives what it saw.
    const MainRun& Main() {
        EXPECT_TRUE(kt::Eventually([] {
            std::lock_guard<std::mutex> hold(g_run_lock);
            return g_run != nullptr;
        }));
        // Joining before returning lets the caller read finished and exit_status, and keeps the
        // thread from outliving the next boot that reuses the image range.
        kt::Join(g_run->thread);
        return *g_run;
    }

    bool Logged(const std::string& line) const { return log_.find(line) != std::string::npos; }

    static inline std::filesystem::path root_;
    std::filesystem::path data_;
    std::string log_;
};

TEST_F(Boot, LoadsResolvesAndStartsTheMainThread) {
    const int hooks = g_hook_calls;
    ASSERT_TRUE(Run(Make())) << log_;
    EXPECT_TRUE(Logged("boot: title 4D530042, entry 00011000, 3 sections")) << log_;
    EXPECT_TRUE(Logged("boot: library XAPILIB  1.0.5849\n")) << log_;
    EXPECT_TRUE(Logged("boot: library XBOXKRNL 1.0.5850\n")) << log_;
    EXPECT_TRUE(Logged("boot: kernel import 9 (HalReadSMCTrayState) has no implementation"))
        << log_;
    EXPECT_TRUE(Logged("boot: kernel imports resolved, 1 missing")) << log_;
    // Stack commit 0x8000 gives 0x10000; TLS of 10 bytes and no zero fill gives 20.
    EXPECT_TRUE(Logged("start 00011000, stack 65536, TLS 20")) << log_;

    ASSERT_NE(kernel::g_image, nullptr);
    EXPECT_EQ(kernel::g_image->title_id, kTitleId);
    EXPECT_EQ(kernel::g_base, mem::Base());
    // The launch file lives in this test's data directory, not in the assets directory.
    EXPECT_EQ(kernel::g_launch_file, (data_ / "launch.bin").string());

    // The boot hook ran once, after the sections and before the thunks.
    EXPECT_EQ(g_hook_calls, hooks + 1);
    EXPECT_TRUE(g_hook_saw_sections);
    EXPECT_TRUE(g_hook_saw_unresolved_thunks);

    // Headers and pre-load sections copied; .data only its raw bytes; .extra left alone.
    EXPECT_EQ(std::memcmp(mem::Base() + kBase, "XBEH", 4), 0);
    // The last byte of the first loaded section's page is copied; for .data, only bytes inside its
    // raw size (up to 0x127FF) are copied, and the byte after them stays zero.
    EXPECT_EQ(kt::Read8(0x11FFF), 0xA0);
    EXPECT_EQ(kt::Read8(0x127FF), 0xA1);
    EXPECT_EQ(kt::Read8(0x12800), 0);
    EXPECT_EQ(kt::Read8(0x14000), 0);
    // The word at offset 24 of each 56-byte section header is 1 for the two loaded sections and 0
    // for .extra.
    EXPECT_EQ(kt::Read32(kSectionHeaders + 24), 1u);
    EXPECT_EQ(kt::Read32(kSectionHeaders + 56 + 24), 1u);
    EXPECT_EQ(kt::Read32(kSectionHeaders + 112 + 24), 0u);

    // Thunks: data exports become their blocks, functions their dispatcher addresses, the
    // missing one its address too.
    EXPECT_EQ(kt::Read32(kThunk + 0), kernel::DataAddress(156));
    EXPECT_EQ(kt::Read32(kThunk + 4), dispatch::KernelThunkAddress(160));
    EXPECT_EQ(kt::Read32(kThunk + 8), dispatch::KernelThunkAddress(161));
    EXPECT_EQ(kt::Read32(kThunk + 12), kernel::DataAddress(326));
    EXPECT_EQ(kt::Read32(kThunk + 16), dispatch::KernelThunkAddress(9));
    // Slot 20 is the table's zero terminator and is left as 0.
    EXPECT_EQ(kt::Read32(kThunk + 20), 0u);

    // The D: drive maps to the assets directory, and backslashes become slashes.
    EXPECT_EQ(kernel::ResolvePath("D:\\media\\a.bin"),
              ((root_ / "assets").string() + "/media/a.bin"));

    const MainRun& run = Main();
    EXPECT_EQ(run.raised_from, 0u);
    EXPECT_EQ(run.level_at_two, 2u);
    EXPECT_EQ(run.level_after, 0u);
    EXPECT_EQ(run.image_file_name, "\\Device\\CdRom0\\default.xbe");
    EXPECT_EQ(std::string(run.tls.begin(), run.tls.begin() + 10), std::string("TLSDATA!\x01\x02", 10));
    // finished and exit_status are read under the dispatch lock that guards thread state.
    std::lock_guard<std::mutex> hold(kernel::DispatchLock());
    EXPECT_TRUE(run.thread->finished);
    EXPECT_EQ(run.thread->exit_status, 0u);
}

TEST_F(Boot, DebugKeysAndStackAndTlsSizes) {
    std::vector<uint8_t> image = Make(true);
    // 0x20000 is 131072, the stack size the log line below expects.
    Put32(image, 0x130, 0x20000);                       // stack commit kept
    Put32(image, RawOffset(kTlsDirectory) + 16, 0x31);  // zero fill: 10 + 0x31 -> 64, + 4
    ASSERT_TRUE(Run(image)) << log_;
    EXPECT_TRUE(kernel::g_image->debug_key);
    EXPECT_TRUE(Logged("start 00011000, stack 131072, TLS 68")) << log_;
    // Each boot's main thread is joined before the next boot reuses the image.
    Main();

    image = Make();
    // A TLS directory address of 0 means no TLS, so the log reports TLS 0.
    Put32(image, 0x12C, 0);  // no TLS at all
    ASSERT_TRUE(Run(image)) << log_;
    EXPECT_TRUE(Logged("start 00011000, stack 65536, TLS 0")) << log_;
    Main();
}

TEST_F(Boot, RefusesWhatItCannotRun) {
    std::vector<uint8_t> short_file = Make();
    short_file.resize(383);
    EXPECT_FALSE(Run(short_file, "short.xbe"));
    EXPECT_TRUE(Logged("boot: short.xbe: not an XBE")) << log_;

    std::vector<uint8_t> other_entry = Make();
    // The retail key decodes this to 0x00011010, a well-formed entry that differs from the
    // converted code's entry, so the image is refused as the wrong executable.
    Put32(other_entry, 0x128, 0x00011010 ^ kRetailEntryKey);
    EXPECT_FALSE(Run(other_entry, "other.xbe"));
    EXPECT_TRUE(Logged("boot: other.xbe entry 00011010 does not match the recompiled entry "
                       "00011000, wrong executable"))
        << log_;

    std::vector<uint8_t> unknown_keys = Make();
    // A plain, unkeyed address decodes under neither key to something the boot accepts, so this
    // case fails on the key, not on the address.
    Put32(unknown_keys, 0x128, kEntry);
    EXPECT_FALSE(Run(unknown_keys, "keys.xbe"));
    EXPECT_TRUE(Logged("boot: keys.xbe: entry point key not recognised")) << log_;

    std::vector<uint8_t> damaged = Make();
    Put32(damaged, kSectionHeaders - kBase + 16, 0x10000);  // .text raw data past the file
    EXPECT_FALSE(Run(damaged, "damaged.xbe"));
    EXPECT_TRUE(Logged("boot: damaged.xbe: not an XBE")) << log_;
}

// A thunk table that never ends stops at the end of the image instead of reading past it.
TEST_F(Boot, ThunkTableEndsAtTheImageEnd) {
    std::vector<uint8_t> image = Make();
    // File offset of the third 56-byte section header, the one for .extra.
    const uint32_t extra = kSectionHeaders - kBase + 112;
    Put32(image, extra + 0, 0x3);          // .extra now pre-load ...
    Put32(image, extra + 12, 0x2000);      // ... with .data's raw bytes (0xA1...) to its end
    Put32(image, extra + 16, 0x1000);
    // Places the thunk table inside .extra at 0x14400, where the raw bytes copied from .data
    // contain no zero terminator before the image end.
    Put32(image, 0x158, 0x00014400 ^ kRetailThunkKey);
    ASSERT_TRUE(Run(image)) << log_;
    // 0x14400 .. 0x15000: 0x300 words, each an ordinal without an export.
    EXPECT_TRUE(Logged("boot: kernel imports resolved, 768 missing")) << log_;
    // The last word before the image end was still rewritten, so resolution reached the end and
    // stopped there.
    EXPECT_EQ(kt::Read32(0x00014FFC), dispatch::KernelThunkAddress(0));
    Main();
}

TEST_F(Boot, DisplayWithoutLaunchDataIsDeletedUnread) {
    // A well-formed display file with 16 pixel bytes but no launch.bin beside it is deleted
    // without being loaded.
    WriteFile(data_ / "display.bin", Words({0x50535044, 0, 0, 0, 16, 1, 0}) + std::string(16, 'p'));
    ASSERT_TRUE(Run(Make())) << log_;
    EXPECT_FALSE(std::filesystem::exists(data_ / "display.bin"));
    EXPECT_EQ(kernel::SavedDataAddress(), 0u);
    EXPECT_EQ(kt::Read32(kernel::g_launch_data_page_va), 0u);
    EXPECT_FALSE(Logged("boot: launch data")) << log_;
    Main();
}

TEST_F(Boot, LaunchDataAndDisplayCarryOver) {
    // Type 7, then a word equal to the title id that the first test's log line shows, then 92
    // filler bytes, for 100 bytes in all.
    const std::string launch = Words({7, 0x4D530042}) + std::string(92, 'L');  // 100 bytes
    WriteFile(data_ / "launch.bin", launch);
    std::string pixels(256, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(i);
    WriteFile(data_ / "display.bin",
              Words({0x50535044, 0x00240003, 0x1234, 0x5678, 256, 1, 3}) + pixels + "pic");
    ASSERT_TRUE(Run(Make())) << log_;
    EXPECT_TRUE(Logged("boot: launch data from the previous run, type 7")) << log_;
    EXPECT_TRUE(Logged("boot: display kept from the previous run, 256 bytes, marked")) << log_;
    EXPECT_FALSE(std::filesystem::exists(data_ / "launch.bin"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "display.bin"));

    const uint32_t page = kt::Read32(kernel::g_launch_data_page_va);
    ASSERT_NE(page, 0u);
    EXPECT_EQ(page % 4096, 0u);
    EXPECT_EQ(std::memcmp(mem::Base() + page, launch.data(), launch.size()), 0);
    // Only the 100 launch bytes are copied; the rest of the page must be zero.
    for (uint32_t i = 100; i < 4096; ++i) ASSERT_EQ(kt::Read8(page + i), 0) << i;

    const uint32_t h = kernel::SavedDataAddress();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(kt::Read32(h + 0), 0x00240001u);
    // The second word holds the physical address of the pixels, which start 64 bytes after the
    // saved header.
    EXPECT_EQ(kt::Read32(h + 4), mem::PhysicalFromVirtual(h + 64));
    EXPECT_EQ(kt::Read32(h + 8), 0u);
    EXPECT_EQ(kt::Read32(h + 12), 0x1234u);
    EXPECT_EQ(kt::Read32(h + 16), 0x5678u);
    EXPECT_EQ(std::memcmp(mem::Base() + h + 64, pixels.data(), pixels.size()), 0);
    EXPECT_EQ(kernel::KeptPicture(), "pic");
    EXPECT_TRUE(kernel::KeptDisplayMarked());
    Main();
}

TEST_F(Boot, DamagedDisplayFilesAreIgnored) {
    const std::string pixels(64, 'p');
    struct Case {
        const char* what;
        std::string bytes;
        bool kept;
        const char* name;
    } cases[] = {
        {"name too long", Words({0x50535044, 0, 0, 0, 64, 0, 1041}) + pixels + std::string(1041, 'n'), false, ""},
        {"no pixels", Words({0x50535044, 0, 0, 0, 0, 0, 0}), false, ""},
        {"too many pixels", Words({0x50535044, 0, 0, 0, 0x800001, 0, 0}) + pixels, false, ""},
        {"wrong magic", Words({0x50535045, 0, 0, 0, 64, 0, 0}) + pixels, false, ""},
        {"short header", Words({0x50535044, 0, 0}), false, ""},
        {"short pixels", Words({0x50535044, 0, 0, 0, 65, 0, 0}) + pixels, false, ""},
        {"short name", Words({0x50535044, 0, 0, 0, 64, 0, 8}) + pixels + "abc", true, ""},
        {"unmarked", Words({0x50535044, 0, 0, 0, 64, 0, 2}) + pixels + "ok", true, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no saved display, so the kept check reflects only this run.
        kernel::SetSavedDataAddress(0);
        // The display file is read only when launch data is present, so each case writes
        // launch.bin too.
        WriteFile(data_ / "launch.bin", Words({1}));
        WriteFile(data_ / "display.bin", c.bytes);
        ASSERT_TRUE(Run(Make())) << log_;
        EXPECT_EQ(kernel::SavedDataAddress() != 0, c.kept);
        if (c.kept) {
            EXPECT_EQ(kernel::KeptPicture(), c.name);
            EXPECT_FALSE(kernel::KeptDisplayMarked());
        }
        EXPECT_FALSE(std::filesystem::exists(data_ / "display.bin"));
        Main();
    }
}

// With no contiguous memory left, launch data is an error, not a write at guest address 0.
TEST_F(Boot, NoMemoryForTheLaunchPageFailsTheBoot) {
    std::vector<uint32_t> taken;
    // Halving from 128 MiB down to 4 KiB takes every contiguous block, so not even a single page
    // remains for the launch data.
    for (uint32_t size = 0x08000000; size >= 4096; size /= 2)
        while (uint32_t block = mem::AllocContiguous(size, 0, 0xFFFFFFFF, 4096))
            taken.push_back(block);
    WriteFile(data_ / "launch.bin", Words({3}));
    EXPECT_FALSE(Run(Make()));
    EXPECT_TRUE(Logged("boot: default.xbe: no memory for the launch data page")) << log_;
    EXPECT_EQ(kt::Read32(kernel::g_launch_data_page_va), 0u);
    // Returns the blocks so later tests can allocate again.
    for (uint32_t block : taken) mem::FreeContiguous(block);
}

TEST(ImageExe, MatchesThisGamesTitlePaths) {
    const struct {
        const char* path;
        const char* exe;
    } cases[] = {
        {"\\Device\\CdRom0\\default.xbe", "Game"},
        {"D:\\DEFAULT.XBE", "Game"},
        {"\\Device\\Harddisk0\\Partition1;default.xbe", "Game"},
        {"default.xbe", "Game"},
        {"D:\\media\\default.xbe", "Game"},
        {"D:\\mydefault.xbe", nullptr},
        {"D:/default.xbe", nullptr},
        {"", nullptr},
        {"D:\\other.xbe", nullptr},
    };
    // Only a final name component equal to default.xbe, in any letter case and after a backslash
    // or a semicolon, maps to "Game"; a forward slash does not count as a separator.
    for (const auto& c : cases) EXPECT_STREQ(kernel::ImageExe(c.path), c.exe) << c.path;
}

}  // namespace
