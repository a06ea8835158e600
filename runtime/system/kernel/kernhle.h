#pragma once
// The Xbox kernel's exports as the game imports them, by ordinal: 31 data exports (blocks of
// guest memory) and 176 function exports (guest-callable entries), all registered with the
// kernel core's export registry by kernhle.cpp before main runs.
//
// Entry contract of every function export: the entry takes the guest context and the guest
// memory base, reads argument i (from 1) as the word at esp + 4 x i (a 64-bit argument takes two
// words, low word first), stores its result in eax (64-bit results in edx:eax; exports without
// a result store 0) and returns by adding 4 + 4 x (argument words) to esp. Exceptions, marked in
// the lists below: register-argument exports (kRegister: the argument is in ecx, or ecx and edx)
// and the caller-cleans formatted-output exports (kCallerCleans) add only 4. Exports that end the
// thread or the program (kNoReturn) never come back to the guest.
//
// Where the bodies live:
//   kernhle.cpp          registration, the IRQL exports, and the entries of the three exports
//                        whose bodies are separate functions (kimpl_ below)
//   kernhle_objects.cpp  objects, waits, timers, DPCs, threads, critical sections
//   kernhle_memory.cpp   memory, time, strings, settings, display, crypto and device stubs
//   kernhle_debug.cpp    exceptions, debug output, formatting, fatal exits
// Tests that build only some of the groups link tests/runtime/system/kernhle_not_built.cpp: a
// weak default of every entry (and kimpl_) that logs once that the export is not built yet and
// returns 0 with the export's pops; the strong definition in a body file replaces it at link time.
// A body file defines the entries of its group exactly as declared here (kentry_<Name>, or the
// three formatted-output entries and the kimpl_ functions), and nothing else of this header.

#include <cstdint>

#include "core/kernel/guest.h"
#include "core/x86/context.h"

namespace kernel {

// How an entry returns to its caller.
enum class EntryKind : uint8_t {
    kStdcall,       // pops the return address and its argument words
    kRegister,      // arguments in registers: pops only the return address
    kCallerCleans,  // variadic, the caller pops the arguments: pops only the return address
    kNoReturn,      // ends the thread or the program; pops like kStdcall if it ever returned
};

// The function exports in registration order, one group per body file.
// X(ordinal, Name, entry, argument words, kind)
#define VARROW_KERNEL_IRQL_EXPORTS(X) \
    X(160, KfRaiseIrql, kentry_KfRaiseIrql, 0, kRegister) \
    X(161, KfLowerIrql, kentry_KfLowerIrql, 0, kRegister) \
    X(129, KeRaiseIrqlToDpcLevel, kentry_KeRaiseIrqlToDpcLevel, 0, kStdcall) \
    X(130, KeRaiseIrqlToSynchLevel, kentry_KeRaiseIrqlToSynchLevel, 0, kStdcall) \
    X(103, KeGetCurrentIrql, kentry_KeGetCurrentIrql, 0, kStdcall) \
    X(121, KeIsExecutingDpc, kentry_KeIsExecutingDpc, 0, kStdcall)

#define VARROW_KERNEL_OBJECT_EXPORTS(X) \
    X(291, RtlInitializeCriticalSection, kentry_RtlInitializeCriticalSection, 1, kStdcall) \
    X(277, RtlEnterCriticalSection, kentry_RtlEnterCriticalSection, 1, kStdcall) \
    X(294, RtlLeaveCriticalSection, kentry_RtlLeaveCriticalSection, 1, kStdcall) \
    X(306, RtlTryEnterCriticalSection, kentry_RtlTryEnterCriticalSection, 1, kStdcall) \
    X(278, RtlEnterCriticalSectionAndRegion, kentry_RtlEnterCriticalSectionAndRegion, 1, kStdcall) \
    X(295, RtlLeaveCriticalSectionAndRegion, kentry_RtlLeaveCriticalSectionAndRegion, 1, kStdcall) \
    X(101, KeEnterCriticalRegion, kentry_KeEnterCriticalRegion, 0, kStdcall) \
    X(122, KeLeaveCriticalRegion, kentry_KeLeaveCriticalRegion, 0, kStdcall) \
    X(187, NtClose, kentry_NtClose, 1, kStdcall) \
    X(197, NtDuplicateObject, kentry_NtDuplicateObject, 3, kStdcall) \
    X(189, NtCreateEvent, kentry_NtCreateEvent, 4, kStdcall) \
    X(225, NtSetEvent, kentry_NtSetEvent, 2, kStdcall) \
    X(186, NtClearEvent, kentry_NtClearEvent, 1, kStdcall) \
    X(192, NtCreateMutant, kentry_NtCreateMutant, 3, kStdcall) \
    X(221, NtReleaseMutant, kentry_NtReleaseMutant, 2, kStdcall) \
    X(193, NtCreateSemaphore, kentry_NtCreateSemaphore, 4, kStdcall) \
    X(222, NtReleaseSemaphore, kentry_NtReleaseSemaphore, 3, kStdcall) \
    X(108, KeInitializeEvent, kentry_KeInitializeEvent, 3, kStdcall) \
    X(138, KeResetEvent, kentry_KeResetEvent, 1, kStdcall) \
    X(123, KePulseEvent, kentry_KePulseEvent, 3, kStdcall) \
    X(146, KeSetEventBoostPriority, kentry_KeSetEventBoostPriority, 2, kStdcall) \
    X(205, NtPulseEvent, kentry_NtPulseEvent, 2, kStdcall) \
    X(112, KeInitializeSemaphore, kentry_KeInitializeSemaphore, 3, kStdcall) \
    X(132, KeReleaseSemaphore, kentry_KeReleaseSemaphore, 4, kStdcall) \
    X(110, KeInitializeMutant, kentry_KeInitializeMutant, 2, kStdcall) \
    X(131, KeReleaseMutant, kentry_KeReleaseMutant, 4, kStdcall) \
    X(230, NtSignalAndWaitForSingleObjectEx, kentry_NtSignalAndWaitForSingleObjectEx, 5, kStdcall) \
    X(233, NtWaitForSingleObject, kentry_NtWaitForSingleObject, 3, kStdcall) \
    X(234, NtWaitForSingleObjectEx, kentry_NtWaitForSingleObjectEx, 4, kStdcall) \
    X(235, NtWaitForMultipleObjectsEx, kentry_NtWaitForMultipleObjectsEx, 6, kStdcall) \
    X(159, KeWaitForSingleObject, kentry_KeWaitForSingleObject, 5, kStdcall) \
    X(158, KeWaitForMultipleObjects, kentry_KeWaitForMultipleObjects, 8, kStdcall) \
    X(145, KeSetEvent, kentry_KeSetEvent, 3, kStdcall) \
    X(246, ObReferenceObjectByHandle, kentry_ObReferenceObjectByHandle, 3, kStdcall) \
    X(247, ObReferenceObjectByName, kentry_ObReferenceObjectByName, 5, kStdcall) \
    X(250, ObfDereferenceObject, kentry_ObfDereferenceObject, 0, kRegister) \
    X(113, KeInitializeTimerEx, kentry_KeInitializeTimerEx, 2, kStdcall) \
    X(150, KeSetTimerEx, kentry_KeSetTimerEx, 5, kStdcall) \
    X(149, KeSetTimer, kentry_KeSetTimer, 4, kStdcall) \
    X(97, KeCancelTimer, kentry_KeCancelTimer, 1, kStdcall) \
    X(194, NtCreateTimer, kentry_NtCreateTimer, 3, kStdcall) \
    X(229, NtSetTimerEx, kentry_NtSetTimerEx, 8, kStdcall) \
    X(185, NtCancelTimer, kentry_NtCancelTimer, 2, kStdcall) \
    X(107, KeInitializeDpc, kentry_KeInitializeDpc, 3, kStdcall) \
    X(119, KeInsertQueueDpc, kentry_KeInsertQueueDpc, 3, kStdcall) \
    X(137, KeRemoveQueueDpc, kentry_KeRemoveQueueDpc, 1, kStdcall) \
    X(109, KeInitializeInterrupt, kentry_KeInitializeInterrupt, 7, kStdcall) \
    X(98, KeConnectInterrupt, kentry_KeConnectInterrupt, 1, kStdcall) \
    X(100, KeDisconnectInterrupt, kentry_KeDisconnectInterrupt, 1, kStdcall) \
    X(44, HalGetInterruptVector, kentry_HalGetInterruptVector, 2, kStdcall) \
    X(153, KeSynchronizeExecution, kentry_KeSynchronizeExecution, 3, kStdcall) \
    X(255, PsCreateSystemThreadEx, kentry_PsCreateSystemThreadEx, 10, kStdcall) \
    X(258, PsTerminateSystemThread, kentry_PsTerminateSystemThread, 1, kNoReturn) \
    X(224, NtResumeThread, kentry_NtResumeThread, 2, kStdcall) \
    X(231, NtSuspendThread, kentry_NtSuspendThread, 2, kStdcall) \
    X(152, KeSuspendThread, kentry_KeSuspendThread, 1, kStdcall) \
    X(140, KeResumeThread, kentry_KeResumeThread, 1, kStdcall) \
    X(92, KeAlertResumeThread, kentry_KeAlertResumeThread, 1, kStdcall) \
    X(238, NtYieldExecution, kentry_NtYieldExecution, 0, kStdcall) \
    X(104, KeGetCurrentThread, kentry_KeGetCurrentThread, 0, kStdcall) \
    X(254, PsCreateSystemThread, kentry_PsCreateSystemThread, 5, kStdcall) \
    X(206, NtQueueApcThread, kentry_NtQueueApcThread, 5, kStdcall) \
    X(148, KeSetPriorityThread, kentry_KeSetPriorityThread, 2, kStdcall) \
    X(124, KeQueryBasePriorityThread, kentry_KeQueryBasePriorityThread, 1, kStdcall) \
    X(144, KeSetDisableBoostThread, kentry_KeSetDisableBoostThread, 2, kStdcall) \
    X(143, KeSetBasePriorityThread, kentry_KeSetBasePriorityThread, 2, kStdcall) \
    X(139, KeRestoreFloatingPointState, kentry_KeRestoreFloatingPointState, 1, kStdcall) \
    X(142, KeSaveFloatingPointState, kentry_KeSaveFloatingPointState, 1, kStdcall)

#define VARROW_KERNEL_MEMORY_EXPORTS(X) \
    X(125, KeQueryInterruptTime, kentry_KeQueryInterruptTime, 0, kStdcall) \
    X(128, KeQuerySystemTime, kentry_KeQuerySystemTime, 1, kStdcall) \
    X(228, NtSetSystemTime, kentry_NtSetSystemTime, 2, kStdcall) \
    X(126, KeQueryPerformanceCounter, kentry_KeQueryPerformanceCounter, 0, kStdcall) \
    X(127, KeQueryPerformanceFrequency, kentry_KeQueryPerformanceFrequency, 0, kStdcall) \
    X(151, KeStallExecutionProcessor, kentry_KeStallExecutionProcessor, 1, kStdcall) \
    X(99, KeDelayExecutionThread, kentry_KeDelayExecutionThread, 3, kStdcall) \
    X(304, RtlTimeFieldsToTime, kentry_RtlTimeFieldsToTime, 2, kStdcall) \
    X(305, RtlTimeToTimeFields, kentry_RtlTimeToTimeFields, 2, kStdcall) \
    X(184, NtAllocateVirtualMemory, kentry_NtAllocateVirtualMemory, 5, kStdcall) \
    X(199, NtFreeVirtualMemory, kentry_NtFreeVirtualMemory, 3, kStdcall) \
    X(217, NtQueryVirtualMemory, kentry_NtQueryVirtualMemory, 2, kStdcall) \
    X(165, MmAllocateContiguousMemory, kentry_MmAllocateContiguousMemory, 1, kStdcall) \
    X(166, MmAllocateContiguousMemoryEx, kentry_MmAllocateContiguousMemoryEx, 5, kStdcall) \
    X(171, MmFreeContiguousMemory, kentry_MmFreeContiguousMemory, 1, kStdcall) \
    X(173, MmGetPhysicalAddress, kentry_MmGetPhysicalAddress, 1, kStdcall) \
    X(178, MmPersistContiguousMemory, kentry_MmPersistContiguousMemory, 3, kStdcall) \
    X(175, MmLockUnlockBufferPages, kentry_MmLockUnlockBufferPages, 3, kStdcall) \
    X(176, MmLockUnlockPhysicalPage, kentry_MmLockUnlockPhysicalPage, 2, kStdcall) \
    X(180, MmQueryAllocationSize, kentry_MmQueryAllocationSize, 1, kStdcall) \
    X(182, MmSetAddressProtect, kentry_MmSetAddressProtect, 3, kStdcall) \
    X(179, MmQueryAddressProtect, kentry_MmQueryAddressProtect, 1, kStdcall) \
    X(167, MmAllocateSystemMemory, kentry_MmAllocateSystemMemory, 2, kStdcall) \
    X(172, MmFreeSystemMemory, kentry_MmFreeSystemMemory, 2, kStdcall) \
    X(168, MmClaimGpuInstanceMemory, kentry_MmClaimGpuInstanceMemory, 2, kStdcall) \
    X(169, MmCreateKernelStack, kentry_MmCreateKernelStack, 2, kStdcall) \
    X(170, MmDeleteKernelStack, kentry_MmDeleteKernelStack, 2, kStdcall) \
    X(15, ExAllocatePoolWithTag, kentry_ExAllocatePoolWithTag, 2, kStdcall) \
    X(14, ExAllocatePool, kentry_ExAllocatePool, 1, kStdcall) \
    X(174, MmIsAddressValid, kentry_MmIsAddressValid, 1, kStdcall) \
    X(204, NtProtectVirtualMemory, kentry_NtProtectVirtualMemory, 4, kStdcall) \
    X(17, ExFreePool, kentry_ExFreePool, 1, kStdcall) \
    X(23, ExQueryPoolBlockSize, kentry_ExQueryPoolBlockSize, 1, kStdcall) \
    X(181, MmQueryStatistics, kentry_MmQueryStatistics, 1, kStdcall) \
    X(327, XeLoadSection, kentry_XeLoadSection, 1, kStdcall) \
    X(328, XeUnloadSection, kentry_XeUnloadSection, 1, kStdcall) \
    X(289, RtlInitAnsiString, kentry_RtlInitAnsiString, 2, kStdcall) \
    X(290, RtlInitUnicodeString, kentry_RtlInitUnicodeString, 2, kStdcall) \
    X(260, RtlAnsiStringToUnicodeString, kentry_RtlAnsiStringToUnicodeString, 3, kStdcall) \
    X(308, RtlUnicodeStringToAnsiString, kentry_RtlUnicodeStringToAnsiString, 3, kStdcall) \
    X(286, RtlFreeAnsiString, kentry_RtlFreeAnsiString, 1, kStdcall) \
    X(270, RtlCompareString, kentry_RtlCompareString, 3, kStdcall) \
    X(279, RtlEqualString, kentry_RtlEqualString, 3, kStdcall) \
    X(316, RtlUpperChar, kentry_RtlUpperChar, 1, kStdcall) \
    X(313, RtlUpcaseUnicodeChar, kentry_RtlUpcaseUnicodeChar, 1, kStdcall) \
    X(269, RtlCompareMemoryUlong, kentry_RtlCompareMemoryUlong, 3, kStdcall) \
    X(301, RtlNtStatusToDosError, kentry_RtlNtStatusToDosError, 1, kStdcall) \
    X(360, HalInitiateShutdown, kentry_HalInitiateShutdown, 0, kNoReturn) \
    X(358, HalIsResetOrShutdownPending, kentry_HalIsResetOrShutdownPending, 0, kStdcall) \
    X(47, HalRegisterShutdownNotification, kentry_HalRegisterShutdownNotification, 2, kStdcall) \
    X(35, FscGetCacheSize, kentry_FscGetCacheSize, 0, kStdcall) \
    X(37, FscSetCacheSize, kentry_FscSetCacheSize, 1, kStdcall) \
    X(36, FscInvalidateIdleBlocks, kentry_FscInvalidateIdleBlocks, 0, kStdcall) \
    X(366, HalWriteSMCScratchRegister, kentry_HalWriteSMCScratchRegister, 1, kStdcall) \
    X(365, HalEnableSecureTrayEject, kentry_HalEnableSecureTrayEject, 0, kStdcall) \
    X(90, IoDismountVolume, kentry_IoDismountVolume, 1, kStdcall) \
    X(91, IoDismountVolumeByName, kentry_IoDismountVolumeByName, 1, kStdcall) \
    X(76, IoQueryVolumeInformation, kentry_IoQueryVolumeInformation, 5, kStdcall) \
    X(248, ObReferenceObjectByPointer, kentry_ObReferenceObjectByPointer, 2, kStdcall) \
    X(251, ObfReferenceObject, kentry_ObfReferenceObject, 0, kRegister) \
    X(29, ExSaveNonVolatileSetting, kentry_ExSaveNonVolatileSetting, 4, kStdcall) \
    X(24, ExQueryNonVolatileSetting, kentry_ExQueryNonVolatileSetting, 5, kStdcall) \
    X(1, AvGetSavedDataAddress, kentry_AvGetSavedDataAddress, 0, kStdcall) \
    X(4, AvSetSavedDataAddress, kentry_AvSetSavedDataAddress, 1, kStdcall) \
    X(3, AvSetDisplayMode, kentry_AvSetDisplayMode, 6, kStdcall) \
    X(2, AvSendTVEncoderOption, kentry_AvSendTVEncoderOption, 4, kStdcall) \
    X(46, HalReadWritePCISpace, kentry_HalReadWritePCISpace, 6, kStdcall) \
    X(252, PhyGetLinkState, kentry_PhyGetLinkState, 1, kStdcall) \
    X(253, PhyInitialize, kentry_PhyInitialize, 2, kStdcall) \
    X(65, IoCreateDevice, kentry_IoCreateDevice, 6, kStdcall) \
    X(74, IoInvalidDeviceRequest, kentry_IoInvalidDeviceRequest, 2, kStdcall) \
    X(62, IoBuildSynchronousFsdRequest, kentry_IoBuildSynchronousFsdRequest, 7, kStdcall) \
    X(85, IoSynchronousFsdRequest, kentry_IoSynchronousFsdRequest, 5, kStdcall) \
    X(84, IoSynchronousDeviceIoControlRequest, kentry_IoSynchronousDeviceIoControlRequest, 8, kStdcall) \
    X(83, IoStartPacket, kentry_IoStartPacket, 3, kStdcall) \
    X(81, IoStartNextPacket, kentry_IoStartNextPacket, 1, kStdcall) \
    X(359, IoMarkIrpMustComplete, kentry_IoMarkIrpMustComplete, 1, kStdcall) \
    X(86, IofCallDriver, kentry_IofCallDriver, 0, kRegister) \
    X(87, IofCompleteRequest, kentry_IofCompleteRequest, 0, kRegister) \
    X(335, XcSHAInit, kentry_XcSHAInit, 1, kStdcall) \
    X(336, XcSHAUpdate, kentry_XcSHAUpdate, 3, kStdcall) \
    X(337, XcSHAFinal, kentry_XcSHAFinal, 2, kStdcall) \
    X(340, XcHMAC, kentry_XcHMAC, 7, kStdcall) \
    X(338, XcRC4Key, kentry_XcRC4Key, 3, kStdcall) \
    X(339, XcRC4Crypt, kentry_XcRC4Crypt, 3, kStdcall) \
    X(346, XcDESKeyParity, kentry_XcDESKeyParity, 2, kStdcall) \
    X(347, XcKeyTable, kentry_XcKeyTable, 3, kStdcall) \
    X(349, XcBlockCryptCBC, kentry_XcBlockCryptCBC, 7, kStdcall) \
    X(345, XcModExp, kentry_XcModExp, 5, kStdcall) \
    X(344, XcVerifyPKCS1Signature, kentry_XcVerifyPKCS1Signature, 3, kStdcall)

#define VARROW_KERNEL_DEBUG_EXPORTS(X) \
    X(302, RtlRaiseException, kentry_RtlRaiseException, 1, kStdcall) \
    X(312, RtlUnwind, kentry_RtlUnwind, 4, kStdcall) \
    X(26, ExRaiseException, kentry_ExRaiseException, 1, kStdcall) \
    X(8, DbgPrint, DbgPrintEntry, 0, kCallerCleans) \
    X(362, RtlSprintf, SprintfEntry, 0, kCallerCleans) \
    X(361, RtlSnprintf, SnprintfEntry, 0, kCallerCleans) \
    X(6, DbgBreakPointWithStatus, kentry_DbgBreakPointWithStatus, 1, kStdcall) \
    X(264, RtlAssert, kentry_RtlAssert, 4, kStdcall) \
    X(352, RtlRip, kentry_RtlRip, 3, kNoReturn) \
    X(5, DbgBreakPoint, kentry_DbgBreakPoint, 0, kStdcall) \
    X(95, KeBugCheck, kentry_KeBugCheck, 1, kNoReturn) \
    X(49, HalReturnToFirmware, kentry_HalReturnToFirmware, 1, kNoReturn)

#define VARROW_KERNEL_DATA_EXPORTS(D) \
    D(156, KeTickCount, 4) \
    D(164, LaunchDataPage, 4) \
    D(322, XboxHardwareInfo, 8) \
    D(324, XboxKrnlVersion, 8) \
    D(326, XeImageFileName, 72) \
    D(41, HalDiskModelNumber, 56) \
    D(42, HalDiskSerialNumber, 40) \
    D(40, HalDiskCachePartitionCount, 4) \
    D(356, HalBootSMCVideoMode, 4) \
    D(323, XboxHDKey, 16) \
    D(325, XboxSignatureKey, 16) \
    D(353, XboxLANKey, 16) \
    D(354, XboxAlternateSignatureKeys, 256) \
    D(355, XePublicKeyData, 284) \
    D(16, ExEventObjectType, 32) \
    D(71, IoFileObjectType, 32) \
    D(259, PsThreadObjectType, 32) \
    D(357, IdexChannelObject, 64) \
    D(22, ExMutantObjectType, 32) \
    D(30, ExSemaphoreObjectType, 32) \
    D(31, ExTimerObjectType, 32) \
    D(64, IoCompletionObjectType, 32) \
    D(70, IoDeviceObjectType, 32) \
    D(240, ObDirectoryObjectType, 32) \
    D(249, ObSymbolicLinkObjectType, 32) \
    D(88, KdDebuggerEnabled, 4) \
    D(89, KdDebuggerNotPresent, 4) \
    D(120, KeInterruptTime, 12) \
    D(154, KeSystemTime, 12) \
    D(157, KeTimeIncrement, 4) \
    D(321, XboxEEPROMKey, 16)

#define VARROW_KERNEL_FUNCTION_EXPORTS(X) \
    VARROW_KERNEL_IRQL_EXPORTS(X)         \
    VARROW_KERNEL_OBJECT_EXPORTS(X)       \
    VARROW_KERNEL_MEMORY_EXPORTS(X)       \
    VARROW_KERNEL_DEBUG_EXPORTS(X)

// The entries, and each export's number of argument words (kwords_<Name>) for its return.
#define VARROW_KERNEL_DECLARE_ENTRY(ordinal, name, entry, words, kind) \
    void entry(X86Context& context, uint8_t* base);                     \
    constexpr uint32_t kwords_##name = words;
VARROW_KERNEL_FUNCTION_EXPORTS(VARROW_KERNEL_DECLARE_ENTRY)
#undef VARROW_KERNEL_DECLARE_ENTRY

// Bodies kept apart from their entries (other runtime code calls them directly). Each returns
// the export's result; the entry (in kernhle.cpp) stores it in eax and pops the argument.
uint32_t kimpl_RtlEnterCriticalSection(X86Context& context, const Args& args);
uint32_t kimpl_RtlLeaveCriticalSection(X86Context& context, const Args& args);
uint32_t kimpl_RtlRaiseException(X86Context& context, const Args& args);

// The tables behind the lists, in registration order.
struct FunctionExport {
    uint32_t ordinal;
    const char* name;
    ExportEntry entry;
    uint32_t words;
    EntryKind kind;
};
struct DataExport {
    uint32_t ordinal;
    const char* name;
    uint32_t size;
};
constexpr uint32_t kFunctionExportCount = 176;
constexpr uint32_t kDataExportCount = 31;
extern const FunctionExport kFunctionExports[kFunctionExportCount];
extern const DataExport kDataExports[kDataExportCount];

// ---- Entry-contract helpers ----

// Argument i (from 1): the word at esp + 4 x i.
inline uint32_t EntryArg(const X86Context& context, const uint8_t* base, uint32_t i) {
    return Args(context, base)[i];
}
// A 64-bit argument in words i and i + 1, low word first.
inline uint64_t EntryArg64(const X86Context& context, const uint8_t* base, uint32_t i) {
    return Args(context, base).Get64(i);
}
// Bytes an entry adds to esp when it returns.
constexpr uint32_t EntryPopBytes(uint32_t words, EntryKind kind) {
    return (kind == EntryKind::kRegister || kind == EntryKind::kCallerCleans) ? 4
                                                                              : 4 + 4 * words;
}
// Returns from a stack-argument export: eax = result, pops the return address and words.
inline void EntryReturn(X86Context& context, uint32_t result, uint32_t words) {
    ReturnStdcall(context, result, words);
}
// The same with a 64-bit result in edx:eax.
inline void EntryReturn64(X86Context& context, uint64_t result, uint32_t words) {
    ReturnStdcall64(context, result, words);
}
// Returns from a register-argument export (argument in ecx, or ecx and edx): pops only the
// return address.
inline void EntryReturnRegister(X86Context& context, uint32_t result) { ReturnCdecl(context, result); }
// Returns from a caller-cleans export (DbgPrint, RtlSprintf, RtlSnprintf): pops only the return
// address.
inline void EntryReturnCallerCleans(X86Context& context, uint32_t result) { ReturnCdecl(context, result); }

// ---- Data exports ----

// Guest addresses of the KeTickCount and LaunchDataPage blocks, set by InitKernelData.
extern uint32_t g_tick_count_va;
extern uint32_t g_launch_data_page_va;

// Fills the data exports with what the game reads and starts the guest clock thread. Called
// once by the boot, after the sections are loaded and before the kernel thunks are resolved.
// Throws std::system_error when the clock thread cannot start.
void InitKernelData();

}  // namespace kernel
