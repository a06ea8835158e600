// The kernel export table: registration of every data and function export (before main runs),
// the IRQL exports, the entries of the bodies kept apart, and the data the game reads at boot.
#include "runtime/system/kernel/kernhle.h"

#include <cstring>

#include "core/kernel/threads/dispatch_level.h"
#include "runtime/system/services/clock.h"

namespace kernel {

// ---- Registration, in list order: data exports first, then function exports ----
namespace {

#define VARROW_KERNEL_REGISTER_DATA(ordinal, name, size) \
    [[maybe_unused]] const bool kreg_##name = RegisterData(ordinal, #name, size) != 0;
VARROW_KERNEL_DATA_EXPORTS(VARROW_KERNEL_REGISTER_DATA)
#undef VARROW_KERNEL_REGISTER_DATA

#define VARROW_KERNEL_REGISTER_FUNCTION(ordinal, name, entry, words, kind) \
    [[maybe_unused]] const bool kreg_##name = RegisterExport(ordinal, #name, &entry);
VARROW_KERNEL_FUNCTION_EXPORTS(VARROW_KERNEL_REGISTER_FUNCTION)
#undef VARROW_KERNEL_REGISTER_FUNCTION

}  // namespace

const DataExport kDataExports[kDataExportCount] = {
#define VARROW_KERNEL_DATA_ROW(ordinal, name, size) {ordinal, #name, size},
    VARROW_KERNEL_DATA_EXPORTS(VARROW_KERNEL_DATA_ROW)
#undef VARROW_KERNEL_DATA_ROW
};

const FunctionExport kFunctionExports[kFunctionExportCount] = {
#define VARROW_KERNEL_FUNCTION_ROW(ordinal, name, entry, words, kind) \
    {ordinal, #name, &entry, words, EntryKind::kind},
    VARROW_KERNEL_FUNCTION_EXPORTS(VARROW_KERNEL_FUNCTION_ROW)
#undef VARROW_KERNEL_FUNCTION_ROW
};

// ---- IRQL exports: the level is the calling thread's KPCR byte; crossing 2 takes or gives
// back the dispatch-level lock (SetIrql) ----

void kentry_KfRaiseIrql(X86Context& context, uint8_t*) {
    EntryReturnRegister(context, SetIrql(uint8_t(context.ecx)));
}

void kentry_KfLowerIrql(X86Context& context, uint8_t*) {
    SetIrql(uint8_t(context.ecx));
    EntryReturnRegister(context, 0);
}

void kentry_KeRaiseIrqlToDpcLevel(X86Context& context, uint8_t*) {
    EntryReturn(context, SetIrql(kDispatchIrql), kwords_KeRaiseIrqlToDpcLevel);
}

void kentry_KeRaiseIrqlToSynchLevel(X86Context& context, uint8_t*) {
    EntryReturn(context, SetIrql(kDispatchIrql), kwords_KeRaiseIrqlToSynchLevel);
}

void kentry_KeGetCurrentIrql(X86Context& context, uint8_t*) {
    EntryReturn(context, CurrentIrql(), kwords_KeGetCurrentIrql);
}

void kentry_KeIsExecutingDpc(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_KeIsExecutingDpc);
}

// ---- Entries of the bodies kept apart ----

void kentry_RtlEnterCriticalSection(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, kimpl_RtlEnterCriticalSection(context, args),
                kwords_RtlEnterCriticalSection);
}

void kentry_RtlLeaveCriticalSection(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, kimpl_RtlLeaveCriticalSection(context, args),
                kwords_RtlLeaveCriticalSection);
}

void kentry_RtlRaiseException(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, kimpl_RtlRaiseException(context, args), kwords_RtlRaiseException);
}

// ---- Data the game reads ----

uint32_t g_tick_count_va = 0;
uint32_t g_launch_data_page_va = 0;

namespace {

// The data export's block in host memory, or null when it has none.
uint8_t* Block(uint32_t ordinal) {
    const uint32_t address = DataAddress(ordinal);
    return address ? g_base + address : nullptr;
}

void Put8(uint32_t ordinal, uint32_t offset, uint8_t value) {
    if (uint8_t* block = Block(ordinal)) block[offset] = value;
}
void Put16(uint32_t ordinal, uint32_t offset, uint16_t value) {
    if (uint8_t* block = Block(ordinal)) std::memcpy(block + offset, &value, 2);
}
void Put32(uint32_t ordinal, uint32_t offset, uint32_t value) {
    if (uint8_t* block = Block(ordinal)) std::memcpy(block + offset, &value, 4);
}

// An ANSI_STRING at +0 whose buffer, at +8, holds the text and its NUL.
void PutAnsiString(uint32_t ordinal, const char* text) {
    uint8_t* block = Block(ordinal);
    if (!block) return;
    const uint16_t length = uint16_t(std::strlen(text));
    Put16(ordinal, 0, length);
    Put16(ordinal, 2, uint16_t(length + 1));
    Put32(ordinal, 4, DataAddress(ordinal) + 8);
    std::memcpy(block + 8, text, length + 1u);
}

}  // namespace

void InitKernelData() {
    g_tick_count_va = DataAddress(156);
    g_launch_data_page_va = DataAddress(164);

    Put32(322, 0, 0x20);  // XboxHardwareInfo: flags, GPU and MCP revisions
    Put8(322, 4, 0xD3);
    Put8(322, 5, 0xB1);
    Put16(324, 0, 1);  // XboxKrnlVersion 1.0.5838.1
    Put16(324, 2, 0);
    Put16(324, 4, 5838);
    Put16(324, 6, 1);
    PutAnsiString(326, "\\Device\\CdRom0\\default.xbe");  // XeImageFileName
    PutAnsiString(41, "KESTRA HARD DISK");               // HalDiskModelNumber
    PutAnsiString(42, "0000000000000000");               // HalDiskSerialNumber
    Put32(40, 0, 3);                                     // HalDiskCachePartitionCount
    Put32(356, 0, 0);                                    // HalBootSMCVideoMode
    const uint32_t idex_list = DataAddress(357) + 40;    // IdexChannelObject: empty list head
    Put32(357, 40, idex_list);
    Put32(357, 44, idex_list);
    Put8(89, 0, 1);       // KdDebuggerNotPresent
    Put32(157, 0, 10000); // KeTimeIncrement

    StartClockThread(g_tick_count_va, DataAddress(120), DataAddress(154));
}

}  // namespace kernel
