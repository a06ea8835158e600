#include "core/dispatch/dispatch.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"

namespace dispatch {
namespace {

struct Table {
    std::shared_mutex lock;
    std::unordered_map<uint32_t, GuestFunction> functions;
};

// Built on first use: the converted code registers from static initialisers in any order.
Table& T() {
    static Table table;
    return table;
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

bool IsThunk(uint32_t address) {
    return address >= kThunkBase && address < kThunkBase + 4 * kernel::kMaxOrdinal &&
           (address & 3) == 0;
}

GuestFunction ThunkFunction(uint32_t address) {
    const uint32_t ordinal = (address - kThunkBase) / 4;
    if (GuestFunction entry = kernel::FindExport(ordinal)) return entry;
    return kMissingStubs[ordinal];
}

}  // namespace

bool Register(uint32_t address, GuestFunction function) {
    Table& t = T();
    std::unique_lock<std::shared_mutex> hold(t.lock);
    if (function)
        t.functions[address] = function;
    else
        t.functions.erase(address);
    return true;
}

void RegisterTable(const Entry* entries, size_t count) {
    Table& t = T();
    std::unique_lock<std::shared_mutex> hold(t.lock);
    for (size_t i = 0; i < count; ++i)
        if (entries[i].function) t.functions[entries[i].address] = entries[i].function;
}

void Init() {
    // Export thunks resolve through the registry on every lookup, so exports registered after
    // this call still work; here we only report what the table holds.
    static std::once_flag once;
    std::call_once(once, [] {
        size_t count;
        {
            Table& t = T();
            std::shared_lock<std::shared_mutex> hold(t.lock);
            count = t.functions.size();
        }
        logx::Write(1, "dispatch: %zu guest functions registered", count);
    });
}

uint32_t KernelThunkAddress(uint32_t ordinal) {
    if (ordinal >= kernel::kMaxOrdinal) ordinal = 0;
    return kThunkBase + 4 * ordinal;
}

GuestFunction Find(uint32_t address) {
    if (IsThunk(address)) return ThunkFunction(address);
    Table& t = T();
    std::shared_lock<std::shared_mutex> hold(t.lock);
    auto it = t.functions.find(address);
    return it == t.functions.end() ? nullptr : it->second;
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
