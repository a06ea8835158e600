// XeLoadSection and XeUnloadSection: the game's demand-loaded XBE sections, copied from the
// image file that the boot keeps, with the reference count in the section header.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/kernel/guest.h"
#include "core/kernel/objects/object.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/kernel/kernhle.h"

namespace kernel {
namespace {

constexpr uint32_t kStatusNoMemory = 0xC0000017;

// Section header fields as the game passes the header.
constexpr uint32_t kVirtualAddress = 4;
constexpr uint32_t kVirtualSize = 8;
constexpr uint32_t kRawAddress = 12;
constexpr uint32_t kRawSize = 16;
constexpr uint32_t kNameAddress = 20;
constexpr uint32_t kReferenceCount = 24;

}  // namespace

void kentry_XeLoadSection(X86Context& context, uint8_t* base) {
    const uint32_t header = EntryArg(context, base, 1);
    const uint32_t references = Get32(base, header + kReferenceCount);
    if (references == 0) {
        const uint32_t address = Get32(base, header + kVirtualAddress);
        const uint32_t virtual_size = Get32(base, header + kVirtualSize);
        const uint32_t raw_address = Get32(base, header + kRawAddress);
        const uint32_t raw_size = Get32(base, header + kRawSize);
        const std::string name = ReadCString(Get32(base, header + kNameAddress), 4096);
        // The section's range must fit the guest space and be committed before anything is
        // written to it; a failure leaves the reference count as it was.
        if (virtual_size != 0 &&
            (uint64_t(address) + virtual_size > 0x100000000ull ||
             !mem::Commit(address, virtual_size) || !mem::IsCommitted(address, virtual_size))) {
            logx::Write(3, "XeLoadSection %s at %08X+%X: the memory cannot be committed",
                        name.c_str(), address, virtual_size);
            EntryReturn(context, kStatusNoMemory, kwords_XeLoadSection);
            return;
        }
        std::memset(base + address, 0, virtual_size);
        const uint64_t file_size = g_image ? g_image->bytes.size() : 0;
        if (uint64_t(raw_address) + raw_size <= file_size) {
            const uint32_t count = std::min(virtual_size, raw_size);
            if (count) std::memcpy(base + address, g_image->bytes.data() + raw_address, count);
        }
        logx::Write(1, "XeLoadSection %s at %08X", name.c_str(), address);
    }
    Put32(base, header + kReferenceCount, references + 1);
    EntryReturn(context, 0, kwords_XeLoadSection);
}

void kentry_XeUnloadSection(X86Context& context, uint8_t* base) {
    const uint32_t header = EntryArg(context, base, 1);
    const uint32_t references = Get32(base, header + kReferenceCount);
    uint32_t status = kStatusInvalidParameter;
    if (references != 0) {
        // The memory stays committed: the game may load the section again.
        Put32(base, header + kReferenceCount, references - 1);
        status = 0;
    }
    EntryReturn(context, status, kwords_XeUnloadSection);
}

}  // namespace kernel
