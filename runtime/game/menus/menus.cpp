// The game's front-end and pause menus: rows removed, texts relabelled, the pause menu's options
// entry opening the overlay, and a count word of the multiplayer menus raised while they build.
#include <cstdint>

#include "core/features/warp.h"
#include "core/input/mouse.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "core/ui/ui.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_mouse.h"
#include "runtime/game/menus/menu_texts.h"

namespace menus {

OnceText& OnlinePlay() {
    static OnceText text("Online Play");
    return text;
}
OnceText& FtOptions() {
    static OnceText text("FT_Options");
    return text;
}
OnceText& Multiplayer() {
    static OnceText text("Multiplayer");
    return text;
}
OnceText& Blank() {
    static OnceText text(" ");
    return text;
}

namespace {

constexpr uint32_t kMenuTables[] = {0x75E760, 0x75E718};
constexpr uint32_t kRowBytes = 12;
constexpr uint32_t kRemovedId = 0xC9;
constexpr uint32_t kFrontEndTexts = 0x849800;
constexpr uint32_t kPauseItems = 0x87C828;
constexpr uint32_t kPauseDropped = 0x5F74CC;
constexpr uint32_t kPauseOptions = 0x5F74B0;
constexpr uint32_t kMpCursor = 0x8757FD;
constexpr uint32_t kMenuPort = 0x776558;
constexpr uint32_t kMpFlag = 0x862D90;
constexpr uint32_t kCountWord = 0x6BD4C8;
constexpr uint32_t kItemRecords = 0x849924;
constexpr uint32_t kItemCount = 0x7768D4;
constexpr uint32_t kItemRecordBytes = 920;

// Drops the leading 0xC9 row by moving the rows after it up, the terminator included. Rows
// are only moved while the next one lies in committed memory, so a table without a terminator
// ends where the memory does.
void DropLeadingRow(uint8_t* base, uint32_t table) {
    if (!mem::IsCommitted(table, kRowBytes) || kernel::Get32(base, table) != kRemovedId) return;
    for (uint32_t row = table;; row += kRowBytes) {
        const uint32_t next = row + kRowBytes;
        if (next < row || !mem::IsCommitted(next, kRowBytes)) return;
        for (uint32_t w = 0; w < kRowBytes; w += 4)
            kernel::Put32(base, row + w, kernel::Get32(base, next + w));
        if (kernel::Get32(base, row) == 0) return;
    }
}

// Raises the count word to n for one call of the game's body and puts the old value back
// afterwards (also when the body unwinds), unless the game wrote its own value meanwhile.
class CountRaise {
public:
    CountRaise(uint8_t* base, int32_t n) : base_(base), n_(uint32_t(n)) {
        if (!warp::Multiplayer() || n > 8 || base[kMpFlag] == 0) return;
        old_ = kernel::Get32(base, kCountWord);
        if (int32_t(old_) < n) {
            kernel::Put32(base, kCountWord, n_);
            raised_ = true;
        }
    }
    ~CountRaise() {
        if (raised_ && kernel::Get32(base_, kCountWord) == n_) kernel::Put32(base_, kCountWord, old_);
    }
    CountRaise(const CountRaise&) = delete;
    CountRaise& operator=(const CountRaise&) = delete;

private:
    uint8_t* base_;
    uint32_t n_;
    uint32_t old_ = 0;
    bool raised_ = false;
};

// The item records' count for the multiplayer menu: the item count plus one per item whose
// flag byte (+0x100) is set, stopping at 9; items past 8 count as they are.
int32_t MenuCount(const uint8_t* base) {
    const int32_t c = int32_t(kernel::Get32(base, kItemCount));
    const uint32_t p = kernel::Get32(base, kItemRecords);
    if (c <= 0 || p == 0) return 0;
    if (c > 8) return c;
    int32_t n = c;
    for (int32_t i = 0; i < c && n < 9; ++i) {
        // Records out in uncommitted memory: no count to raise.
        const uint32_t flag = p + kItemRecordBytes * uint32_t(i) + 0x100;
        if (flag < p || !mem::IsCommitted(flag, 1)) return 0;
        if (base[flag] != 0) ++n;
    }
    return n;
}

}  // namespace
}  // namespace menus

void sub_00236030(X86Context& ctx, uint8_t* base) {
    for (uint32_t table : menus::kMenuTables) menus::DropLeadingRow(base, table);
    const uint32_t online = menus::OnlinePlay().Get();
    const uint32_t record = kernel::Get32(base, menus::kFrontEndTexts);
    // The record's pointer comes from the game: both words are written, or neither.
    if (online != 0 && record <= 0xFFFFFFFF - 0x464 && menus::Readable(record + 0x320, 4) &&
        menus::Readable(record + 0x460, 4)) {
        kernel::Put32(base, record + 0x320, online);
        kernel::Put32(base, record + 0x460, online);
    }
    __imp__sub_00236030(ctx, base);
}

void sub_0020C200(X86Context& ctx, uint8_t* base) {
    mouse::InMenu();
    __imp__sub_0020C200(ctx, base);
}

void sub_002401F0(X86Context& ctx, uint8_t* base) {
    mouse::InMenu();
    __imp__sub_002401F0(ctx, base);
}

void sub_00240570(X86Context& ctx, uint8_t* base) {
    mouse::InMenu();
    __imp__sub_00240570(ctx, base);
}

void sub_0020C3B0(X86Context& ctx, uint8_t* base) {
    mouse::InMenu();
    const menus::CountRaise raise(base, int32_t(kernel::Args(ctx, base)[2]));
    __imp__sub_0020C3B0(ctx, base);
}

void sub_0020C870(X86Context& ctx, uint8_t* base) {
    mouse::InMenu();
    const menus::CountRaise raise(base, menus::MenuCount(base));
    // The panel's quads are captured while the game's body draws it.
    menus::PanelBegin();
    struct End {
        ~End() { menus::PanelEnd(); }
    } end;
    __imp__sub_0020C870(ctx, base);
}

void VarrowMpMenuCursor(X86Context&, uint8_t* base) {
    if (base[menus::kMpCursor] != 0) --base[menus::kMpCursor];
}

void VarrowOnlineItems(X86Context&, uint8_t*) {}

bool VarrowOnlineOptions(X86Context&, uint8_t*) { return false; }

void VarrowPauseItems(X86Context& ctx, uint8_t* base) {
    using namespace menus;
    const uint32_t n = ctx.ebp;
    if (int32_t(n) < 4 || kernel::Get32(base, kPauseItems + 8) != kPauseDropped) return;
    // Without the new entry's text the list stays as the game built it (tried again next time).
    const uint32_t options = FtOptions().Get();
    if (options == 0) return;
    const uint32_t flags = ctx.esp + 0x28;
    for (uint32_t i = 2; i + 2 <= n; ++i) {
        kernel::Put32(base, kPauseItems + 4 * i, kernel::Get32(base, kPauseItems + 4 * (i + 1)));
        base[flags + i] = base[flags + i + 1];
    }
    base[flags + n - 1] = 0;
    if (kernel::Get32(base, kPauseItems + 8) == kPauseOptions) kernel::Put32(base, kPauseItems + 8, options);
    ctx.ebp = n - 1;
    auto lower = [n](uint32_t index) { return index >= 3 && index <= n - 1 ? index - 1 : index; };
    kernel::Put32(base, ctx.esp + 0x1C, lower(kernel::Get32(base, ctx.esp + 0x1C)));
    kernel::Put32(base, ctx.esp + 0x20, lower(kernel::Get32(base, ctx.esp + 0x20)));
    ctx.ebx = lower(ctx.ebx);
}

bool VarrowPauseOptions(X86Context& ctx, uint8_t* base) {
    using namespace menus;
    // Item 2 is the overlay's entry only where the pause hook put "FT_Options" there; an
    // unchanged pause menu keeps the game's own item 2.
    const uint32_t options = FtOptions().Made();
    if (ctx.eax != 2 || options == 0 || kernel::Get32(base, kPauseItems + 8) != options) return false;
    const uint8_t port = base[kMenuPort];
    ui::Show(ui::Tab::kSettings, port < 4 ? int(port) : -1);
    return true;
}
