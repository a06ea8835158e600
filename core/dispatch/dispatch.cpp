#include "core/dispatch/dispatch.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"

namespace dispatch {
namespace {

// The functions by guest address, in two levels over the whole 32-bit space: one top slot per
// 64 KiB of guest addresses, and for each such span that holds a function a leaf with one slot
// per guest byte (converted functions start at any byte). A lookup is two loads and never
// locks. Leaves are fresh zero pages, so a span costs memory only where functions are; once
// made, a leaf lives as long as the process, so a reader can never see one go away.
constexpr unsigned kLeafBits = 16;
constexpr uint32_t kLeafSlots = 1u << kLeafBits;
constexpr uint32_t kTopSlots = 1u << (32 - kLeafBits);

// Constant-initialised, so static initialisers of other files can register before main.
constinit std::array<std::atomic<GuestFunction*>, kTopSlots> g_top{};
// Serialises writers: a leaf is made once and the count stays exact.
constinit std::mutex g_write_lock;
size_t g_count = 0;  // functions in the table; guarded by g_write_lock

bool IsThunk(uint32_t address) {
    return address - kThunkBase < 4 * kernel::kMaxOrdinal && (address & 3) == 0;
}

GuestFunction* LeafOf(uint32_t address) {
    return g_top[address >> kLeafBits].load(std::memory_order_acquire);
}

// The leaf that holds address, made when missing; null when the host has no memory for it.
// Caller holds g_write_lock.
GuestFunction* MakeLeaf(uint32_t address) {
    if (GuestFunction* leaf = LeafOf(address)) return leaf;
    void* pages = mmap(nullptr, sizeof(GuestFunction) * kLeafSlots, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    auto* leaf = static_cast<GuestFunction*>(pages);
    g_top[address >> kLeafBits].store(leaf, std::memory_order_release);
    return leaf;
}

// Caller holds g_write_lock. A thunk address keeps running its export, whatever is
// registered there.
bool Store(uint32_t address, GuestFunction function) {
    if (IsThunk(address)) return true;
    GuestFunction* leaf = function ? MakeLeaf(address) : LeafOf(address);
    if (!leaf) {
        if (!function) return true;  // nothing registered there to remove
        logx::Write(3, "dispatch: no memory to register the function at %08X", address);
        return false;
    }
    const GuestFunction old = std::atomic_ref<GuestFunction>(leaf[address & (kLeafSlots - 1)])
                                  .exchange(function, std::memory_order_release);
    g_count = g_count + (function != nullptr) - (old != nullptr);
    return true;
}

std::array<std::atomic<bool>, kernel::kMaxOrdinal> g_missing_logged{};

[[noreturn]] void Trap() {
    logx::Flush();
    __builtin_trap();
}

// A call through the thunk of an export that has no implementation.
[[noreturn]] void MissingExport(uint32_t ordinal, X86Context& context) {
    if (!g_missing_logged[ordinal].exchange(true))
        logx::Write(3, "dispatch: kernel export %u (%s) is not implemented, called from %08X",
                    ordinal, kernel::ExportName(ordinal),
                    kernel::g_base ? kernel::Args(context, kernel::g_base)[0] : 0);
    Trap();
}

template <uint32_t Ordinal>
void MissingStub(X86Context& context, uint8_t*) {
    MissingExport(Ordinal, context);
}

template <uint32_t... Ordinals>
constexpr std::array<GuestFunction, sizeof...(Ordinals)> MakeStubs(
    std::integer_sequence<uint32_t, Ordinals...>) {
    return {&MissingStub<Ordinals>...};
}

constexpr auto kMissingStubs = MakeStubs(std::make_integer_sequence<uint32_t, kernel::kMaxOrdinal>{});

GuestFunction ThunkFunction(uint32_t address) {
    const uint32_t ordinal = (address - kThunkBase) / 4;
    if (GuestFunction entry = kernel::FindExport(ordinal)) return entry;
    return kMissingStubs[ordinal];
}

}  // namespace

bool Register(uint32_t address, GuestFunction function) {
    std::lock_guard<std::mutex> hold(g_write_lock);
    return Store(address, function);
}

void RegisterTable(const Entry* entries, size_t count) {
    std::lock_guard<std::mutex> hold(g_write_lock);
    for (size_t i = 0; i < count; ++i)
        if (entries[i].function) Store(entries[i].address, entries[i].function);
}

void Init() {
    // Export thunks resolve through the registry on every lookup, so exports registered after
    // this call still work; here we only report what the table holds.
    static std::once_flag once;
    std::call_once(once, [] {
        size_t count;
        {
            std::lock_guard<std::mutex> hold(g_write_lock);
            count = g_count;
        }
        logx::Write(1, "dispatch: %zu guest functions registered", count);
    });
}

uint32_t KernelThunkAddress(uint32_t ordinal) {
    if (ordinal >= kernel::kMaxOrdinal) ordinal = 0;
    return kThunkBase + 4 * ordinal;
}

GuestFunction Find(uint32_t address) {
    if (GuestFunction* leaf = LeafOf(address)) {
        if (GuestFunction function = std::atomic_ref<GuestFunction>(
                                         leaf[address & (kLeafSlots - 1)])
                                         .load(std::memory_order_acquire))
            return function;
    }
    // The thunks never enter the table (Store skips them), so their lookup can wait for a miss.
    return IsThunk(address) ? ThunkFunction(address) : nullptr;
}

void Call(X86Context& context, uint8_t* base, uint32_t address) {
    if (GuestFunction function = Find(address)) {
        function(context, base);
        return;
    }
    static std::atomic<int> cap{0};
    if (cap.fetch_add(1) < 16)
        logx::Write(3, "dispatch: no function at %08X (esp %08X)", address, context.esp);
    Trap();
}

}  // namespace dispatch
