// Device, display and hardware exports that this system answers with fixed values: shutdown,
// the file-system cache, volumes, I/O requests, the network PHY and the video encoder.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/boot_exit.h"
#include "runtime/system/kernel/kernhle.h"

namespace kernel {

namespace {

constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010;

// FILE_FS_INFORMATION_CLASS values the game asks IoQueryVolumeInformation for.
constexpr uint32_t kFsSizeInformation = 3;
constexpr uint32_t kFsDeviceInformation = 4;
constexpr uint32_t kDeviceTypeDisk = 7;

// FscSetCacheSize stores the value and FscGetCacheSize returns it; no cache exists behind the
// number, and it starts at 16.
std::atomic<uint32_t> g_cache_size{16};  // file-system cache pages

// Caps the volume-query log at kVolumeLineCap lines, checked the same way as the settings log
// caps.
std::atomic<int> g_volume_lines{0};
constexpr int kVolumeLineCap = 16;

uint32_t Arg(const X86Context& context, const uint8_t* base, uint32_t i) {
    return EntryArg(context, base, i);
}

}  // namespace

// ---- Display and saved data ----

void kentry_AvGetSavedDataAddress(X86Context& context, uint8_t*) {
    // Returns the address last stored by AvSetSavedDataAddress through the boot layer's saved-data
    // accessors.
    EntryReturn(context, SavedDataAddress(), kwords_AvGetSavedDataAddress);
}

void kentry_AvSetSavedDataAddress(X86Context& context, uint8_t* base) {
    SetSavedDataAddress(Arg(context, base, 1));
    EntryReturn(context, 0, kwords_AvSetSavedDataAddress);
}

// The mode is accepted with status 0 and nothing on the host display changes.
void kentry_AvSetDisplayMode(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_AvSetDisplayMode);
}

void kentry_AvSendTVEncoderOption(X86Context& context, uint8_t* base) {
    const uint32_t option = Arg(context, base, 2);
    // Nothing is written unless argument 4 is a non-null result pointer; option 6 gives 0x480104,
    // or 0x490104 when widescreen, and every other option gives 0.
    if (const uint32_t result = Arg(context, base, 4)) {
        // Option 6 asks for the video flags: the encoder's standard, widescreen when the
        // picture is wider than 4:3.
        const uint32_t value = option == 6 ? 0x480104u | (app::Widescreen() ? 0x00010000u : 0u) : 0u;
        Put32(base, result, value);
    }
    EntryReturn(context, 0, kwords_AvSendTVEncoderOption);
}

// ---- Shutdown and the system controller ----

void kentry_HalInitiateShutdown(X86Context&, uint8_t*) { Shutdown(0); }

// Reports that no reset or shutdown is pending.
void kentry_HalIsResetOrShutdownPending(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_HalIsResetOrShutdownPending);
}

void kentry_HalRegisterShutdownNotification(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_HalRegisterShutdownNotification);
}

void kentry_HalWriteSMCScratchRegister(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_HalWriteSMCScratchRegister);
}

void kentry_HalEnableSecureTrayEject(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_HalEnableSecureTrayEject);
}

void kentry_HalReadWritePCISpace(X86Context& context, uint8_t* base) {
    const uint32_t buffer = Arg(context, base, 4);
    const uint32_t length = Arg(context, base, 5);
    // Only the low byte of argument 6 decides between read and write.
    const bool write = Arg(context, base, 6) & 0xFF;
    // There is no PCI space: reads see zeros, writes go nowhere.
    if (!write && buffer != 0 && length != 0) std::memset(base + buffer, 0, length);
    EntryReturn(context, 0, kwords_HalReadWritePCISpace);
}

// ---- File-system cache and volumes ----

void kentry_FscGetCacheSize(X86Context& context, uint8_t*) {
    EntryReturn(context, g_cache_size.load(std::memory_order_relaxed), kwords_FscGetCacheSize);
}

void kentry_FscSetCacheSize(X86Context& context, uint8_t* base) {
    g_cache_size.store(Arg(context, base, 1), std::memory_order_relaxed);
    EntryReturn(context, 0, kwords_FscSetCacheSize);
}

void kentry_FscInvalidateIdleBlocks(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_FscInvalidateIdleBlocks);
}

void kentry_IoDismountVolume(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_IoDismountVolume);
}

void kentry_IoDismountVolumeByName(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_IoDismountVolumeByName);
}

void kentry_IoQueryVolumeInformation(X86Context& context, uint8_t* base) {
    const uint32_t device = Arg(context, base, 1);
    const uint32_t information_class = Arg(context, base, 2);
    const uint32_t length = Arg(context, base, 3);
    const uint32_t buffer = Arg(context, base, 4);
    // At most kVolumeLineCap calls are logged, even when threads race.
    if (g_volume_lines.load(std::memory_order_relaxed) < kVolumeLineCap &&
        g_volume_lines.fetch_add(1) < kVolumeLineCap)
        logx::Write(1, "IoQueryVolumeInformation device %08X class %u len %u", device,
                    information_class, length);
    if (buffer != 0) {
        // Exactly length bytes are zeroed first, so a class other than 3 or 4 gets a zeroed buffer
        // and still returns 0.
        std::memset(base + buffer, 0, length);
        // Class 3 needs 24 bytes: two 64-bit unit counts, then sectors per unit and bytes per
        // sector; 0x80000 units × 8 sectors × 512 bytes is 2^31 bytes.
        if (information_class == kFsSizeInformation && length >= 24) {
            // A 2 GiB volume with 1 GiB free, in 4 KiB units of eight 512-byte sectors.
            Put64(base, buffer + 0, 0x80000);
            Put64(base, buffer + 8, 0x40000);
            Put32(base, buffer + 16, 8);
            Put32(base, buffer + 20, 512);
        } else if (information_class == kFsDeviceInformation && length >= 8) {
            // Class 4 writes the device type followed by characteristics of 0; a buffer under 8
            // bytes stays zeroed.
            Put32(base, buffer + 0, kDeviceTypeDisk);
            Put32(base, buffer + 4, 0);
        }
    }
    EntryReturn(context, 0, kwords_IoQueryVolumeInformation);
}

// ---- I/O requests: no driver stack; requests fail or do nothing ----

void kentry_IoSynchronousDeviceIoControlRequest(X86Context& context, uint8_t* base) {
    // Arguments 5 to 7 are the output buffer, its length and the returned-count pointer; the
    // output is zeroed, the count set to 0 and the request fails with kStatusUnsuccessful.
    const uint32_t output = Arg(context, base, 5);
    const uint32_t output_length = Arg(context, base, 6);
    const uint32_t returned = Arg(context, base, 7);
    if (output != 0 && output_length != 0) std::memset(base + output, 0, output_length);
    if (returned != 0) Put32(base, returned, 0);
    EntryReturn(context, kStatusUnsuccessful, kwords_IoSynchronousDeviceIoControlRequest);
}

void kentry_IoCreateDevice(X86Context& context, uint8_t*) {
    EntryReturn(context, kStatusUnsuccessful, kwords_IoCreateDevice);
}

void kentry_IoInvalidDeviceRequest(X86Context& context, uint8_t*) {
    EntryReturn(context, kStatusInvalidDeviceRequest, kwords_IoInvalidDeviceRequest);
}

// Returns 0 and builds no request.
void kentry_IoBuildSynchronousFsdRequest(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_IoBuildSynchronousFsdRequest);
}

void kentry_IoSynchronousFsdRequest(X86Context& context, uint8_t*) {
    EntryReturn(context, kStatusUnsuccessful, kwords_IoSynchronousFsdRequest);
}

void kentry_IoStartPacket(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_IoStartPacket);
}

void kentry_IoStartNextPacket(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_IoStartNextPacket);
}

void kentry_IoMarkIrpMustComplete(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_IoMarkIrpMustComplete);
}

// Returns through EntryReturnRegister, with no kwords count, unlike the EntryReturn exports; the
// call always fails with kStatusUnsuccessful.
void kentry_IofCallDriver(X86Context& context, uint8_t*) {
    EntryReturnRegister(context, kStatusUnsuccessful);
}

void kentry_IofCompleteRequest(X86Context& context, uint8_t*) { EntryReturnRegister(context, 0); }

// Returns 0 without reading or counting the object.
void kentry_ObReferenceObjectByPointer(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_ObReferenceObjectByPointer);
}

// Also returns through EntryReturnRegister and keeps no reference count.
void kentry_ObfReferenceObject(X86Context& context, uint8_t*) { EntryReturnRegister(context, 0); }

// ---- Network PHY ----

void kentry_PhyGetLinkState(X86Context& context, uint8_t*) {
    // The link state is always reported as 0.
    EntryReturn(context, 0, kwords_PhyGetLinkState);
}

void kentry_PhyInitialize(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_PhyInitialize);
}

}  // namespace kernel
