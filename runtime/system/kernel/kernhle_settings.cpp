// Non-volatile settings exports: the language, video and audio settings the game asks for,
// answered from the runtime settings; writes are ignored.
#include "runtime/system/kernel/kernhle_settings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/system/kernel/kernhle.h"

namespace kernel {
namespace {

constexpr uint32_t kIndexLanguage = 7;
// Indexes not listed in SettingValue read as 0; with kIndexAll the query instead fills the
// 256-byte block at fixed byte offsets.
constexpr uint32_t kIndexVideoFlags = 8;
constexpr uint32_t kIndexAudioFlags = 9;
// With this index the query reports the binary type, and a buffer of at least kBlockSize bytes
// gets the language at 232, video flags at 236, audio flags at 240, kDvdRegionAndMore at 88 and 1
// at 44.
constexpr uint32_t kIndexAll = 0xFFFF;  // the whole 256-byte settings block
constexpr uint32_t kBlockSize = 256;
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;
constexpr uint32_t kDvdRegionAndMore = 0x400100;  // index 259's value

// Counters for how many query and save calls have been logged, so frequent polling cannot flood
// the log.
std::atomic<int> g_query_lines{0};
std::atomic<int> g_save_lines{0};
constexpr int kQueryLineCap = 32;
constexpr int kSaveLineCap = 16;

// The relaxed load skips the atomic increment once the cap is passed; because fetch_add hands each
// caller a distinct old value, at most cap calls return true even when threads race.
bool UnderCap(std::atomic<int>& lines, int cap) {
    return lines.load(std::memory_order_relaxed) < cap && lines.fetch_add(1) < cap;
}

// One bit is always set and the widescreen bit is added, so a widescreen setting gives 0x00090000
// and otherwise 0x00080000.
uint32_t VideoFlags() { return 0x00080000u | (app::Widescreen() ? 0x00010000u : 0u); }

// Indexes 18 and 260 read as 1, 259 as kDvdRegionAndMore, and any other index as 0.
uint32_t SettingValue(uint32_t index) {
    switch (index) {
        case kIndexLanguage: return app::Language();
        case kIndexVideoFlags: return VideoFlags();
        case kIndexAudioFlags: return AudioFlags();
        case 18:
        case 260: return 1;
        case 259: return kDvdRegionAndMore;
        default: return 0;
    }
}

}  // namespace

uint32_t AudioFlags() {
    // strtoul stops at the first non-hex character, so "1A" gives 0x1A and text with no leading
    // hex digit gives 0; the log line appears only on this first call.
    static const uint32_t flags = [] {
        const char* text = std::getenv("XBE_AUDIO_FLAGS");
        if (!text) return 0u;
        const uint32_t value = uint32_t(std::strtoul(text, nullptr, 16));
        logx::Write(4, "kernel: audio flags %08X (XBE_AUDIO_FLAGS)", value);
        return value;
    }();
    return flags;
}

void kentry_ExQueryNonVolatileSetting(X86Context& context, uint8_t* base) {
    const uint32_t index = EntryArg(context, base, 1);
    const uint32_t type = EntryArg(context, base, 2);
    const uint32_t value = EntryArg(context, base, 3);
    const uint32_t length = EntryArg(context, base, 4);
    const uint32_t result_length = EntryArg(context, base, 5);
    // The whole caller buffer is zeroed first, so bytes the query does not write read as zero.
    if (value != 0 && length != 0) std::memset(base + value, 0, length);
    if (index == kIndexAll) {
        if (type) Put32(base, type, kTypeBinary);
        // A buffer shorter than 256 bytes stays zeroed, yet the result length still reports 256.
        if (value != 0 && length >= kBlockSize) {
            Put32(base, value + 232, app::Language());
            Put32(base, value + 236, VideoFlags());
            Put32(base, value + 240, AudioFlags());
            Put32(base, value + 88, kDvdRegionAndMore);
            Put32(base, value + 44, 1);
        }
        if (result_length) Put32(base, result_length, kBlockSize);
    } else {
        const uint32_t setting = SettingValue(index);
        if (type) Put32(base, type, kTypeDword);
        // A buffer under 4 bytes receives nothing, but the result length is still set to 4.
        if (value != 0 && length >= 4) Put32(base, value, setting);
        if (result_length) Put32(base, result_length, 4);
        if (UnderCap(g_query_lines, kQueryLineCap))
            logx::Write(1, "ExQueryNonVolatileSetting %X -> %X", index, setting);
    }
    // Returns 0 for every index, including ones with no known value.
    EntryReturn(context, 0, kwords_ExQueryNonVolatileSetting);
}

void kentry_ExSaveNonVolatileSetting(X86Context& context, uint8_t* base) {
    // The settings belong to the launcher's settings file; the game cannot change them.
    if (UnderCap(g_save_lines, kSaveLineCap))
        logx::Write(1, "ExSaveNonVolatileSetting %X ignored", EntryArg(context, base, 1));
    EntryReturn(context, 0, kwords_ExSaveNonVolatileSetting);
}

}  // namespace kernel
