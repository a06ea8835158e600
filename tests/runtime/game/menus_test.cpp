// The menu changes over guest memory laid out as the game's menu code leaves it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/features/warp.h"
#include "core/input/mouse.h"
#include "core/mem/mem.h"
#include "core/ui/ui.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_texts.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"

namespace {

using guest_kit::Guest;

// Guest addresses of the game data the hooks read; all lie in the pages SetUp commits, and both
// row tables lie in the page at 0x75E000, which SetUp also zeroes.
constexpr uint32_t kTableA = 0x75E718, kTableB = 0x75E760;
constexpr uint32_t kFrontEnd = 0x849800, kRecords = 0x849924, kItemCount = 0x7768D4;
constexpr uint32_t kPause = 0x87C828, kCursor = 0x8757FD, kPort = 0x776558;
constexpr uint32_t kMpFlag = 0x862D90, kCount = 0x6BD4C8;

// Reads a zero-terminated UTF-16 string and keeps only each code unit's low byte, which is enough
// for the ASCII texts these tests use; the terminator must lie in committed memory.
std::string Utf16(const Guest& g, uint32_t address) {
    std::string text;
    for (uint16_t unit; (unit = g.Read16(address)) != 0; address += 2) text.push_back(char(unit));
    return text;
}

// Writes each byte of text as one code unit, then a zero unit, so "AB" takes 6 bytes (0x41, 0x42,
// 0); returns the start so the call can sit inside an argument list.
uint32_t PutUtf16(Guest& g, uint32_t address, const std::string& text) {
    for (size_t i = 0; i <= text.size(); ++i)
        g.Write16(uint32_t(address + 2 * i), i < text.size() ? uint8_t(text[i]) : 0);
    return address;
}

// Takes every block the guest system pool has left, the part-used runs of the small block
// sizes included (a text of the runtime takes at most 32 bytes); the caller frees them.
std::vector<uint32_t> FillSystemPool() {
    std::vector<uint32_t> blocks;
    // The 1 MiB requests stop at the first failure, which can still leave room in part-used runs
    // of smaller sizes.
    for (uint32_t b; (b = mem::AllocSystem(1u << 20, 16)) != 0;) blocks.push_back(b);
    // Draining every size from 16 to 128 in steps of 16 leaves no block for a text of up to 32
    // bytes, so each hook's text allocation fails.
    for (uint32_t size = 16; size <= 128; size += 16)
        for (uint32_t b; (b = mem::AllocSystem(size, 16)) != 0;) blocks.push_back(b);
    return blocks;
}

// One Guest serves the whole suite; each test's SetUp recommits and clears the data pages and
// resets the game bodies and the runtime switches, so tests do not depend on each other's guest
// state.
class Menus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guest_ = new Guest; }
    static void TearDownTestSuite() {
        delete guest_;
        guest_ = nullptr;
    }
    void SetUp() override {
        // Only the pages of the game data read here; the page after the menu tables stays
        // uncommitted so a walk past them would fault.
        for (uint32_t page : {0x75E000u, 0x849000u, 0x87C000u, 0x875000u, 0x776000u, 0x862000u, 0x6BD000u})
            ASSERT_TRUE(mem::Commit(page, 0x1000));
        // The table-walk tests need this page uncommitted, so a read past the table page would
        // fault.
        ASSERT_FALSE(mem::IsCommitted(0x75F000));
        // Zero ids end a table, so clearing the page keeps rows left by an earlier test from being
        // read as part of this test's table.
        for (uint32_t a = 0x75E000; a < 0x75F000; a += 4) g_.Write32(a, 0);
        // The tests compare game_bodies::g_calls with the calls they make themselves, so the
        // counts must start from nothing here.
        game_bodies::Reset();
        warp::SetMultiplayer(false);
        ui::Close();
    }
    // Each row is three words; word w gets id*16 + w, and the first word is then overwritten with
    // the bare id, so id 0x10 gives 0x10, 0x101, 0x102, which shows whether whole rows moved.
    void Rows(uint32_t table, const std::vector<uint32_t>& ids) {
        for (size_t i = 0; i < ids.size(); ++i)
            for (uint32_t w = 0; w < 3; ++w) g_.Write32(uint32_t(table + 12 * i + 4 * w), ids[i] * 16 + w);
        for (size_t i = 0; i < ids.size(); ++i) g_.Write32(uint32_t(table + 12 * i), ids[i]);
    }
    // Reads the first word, the id, of each of the first rows rows.
    std::vector<uint32_t> Ids(uint32_t table, int rows) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < rows; ++i) ids.push_back(g_.Read32(table + 12 * i));
        return ids;
    }
    // Pushes args and a return address, runs fn, checks that it popped only the return address,
    // then drops the arguments as a cdecl caller does.
    void Call(GuestFunction fn, std::initializer_list<uint32_t> args = {}) {
        g_.PushCall(args);
        const uint32_t esp = g_.context().esp;
        fn(g_.context(), g_.base());
        EXPECT_EQ(g_.context().esp, esp + 4) << "the game's body returns as cdecl";
        g_.context().esp += 4 * uint32_t(args.size());
    }
    // An inline static needs no out-of-class definition; g_ binds to it when the fixture is
    // constructed, which happens after SetUpTestSuite.
    static inline Guest* guest_ = nullptr;
    Guest& g_ = *guest_;
};

// A string table: header (count), 6-byte entries, a text block.
struct Table {
    // record holds three words pointing at header, entries and block; header+4 is the entry count;
    // each entry is a 16-bit index followed by a 32-bit offset, in code units, into block.
    uint32_t record, header, entries, block;
};

// Text blocks lie low in guest memory as the game's own tables do (below the texts the runtime
// adds), one fresh block per table; with high the block lies above the whole system pool, where
// the runtime's texts are, whatever order the pool hands out its blocks in.
uint32_t FreshBlock(bool high) {
    // The statics persist across tests, so every table gets a new 0x400-byte block and never
    // reuses one an earlier test relabelled.
    static uint32_t next_low = 0x700000, next_high = mem::kPoolEnd + 0x10000000;
    uint32_t& next = high ? next_high : next_low;
    EXPECT_TRUE(mem::Commit(next, 0x400));
    next += 0x400;
    return next - 0x400;
}

// count is written on its own, separate from texts.size(), so a test can claim more entries than
// exist; for texts "ab" and "c", entry 1's offset is 3 (two units plus the terminator).
Table MakeTable(Guest& g, const std::vector<std::string>& texts, uint32_t count, bool high = false) {
    Table t{g.Alloc(16), g.Alloc(8), g.Alloc(6 * uint32_t(texts.size()) + 2), FreshBlock(high)};
    g.Write32(t.record, t.header);
    g.Write32(t.record + 4, t.entries);
    g.Write32(t.record + 8, t.block);
    g.Write32(t.header + 4, count);
    uint32_t offset = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        g.Write16(uint32_t(t.entries + 6 * i), uint16_t(i));
        g.Write32(uint32_t(t.entries + 6 * i + 2), offset);
        PutUtf16(g, t.block + 2 * offset, texts[i]);
        offset += uint32_t(texts[i].size()) + 1;
    }
    return t;
}

// The entry's offset is in code units, hence the factor of 2.
std::string EntryText(const Guest& g, const Table& t, int i) {
    return Utf16(g, t.block + 2 * g.Read32(t.entries + 6 * i + 2));
}

// Runs first: every text the changes need is still unmade, and the pool-full line not yet logged.
TEST_F(Menus, FullPoolSkipsEachChangeAndTheTextIsMadeOnALaterCall) {
    // The OnceText objects outlive each test, so once any test has made a text this test can no
    // longer see it unmade.
    for (menus::OnceText* text : {&menus::OnlinePlay(), &menus::FtOptions(), &menus::Multiplayer(), &menus::Blank()})
        if (text->Made() != 0) GTEST_SKIP() << "another test of this run made the texts first";
    // The front-end record's two words start as game text addresses, so an unchanged result is
    // visible.
    const uint32_t record = g_.Alloc(0x500);
    g_.Write32(record + 0x320, 0x5F7400);
    g_.Write32(record + 0x460, 0x5F7410);
    g_.Write32(kFrontEnd, record);
    const Table table = MakeTable(g_, {"Xbox Live", "& Co"}, 2);
    // A key that ends in _POSITION_X with at least one unit before it is the kind that relabels
    // (see the lookup test).
    const uint32_t key = PutUtf16(g_, g_.Alloc(0x100), "A_POSITION_X");
    // Reserves the stack frame whose slots at esp+0x1C and esp+0x28 the pause hooks read and
    // rewrite.
    g_.context().esp -= 0x100;
    const uint32_t esp = g_.context().esp;
    // Lays out five pause items with their marker bytes and the word at esp+0x1C, runs the items
    // hook with ebp = 5 items, then asks the options hook about item 2.
    auto pause = [&] {
        const uint32_t texts[] = {0x5F7400, 0x5F7410, 0x5F74CC, 0x5F74B0, 0x5F7420};
        for (uint32_t i = 0; i < 5; ++i) {
            g_.Write32(kPause + 4 * i, texts[i]);
            g_.Host(esp + 0x28 + i)[0] = uint8_t(0x40 + i);
        }
        g_.Write32(esp + 0x1C, 4);
        g_.context().ebp = 5;
        VarrowPauseItems(g_.context(), g_.base());
        g_.context().eax = 2;
        return VarrowPauseOptions(g_.context(), g_.base());
    };

    const std::vector<uint32_t> blocks = FillSystemPool();
    testing::internal::CaptureStderr();
    // Two rounds show that a failed text is tried again on the next call while the pool-full line
    // is logged once.
    for (int round = 0; round < 2; ++round) {
        Call(sub_00236030);
        Call(sub_003F9CB0, {table.record, key});
        EXPECT_FALSE(pause()) << "no options entry to take";
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_.Read32(record + 0x320), 0x5F7400u);
    EXPECT_EQ(g_.Read32(record + 0x460), 0x5F7410u);
    EXPECT_EQ(EntryText(g_, table, 0), "Xbox Live");
    EXPECT_EQ(EntryText(g_, table, 1), "& Co");
    EXPECT_EQ(g_.context().ebp, 5u) << "the pause list stays as the game built it";
    EXPECT_EQ(g_.Read32(kPause + 8), 0x5F74CCu);
    EXPECT_EQ(g_.ReadBytes(esp + 0x28, 5), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44}));
    EXPECT_EQ(g_.Read32(esp + 0x1C), 4u);
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("guest system pool is full", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    // Each hook still ran the game's body on both rounds even though its change was skipped.
    EXPECT_EQ(game_bodies::g_calls[0x00236030], 2);
    EXPECT_EQ(game_bodies::g_calls[0x003F9CB0], 2);
    for (uint32_t b : blocks) mem::FreeSystem(b);

    // With room again the same lookup relabels the same table, and the pause list changes.
    Call(sub_003F9CB0, {table.record, key});
    EXPECT_EQ(EntryText(g_, table, 0), "Multiplayer");
    EXPECT_EQ(EntryText(g_, table, 1), " ");
    EXPECT_TRUE(pause());
    // The item count drops from 5 to 4 once the options text exists.
    EXPECT_EQ(g_.context().ebp, 4u);
    EXPECT_EQ(Utf16(g_, g_.Read32(kPause + 8)), "FT_Options");
    // Releases the 0x100 bytes reserved above.
    g_.context().esp = esp + 0x100;
}

TEST_F(Menus, FrontEndDropsLeadingC9RowsAndRelabelsOnlyOnceTheTextExists) {
    // Only table B begins with a 0xC9 row; in table A the 0xC9 row comes second.
    Rows(kTableB, {0xC9, 0x10, 0x11, 0});
    Rows(kTableA, {0x20, 0xC9, 0x21, 0});
    const uint32_t record = g_.Alloc(0x500);
    g_.Write32(kFrontEnd, record);

    // The guest pool full: the change waits, nothing is written at guest 0, the body runs.
    const std::vector<uint32_t> blocks = FillSystemPool();
    Call(sub_00236030);
    EXPECT_EQ(g_.Read32(record + 0x320), 0u);
    EXPECT_EQ(g_.Read32(record + 0x460), 0u);
    for (uint32_t b : blocks) mem::FreeSystem(b);

    EXPECT_EQ(Ids(kTableB, 3), (std::vector<uint32_t>{0x10, 0x11, 0}));
    // The first row's second word is now 0x101, so the whole 12-byte row moved up, not just its
    // id.
    EXPECT_EQ(g_.Read32(kTableB + 4), 0x10u * 16 + 1) << "whole rows move up";
    EXPECT_EQ(Ids(kTableA, 4), (std::vector<uint32_t>{0x20, 0xC9, 0x21, 0})) << "only the first row counts";

    // The second call drops nothing more, because table B's first row is no longer 0xC9, and with
    // room in the pool the text is now made.
    Call(sub_00236030);
    EXPECT_EQ(Ids(kTableB, 3), (std::vector<uint32_t>{0x10, 0x11, 0}));
    const uint32_t online = g_.Read32(record + 0x320);
    ASSERT_NE(online, 0u);
    EXPECT_EQ(Utf16(g_, online), "Online Play");
    EXPECT_EQ(g_.Read32(record + 0x460), online);

    // A null front-end pointer: nothing is relabelled, and the body runs for the third time.
    g_.Write32(kFrontEnd, 0);
    Call(sub_00236030);
    EXPECT_EQ(game_bodies::g_calls[0x00236030], 3);
}

// A front-end record the game points at outside guest memory, wholly or with its second word
// past the end of its page: neither word is written and the body still runs.
TEST_F(Menus, FrontEndRecordOutsideGuestMemoryIsNotWritten) {
    ASSERT_TRUE(mem::IsCommitted(0x849C00, 0x400));
    ASSERT_FALSE(mem::IsCommitted(0x84A000));
    Rows(kTableB, {0x10, 0});
    Rows(kTableA, {0x20, 0});
    // The start of the uncommitted page; a record whose +0x320 word lies in the last committed
    // 0x400 bytes but whose +0x460 word does not; and an address far outside.
    const uint32_t records[] = {0x84A000, 0x84A000 - 0x400, 0xFFFFFF00};
    for (uint32_t record : records) {
        // Reset on each pass so a write by any of the three records shows.
        g_.Write32(0x84A000 - 0x400 + 0x320, 0x5A5A5A5A);
        g_.Write32(kFrontEnd, record);
        Call(sub_00236030);
        EXPECT_EQ(g_.Read32(0x84A000 - 0x400 + 0x320), 0x5A5A5A5Au) << std::hex << record;
    }
    EXPECT_EQ(game_bodies::g_calls[0x00236030], int(std::size(records)));
    g_.Write32(kFrontEnd, 0);
}

TEST_F(Menus, TableRunningIntoUncommittedMemoryStopsAtItsEnd) {
    // No terminator before the page ends.
    std::vector<uint32_t> ids(size_t((0x75F000 - kTableB) / 12), 0x30);
    ids[0] = 0xC9;
    Rows(kTableB, ids);
    Call(sub_00236030);
    // The leading 0xC9 row is still dropped and the next row moves up without the walk reading
    // past the page.
    EXPECT_EQ(g_.Read32(kTableB), 0x30u);
    EXPECT_EQ(game_bodies::g_calls[0x00236030], 1);
}

TEST_F(Menus, MenuFunctionsReportAMenuAndRunTheGame) {
    for (GuestFunction fn : {sub_0020C200, sub_002401F0, sub_00240570}) Call(fn);
    EXPECT_TRUE(mouse::MenuShown());
    EXPECT_EQ(game_bodies::g_calls.size(), 3u);
}

TEST_F(Menus, CountWordRaisedForTheCallAndRestored) {
    // Three 920-byte item records, with the byte at +0x100 set in the first and third.
    const uint32_t records = g_.Alloc(920 * 3);
    g_.Write32(kRecords, records);
    g_.Write32(kItemCount, 3);
    g_.Host(records + 0x100)[0] = 1;
    g_.Host(records + 2 * 920 + 0x100)[0] = 1;
    uint32_t seen = 0;
    // Records the count word while the body runs, then pops the return address as a cdecl body
    // would.
    game_bodies::g_action[0x0020C870] = [&](X86Context& c, uint8_t*) {
        seen = g_.Read32(kCount);
        c.esp += 4;
    };

    struct Case {
        const char* name;
        bool multiplayer;
        uint8_t flag;
        uint32_t old;
        uint32_t during;
    };
    const Case cases[] = {
        {"raised in multiplayer", true, 1, 2, 5},
        {"single player", false, 1, 2, 2},
        {"flag byte clear", true, 0, 2, 2},
        {"already at least n", true, 1, 6, 6},
    };
    for (const Case& k : cases) {
        warp::SetMultiplayer(k.multiplayer);
        g_.Host(kMpFlag)[0] = k.flag;
        g_.Write32(kCount, k.old);
        Call(sub_0020C870);
        EXPECT_EQ(seen, k.during) << k.name;
        // In every case the word is back to its old value after the call.
        EXPECT_EQ(g_.Read32(kCount), k.old) << k.name;
    }

    warp::SetMultiplayer(true);
    g_.Host(kMpFlag)[0] = 1;
    g_.Write32(kCount, 2);
    // A body that writes the word itself: the hook does not put the old value back over it.
    game_bodies::g_action[0x0020C870] = [&](X86Context& c, uint8_t*) {
        g_.Write32(kCount, 7);
        c.esp += 4;
    };
    Call(sub_0020C870);
    EXPECT_EQ(g_.Read32(kCount), 7u) << "the game's own value stays";

    g_.Write32(kCount, 2);
    game_bodies::g_action[0x0020C870] = [&](X86Context&, uint8_t*) {
        seen = g_.Read32(kCount);
        throw std::runtime_error("guest unwinds");
    };
    // Called by hand rather than through Call, because the throw skips Call's stack check; the
    // return address is popped below.
    g_.PushCall({});
    EXPECT_THROW(sub_0020C870(g_.context(), g_.base()), std::runtime_error);
    g_.context().esp += 4;
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(g_.Read32(kCount), 2u) << "restored when the body unwinds";

    // sub_0020C3B0 takes n from its second argument.
    g_.Write32(kCount, 1);
    game_bodies::g_action[0x0020C3B0] = [&](X86Context& c, uint8_t*) {
        seen = g_.Read32(kCount);
        c.esp += 4;
    };
    // The second argument, 4, becomes the value seen while the body runs.
    Call(sub_0020C3B0, {0x1234, 4});
    EXPECT_EQ(seen, 4u);
    Call(sub_0020C3B0, {0x1234, 9});
    EXPECT_EQ(seen, 1u) << "counts above 8 raise nothing";
    EXPECT_EQ(g_.Read32(kCount), 1u);
}

TEST_F(Menus, PauseListLosesItemTwoAndOffersTheOverlay) {
    const uint32_t texts[] = {0x5F7400, 0x5F7410, 0x5F74CC, 0x5F74B0, 0x5F7420, 0x5F7430};
    // Writes n item texts and their marker bytes at esp+0x28 onwards and sets ebp to the item
    // count.
    auto lay_out = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            g_.Write32(kPause + 4 * i, texts[i]);
            g_.Host(g_.context().esp + 0x28 + i)[0] = uint8_t(0x40 + i);
        }
        g_.context().ebp = n;
    };
    g_.context().esp -= 0x100;
    const uint32_t esp = g_.context().esp;

    // An unchanged pause menu keeps its own item 2 (before and after the text exists).
    lay_out(6);
    g_.context().eax = 2;
    EXPECT_FALSE(VarrowPauseOptions(g_.context(), g_.base()));

    // A three-item list is left as the game built it: still three items, with item 2 unchanged.
    lay_out(3);
    VarrowPauseItems(g_.context(), g_.base());
    EXPECT_EQ(g_.context().ebp, 3u);
    EXPECT_EQ(g_.Read32(kPause + 8), 0x5F74CCu);

    // With six items, item 2 becomes the options text, the texts from item 4 move up one slot, the
    // marker bytes lose the one at index 2 with a zero written at the end, and the word at
    // esp+0x1C drops from 4 to 3.
    lay_out(6);
    g_.Write32(esp + 0x1C, 4);
    g_.Write32(esp + 0x20, 2);
    g_.context().ebx = 6;
    VarrowPauseItems(g_.context(), g_.base());
    EXPECT_EQ(g_.context().ebp, 5u);
    EXPECT_EQ(g_.context().esp, esp);
    const uint32_t options = g_.Read32(kPause + 8);
    EXPECT_EQ(Utf16(g_, options), "FT_Options");
    EXPECT_EQ(g_.Read32(kPause + 12), texts[4]);
    EXPECT_EQ(g_.Read32(kPause + 16), texts[5]);
    EXPECT_EQ(g_.Read32(kPause + 20), texts[5]) << "the last text address stays";
    EXPECT_EQ(g_.ReadBytes(esp + 0x28, 6), (std::vector<uint8_t>{0x40, 0x41, 0x43, 0x44, 0x45, 0}));
    EXPECT_EQ(g_.Read32(esp + 0x1C), 3u);
    EXPECT_EQ(g_.Read32(esp + 0x20), 2u);
    EXPECT_EQ(g_.context().ebx, 6u);

    // Item 1 is not the options entry, so no overlay opens.
    g_.context().eax = 1;
    EXPECT_FALSE(VarrowPauseOptions(g_.context(), g_.base()));
    EXPECT_FALSE(ui::Open());
    // The port byte is set to 7 before the options item is chosen.
    g_.Host(kPort)[0] = 7;
    g_.context().eax = 2;
    EXPECT_TRUE(VarrowPauseOptions(g_.context(), g_.base()));
    EXPECT_TRUE(ui::Open());

    ui::Close();
    // A fresh game list that the items hook never saw: item 2 is the game's own, so no overlay
    // opens.
    lay_out(6);
    g_.context().eax = 2;
    EXPECT_FALSE(VarrowPauseOptions(g_.context(), g_.base())) << "the game's list before the hook ran";
    EXPECT_FALSE(ui::Open());
    g_.context().esp = esp + 0x100;
}

TEST_F(Menus, PauseOptionsOpenTheOverlayForTheMenusPort) {
    const uint32_t texts[] = {0x5F7400, 0x5F7410, 0x5F74CC, 0x5F74B0};
    for (uint32_t i = 0; i < 4; ++i) g_.Write32(kPause + 4 * i, texts[i]);
    g_.context().esp -= 0x100;
    g_.context().ebp = 4;
    VarrowPauseItems(g_.context(), g_.base());
    ASSERT_EQ(Utf16(g_, g_.Read32(kPause + 8)), "FT_Options");
    const struct {
        uint8_t byte;
        int port;
    } cases[] = {{0, 0}, {3, 3}, {4, -1}, {7, -1}, {0xFF, -1}};
    for (const auto& k : cases) {
        ui::Close();
        g_.Host(kPort)[0] = k.byte;
        g_.context().eax = 2;
        EXPECT_TRUE(VarrowPauseOptions(g_.context(), g_.base())) << int(k.byte);
        EXPECT_TRUE(ui::Open()) << int(k.byte);
        EXPECT_EQ(ui::Port(), k.port) << int(k.byte);
    }
    g_.context().esp += 0x100;
}

TEST_F(Menus, SmallHooks) {
    for (uint8_t start : {3, 1, 0}) {
        g_.Host(kCursor)[0] = start;
        VarrowMpMenuCursor(g_.context(), g_.base());
        // The cursor goes down by one and stops at 0.
        EXPECT_EQ(g_.Host(kCursor)[0], start ? start - 1 : 0);
    }
    VarrowOnlineItems(g_.context(), g_.base());
    EXPECT_FALSE(VarrowOnlineOptions(g_.context(), g_.base()));
}

TEST_F(Menus, LookupRelabelsATableOnceOnAPositionKey) {
    const std::vector<std::string> texts = {"Xbox Live", "& Co", "Xbox Live Arcade", "Yes"};
    auto lookup = [&](const Table& t, const std::string& key) {
        Call(sub_003F9CB0, {t.record, PutUtf16(g_, g_.Alloc(0x100), key)});
    };
    struct Case {
        const char* key;
        uint32_t word_c;
        bool relabelled;
    };
    // No unit before _POSITION_X, the wrong suffix, or a nonzero word at record+0xC: no relabel.
    const Case cases[] = {
        {"_POSITION_X", 0, false},
        {"A_POSITION_Y", 0, false},
        {"A_POSITION_X", 1, false},
        {"A_POSITION_X", 0, true},
        {"MENU_ITEM_POSITION_X", 0, true},
        // Keys are read up to 64 code units: a longer one is judged by its first 64.
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_POSITION_X", 0, true},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_POSITION_X", 0, false},
    };
    for (const Case& k : cases) {
        // A fresh table for each case, since a table is relabelled only once.
        const Table t = MakeTable(g_, texts, 4);
        g_.Write32(t.record + 0xC, k.word_c);
        lookup(t, k.key);
        EXPECT_EQ(EntryText(g_, t, 0), k.relabelled ? "Multiplayer" : "Xbox Live") << k.key;
        EXPECT_EQ(EntryText(g_, t, 1), k.relabelled ? " " : "& Co") << k.key;
        EXPECT_EQ(EntryText(g_, t, 2), "Xbox Live Arcade") << k.key;
        EXPECT_EQ(EntryText(g_, t, 3), "Yes") << k.key;
    }

    // The last relabelled record is not scanned again; another one in between lets it.
    const Table a = MakeTable(g_, texts, 4), b = MakeTable(g_, texts, 4);
    lookup(a, "A_POSITION_X");
    // Points entry 0 back at the first text, so a rescan of a would show as a relabel.
    g_.Write32(a.entries + 2, 0);
    lookup(a, "A_POSITION_X");
    EXPECT_EQ(EntryText(g_, a, 0), "Xbox Live");
    lookup(b, "A_POSITION_X");
    lookup(a, "A_POSITION_X");
    EXPECT_EQ(EntryText(g_, a, 0), "Multiplayer");

    // A block above the new texts cannot reach them: its entries stay.
    const Table high = MakeTable(g_, texts, 4, true);
    lookup(high, "A_POSITION_X");
    EXPECT_EQ(EntryText(g_, high, 0), "Xbox Live");

    // A key address of 0 and a lookup still reach the game.
    Call(sub_003F9CB0, {a.record, 0});
    // Seven cases plus five lookups in the sections after them plus the null-key call.
    EXPECT_EQ(game_bodies::g_calls[0x003F9CB0], int(std::size(cases)) + 6);
}

TEST_F(Menus, LookupCutsAnEntryCountPastCommittedMemory) {
    // The entry array's last entry ends where the page does; the count claims far more.
    const Table t = MakeTable(g_, {"Xbox Live", "& Co"}, 0x7FFFFFFF);
    // The last 12 bytes of the committed page, which fit exactly the two 6-byte entries copied
    // here.
    const uint32_t entries = 0x75F000 - 12;
    for (uint32_t w = 0; w < 12; w += 4) g_.Write32(entries + w, g_.Read32(t.entries + w));
    g_.Write32(t.record + 4, entries);
    Call(sub_003F9CB0, {t.record, PutUtf16(g_, g_.Alloc(0x100), "Z_POSITION_X")});
    // Both entries are relabelled even though the count claims more, so the walk ends at the
    // page's end.
    EXPECT_EQ(Utf16(g_, t.block + 2 * g_.Read32(entries + 2)), "Multiplayer");
    EXPECT_EQ(Utf16(g_, t.block + 2 * g_.Read32(entries + 8)), " ");
}

}  // namespace
