// The effects-image downloads: the image comes from an XBE section, a game file or guest
// memory; the DSP loads it and the game receives a descriptor of its effects.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/effects/dsp_replaced.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_guest.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/game_file.h"

namespace audiohle {
namespace {

constexpr uint32_t kMaxImage = 16u << 20;
constexpr uint32_t kMinBlock = 64;
// No effect's memory block is larger than a whole image may be.
constexpr uint32_t kMaxBlock = kMaxImage;
constexpr uint64_t kImageC1 = 2052, kImageC2 = 2060, kImageTable = 2072;
constexpr uint32_t kEntryBytes = 32;

// A copy of guest memory: at most 16 MiB, and only when every byte is committed.
std::vector<uint8_t> CopyGuest(uint32_t address, uint64_t size) {
    size = std::min<uint64_t>(size, kMaxImage);
    if (size == 0 || uint64_t(address) + size > 0x100000000ull || !mem::IsCommitted(address, uint32_t(size)))
        return {};
    const uint8_t* from = kernel::g_base + address;
    return std::vector<uint8_t>(from, from + size);
}

// The memory of the last XBE section with that name; empty when there is none.
std::vector<uint8_t> SectionImage(const std::string& name) {
    const xbe::Section* found = nullptr;
    if (kernel::g_image) {
        for (const xbe::Section& section : kernel::g_image->sections)
            if (section.name == name)
                found = &section;
    }
    return found ? CopyGuest(found->virtual_address, found->virtual_size) : std::vector<uint8_t>{};
}

// A new zeroed system block of at least 64 bytes; 0 for a size past kMaxBlock or no room.
uint32_t Block(uint32_t size) {
    return size > kMaxBlock ? 0 : mem::AllocSystem(std::max(size, kMinBlock), 16);
}

// Gives back a descriptor's blocks (the first `entries` entries) and the descriptor itself;
// the effects' states in X memory are not blocks.
void FreeDesc(uint32_t desc, uint32_t entries) {
    for (uint32_t i = 0; i < entries; ++i)
        for (uint32_t pair = 0; pair < 4; ++pair) {
            const uint32_t address = guest::Read32(desc + 8 + kEntryBytes * i + 8 * pair);
            if (address && (address < sfxdsp::kXAddress || address >= sfxdsp::kXAddress + 4 * sfxdsp::kXWords))
                mem::FreeSystem(address);
        }
    mem::FreeSystem(desc);
}

}  // namespace

uint32_t EffectsDesc(const std::vector<uint8_t>& image, const std::string& label, uint32_t& desc) {
    desc = 0;
    const uint64_t table = kImageTable + 4 * (uint64_t(sfxdsp::ImageWord(image, kImageC1)) +
                                              sfxdsp::ImageWord(image, kImageC2));
    const uint32_t count = std::min(sfxdsp::ImageWord(image, table), sfxdsp::kMaxEffects);
    logx::Write(1, "audiohle: effects image %s, %u effects", label.c_str(), count);

    std::lock_guard lock(g_lock);
    sfxdsp::Load(image, reinterpret_cast<uint32_t*>(kernel::g_base + sfxdsp::kXAddress));
    const uint32_t made = mem::AllocSystem(kEntryBytes * std::max(count, 1u) + 8, 16);
    if (made == 0) {
        logx::Write(2, "audiohle: effects image %s: no memory for its descriptor", label.c_str());
        sfxdsp::Load({}, reinterpret_cast<uint32_t*>(kernel::g_base + sfxdsp::kXAddress));
        return kOutOfMemory;
    }
    guest::Write32(made, count);
    guest::Write32(made + 4, sfxdsp::ImageWord(image, table + 4));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = table + 12 + uint64_t(kEntryBytes) * i;  // pair 0's size
        const uint32_t entry = made + 8 + kEntryBytes * i;
        for (uint32_t pair = 0; pair < 4; ++pair) {
            const uint32_t size = sfxdsp::ImageWord(image, at + 8 * pair);
            // The state of an effect the DSP holds is its block of X memory.
            const uint32_t address = pair == 1 && i < sfxdsp::Count()
                                         ? sfxdsp::kXAddress + 4 * sfxdsp::StateOf(i)
                                         : Block(size);
            guest::Write32(entry + 8 * pair, address);
            guest::Write32(entry + 8 * pair + 4, size);
            if (address == 0) {
                // The game would take address 0 for the effect's memory: the download fails
                // whole, and the DSP is left without the image.
                logx::Write(2, "audiohle: effects image %s: no memory for effect %u's block of %u bytes",
                            label.c_str(), i, size);
                FreeDesc(made, i + 1);
                sfxdsp::Load({}, reinterpret_cast<uint32_t*>(kernel::g_base + sfxdsp::kXAddress));
                return kOutOfMemory;
            }
        }
    }
    desc = made;
    return kOk;
}

}  // namespace audiohle

void sub_004C5271(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    const std::string name = kernel::ReadCString(args[1], 4096);
    std::vector<uint8_t> image;
    if (args[3] & 1)
        image = audiohle::SectionImage(name);
    else
        kernel::ReadGameFile(name, image);
    uint32_t desc = 0;
    const uint32_t result = audiohle::EffectsDesc(image, name, desc);
    if (args[4])
        audiohle::guest::Write32(args[4], desc);
    audiohle::Return(context, result, 4);
}

void sub_004C4F97(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    uint32_t desc = 0;
    const uint32_t result = audiohle::EffectsDesc(audiohle::CopyGuest(args[2], args[3]), "from memory", desc);
    if (args[5])
        audiohle::guest::Write32(args[5], desc);
    audiohle::Return(context, result, 5);
}
