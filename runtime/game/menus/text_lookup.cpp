// The game's text lookup: a trace of the keys looked up, and the one-time relabelling of a
// string table ("Xbox Live" becomes "Multiplayer", "& Co" a blank) when the front end looks up
// its first position key.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_texts.h"

namespace menus {
namespace {

constexpr uint32_t kMaxUnits = 64;
constexpr uint32_t kEntryBytes = 6;

// A UTF-16 guest text as bytes: at most 64 code units, up to a zero unit or the end of
// committed memory; units of 0x80 or more read as '?'.
std::string ReadText(const uint8_t* base, uint32_t address) {
    std::string text;
    for (uint32_t i = 0; i < kMaxUnits; ++i) {
        const uint32_t at = address + 2 * i;
        if (at < address || !mem::IsCommitted(at, 2)) break;
        const uint16_t unit = kernel::Get16(base, at);
        if (unit == 0) break;
        text.push_back(unit >= 0x80 ? '?' : char(unit));
    }
    return text;
}

void Trace(const std::string& key) {
    static const bool on = std::getenv("XBE_TRACE_STRINGS") != nullptr;
    if (!on) return;
    static std::mutex lock;
    static std::set<std::string> seen;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!seen.insert(key).second) return;
    }
    logx::Write(4, "strings: key %s", key.c_str());
}

bool EndsWithPositionX(const std::string& key) {
    static const std::string suffix = "_POSITION_X";
    return key.size() >= 12 && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Points an entry at a text: its offset field counts UTF-16 units from the text block. A text
// below the block, or too far above it, cannot be reached and the entry stays as it was.
void PointAt(uint8_t* base, uint32_t entry, uint32_t block, uint32_t text) {
    const int64_t units = (int64_t(text) - int64_t(block)) / 2;
    if (units < 0 || units > int64_t(UINT32_MAX)) return;
    kernel::Put32(base, entry + 2, uint32_t(units));
}

void Relabel(uint8_t* base, uint32_t record, const std::string& key) {
    // The last record relabelled: a record is scanned again only after another one was.
    static std::atomic<uint32_t> done{0};
    if (record == 0 || !EndsWithPositionX(key) || done.load() == record) return;
    if (!mem::IsCommitted(record, 16) || kernel::Get32(base, record + 0xC) != 0) return;
    // Without both texts the table is left for a later lookup.
    const uint32_t multiplayer = Multiplayer().Get();
    const uint32_t blank = Blank().Get();
    if (multiplayer == 0 || blank == 0) return;
    done.store(record);
    const uint32_t header = kernel::Get32(base, record);
    const uint32_t entries = kernel::Get32(base, record + 4);
    const uint32_t block = kernel::Get32(base, record + 8);
    if (!mem::IsCommitted(header + 4, 4)) return;
    const uint32_t count = kernel::Get32(base, header + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry64 = uint64_t(entries) + uint64_t(kEntryBytes) * i;
        // The count is cut where the entry array leaves committed memory.
        if (entry64 + kEntryBytes > 0x100000000ull || !mem::IsCommitted(uint32_t(entry64), kEntryBytes)) break;
        const uint32_t entry = uint32_t(entry64);
        const uint64_t text = uint64_t(block) + 2ull * kernel::Get32(base, entry + 2);
        if (text >= 0x100000000ull) continue;
        const std::string label = ReadText(base, uint32_t(text));
        if (label == "Xbox Live") PointAt(base, entry, block, multiplayer);
        else if (label == "& Co") PointAt(base, entry, block, blank);
    }
}

}  // namespace
}  // namespace menus

void sub_003F9CB0(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t record = args[1];
    const uint32_t key_address = args[2];
    if (key_address != 0) {
        const std::string key = menus::ReadText(base, key_address);
        menus::Trace(key);
        menus::Relabel(base, record, key);
    }
    __imp__sub_003F9CB0(ctx, base);
}
