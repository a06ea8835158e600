// The stick watch. Arming makes the host pages that hold the watched values inaccessible; each
// instruction that touches them faults, is noted by OnSegv, and is stepped over with the trap
// flag while the pages are open; OnTrap closes them again. The handlers keep the dispositions
// they found (the crash handler's) and pass every signal on that is not their own.
#include "runtime/game/devtools/stickmon.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/shell/window/game_main.h"

// The start of the program's own image: places are kept relative to it, so that in a
// position-independent executable they equal the symbol values in the file.
extern "C" char __executable_start;

namespace stickmon {
namespace {

constexpr uint32_t kActions = 0x00763260;      // player 1's actions record
constexpr uint32_t kActionsLast = 0x0076340F;  // its last byte
constexpr uint32_t kWatched[4] = {0x14, 0x18, 0x118, 0x11C};
constexpr uint32_t kFirstWatched = 0x14, kLastWatched = 0x11F;
constexpr int kF11 = 0x7A;
constexpr int kMaxSites = 512;
constexpr int kChain = 8;
constexpr int kAccessWidth = 16;  // an access counts as this many bytes wide
constexpr uint64_t kTrapFlag = 0x100;
constexpr uint64_t kWriteFault = 0x2;  // page-fault error code: the access was a write

struct Symbol {
    uint64_t value = 0;
    uint64_t size = 0;
    std::string name;
};

struct Site {
    uint64_t place = 0;
    uint64_t chain[kChain] = {};
    std::atomic<uint32_t> fields{0};
    uint32_t offset = 0;
    uint8_t write = 0;
    std::atomic<uint32_t> count{0};
};

Site g_sites[kMaxSites];
std::atomic<int> g_site_count{0};
std::atomic<bool> g_site_lock{false};

std::atomic<bool> g_armed{false};
uint8_t* g_actions = nullptr;
uint8_t* g_page_lo = nullptr;
uint8_t* g_page_hi = nullptr;

struct sigaction g_old_segv;
struct sigaction g_old_trap;

thread_local bool t_stepping = false;

uint64_t Image() { return reinterpret_cast<uint64_t>(&__executable_start); }

void Protect(int protection) { mprotect(g_page_lo, size_t(g_page_hi - g_page_lo), protection); }

// Hands a signal that is not the watch's to the disposition found before.
void PassOn(const struct sigaction& old, int sig, siginfo_t* info, void* context) {
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction != nullptr) old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler == SIG_IGN) return;
    if (old.sa_handler == SIG_DFL) {
        // The faulting instruction runs again under the default action.
        signal(sig, SIG_DFL);
        return;
    }
    old.sa_handler(sig);
}

// Notes one access to the watched values; no allocation, no log line. Inlined into the handler
// so that the call chain's first three entries are the handler, the signal return and the
// faulting function.
__attribute__((always_inline)) inline void Record(uint64_t place, uint32_t offset, uint8_t write, uint32_t fields) {
    const int n = g_site_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        Site& s = g_sites[i];
        if (s.place == place && s.offset == offset && s.write == write) {
            s.fields.fetch_or(fields, std::memory_order_relaxed);
            s.count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    while (g_site_lock.exchange(true, std::memory_order_acquire)) {
    }
    const int at = g_site_count.load(std::memory_order_relaxed);
    if (at < kMaxSites) {
        Site& s = g_sites[at];
        s.place = place;
        s.offset = offset;
        s.write = write;
        s.fields.store(fields, std::memory_order_relaxed);
        s.count.store(1, std::memory_order_relaxed);
        void* frames[kChain + 3];
        const int got = backtrace(frames, kChain + 3);
        // Entries 0 to 2 are this handler, the signal return and the faulting function.
        for (int i = 0; i < kChain; ++i)
            s.chain[i] = i + 3 < got ? reinterpret_cast<uint64_t>(frames[i + 3]) - Image() : 0;
        g_site_count.store(at + 1, std::memory_order_release);
    }
    g_site_lock.store(false, std::memory_order_release);
}

void OnSegv(int sig, siginfo_t* info, void* context) {
    uint8_t* a = static_cast<uint8_t*>(info->si_addr);
    if (!g_armed.load(std::memory_order_acquire) || a < g_page_lo || a >= g_page_hi) {
        PassOn(g_old_segv, sig, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    uint32_t fields = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* v = g_actions + kWatched[i];
        if (v < a + kAccessWidth && a < v + 4) fields |= 1u << i;
    }
    if (fields != 0) {
        const uint64_t place = uint64_t(uc->uc_mcontext.gregs[REG_RIP]) - Image();
        const uint8_t write = (uint64_t(uc->uc_mcontext.gregs[REG_ERR]) & kWriteFault) ? 1 : 0;
        Record(place, uint32_t(a - g_actions), write, fields);
    }
    Protect(PROT_READ | PROT_WRITE);
    uc->uc_mcontext.gregs[REG_EFL] |= greg_t(kTrapFlag);
    t_stepping = true;
}

void OnTrap(int sig, siginfo_t* info, void* context) {
    if (!t_stepping) {
        PassOn(g_old_trap, sig, info, context);
        return;
    }
    t_stepping = false;
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_EFL] &= ~greg_t(kTrapFlag);
    if (g_armed.load(std::memory_order_acquire)) Protect(PROT_NONE);
}

void Arm() {
    if (!mem::IsCommitted(kActions) || !mem::IsCommitted(kActionsLast)) {
        logx::Write(4, "stickmon: player 1's actions are not in memory yet (start a level)");
        return;
    }
    static bool installed = false;
    if (!installed) {
        installed = true;
        // backtrace loads its unwinder at the first call: make that call here, not in a handler.
        void* warm[2];
        backtrace(warm, 2);
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        // On the alternate stack too, so a stack overflow passed on still reaches the crash
        // handler on each thread's own signal stack.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sa.sa_sigaction = &OnSegv;
        sigaction(SIGSEGV, &sa, &g_old_segv);
        sa.sa_sigaction = &OnTrap;
        sigaction(SIGTRAP, &sa, &g_old_trap);
    }
    g_site_count.exchange(0);
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    g_actions = mem::Base() + kActions;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(g_actions + kFirstWatched) & ~(page - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(g_actions + kLastWatched) & ~(page - 1)) + page;
    g_page_lo = reinterpret_cast<uint8_t*>(lo);
    g_page_hi = reinterpret_cast<uint8_t*>(hi);
    g_armed.store(true, std::memory_order_release);
    Protect(PROT_NONE);
    logx::Write(4, "stickmon: watching player 1's right stick (actions %08X); turn the camera, F11 to stop",
                kActions);
}

// The function symbols of the program file, sorted by value. Every header, table, link and
// name offset is checked against the file's size: an odd or stripped file gives fewer names.
std::vector<Symbol> LoadSymbols() {
    std::vector<Symbol> out;
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return out;
    const auto* file = static_cast<const uint8_t*>(map);
    const uint64_t size = uint64_t(st.st_size);
    const auto fits = [size](uint64_t offset, uint64_t length) {
        return offset <= size && length <= size - offset;
    };
    Elf64_Ehdr eh;
    if (fits(0, sizeof eh)) {
        std::memcpy(&eh, file, sizeof eh);
        const bool headers = std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
                             eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum != 0 &&
                             fits(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr));
        for (unsigned i = 0; headers && i < eh.e_shnum; ++i) {
            Elf64_Shdr sh;
            std::memcpy(&sh, file + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
            if (sh.sh_type != SHT_SYMTAB || sh.sh_size < sizeof(Elf64_Sym) || !fits(sh.sh_offset, sh.sh_size) ||
                sh.sh_link >= eh.e_shnum)
                continue;
            Elf64_Shdr strings;
            std::memcpy(&strings, file + eh.e_shoff + sh.sh_link * sizeof(Elf64_Shdr), sizeof strings);
            if (!fits(strings.sh_offset, strings.sh_size)) continue;
            const char* names = reinterpret_cast<const char*>(file + strings.sh_offset);
            for (uint64_t e = 0; e + sizeof(Elf64_Sym) <= sh.sh_size; e += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                std::memcpy(&sym, file + sh.sh_offset + e, sizeof sym);
                if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size)
                    continue;
                const char* name = names + sym.st_name;
                out.push_back({sym.st_value, sym.st_size,
                               std::string(name, strnlen(name, size_t(strings.sh_size - sym.st_name)))});
            }
        }
    }
    munmap(map, size_t(st.st_size));
    std::sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
    return out;
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "+0x%zx", size_t(value));
    return text;
}

// The function that holds the address: the last symbol at or below it, plus the distance.
std::string Name(const std::vector<Symbol>& symbols, uint64_t address) {
    const auto after = std::upper_bound(symbols.begin(), symbols.end(), address,
                                        [](uint64_t a, const Symbol& s) { return a < s.value; });
    if (after == symbols.begin()) return Hex(address);
    const Symbol& s = *(after - 1);
    return s.name + Hex(address - s.value);
}

void Disarm() {
    g_armed.store(false, std::memory_order_release);
    Protect(PROT_READ | PROT_WRITE);
    const std::vector<Symbol> symbols = LoadSymbols();
    const int n = g_site_count.load(std::memory_order_acquire);
    logx::Write(4, "stickmon: %d readers%s", n, n == kMaxSites ? " (full)" : "");
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[size_t(i)] = i;
    std::sort(order.begin(), order.end(), [](int a, int b) {
        return g_sites[a].count.load(std::memory_order_relaxed) > g_sites[b].count.load(std::memory_order_relaxed);
    });
    static const char* const kFieldNames[4] = {" +14", " +18", " +118", " +11C"};
    for (int i : order) {
        const Site& s = g_sites[i];
        std::string fields, chain;
        const uint32_t bits = s.fields.load(std::memory_order_relaxed);
        for (int b = 0; b < 4; ++b)
            if (bits & (1u << b)) fields += kFieldNames[b];
        for (uint64_t entry : s.chain)
            if (entry != 0) chain += " < " + Name(symbols, entry);
        logx::Write(4, "stickmon: %s x%u at +%03X (%s ) %s%s", s.write ? "write" : "read",
                    s.count.load(std::memory_order_relaxed), s.offset, fields.c_str(),
                    Name(symbols, s.place).c_str(), chain.c_str());
    }
    logx::Write(4, "stickmon: stopped");
}

}  // namespace

void Tick() {
    static const bool enabled = [] {
        const char* v = std::getenv("XBE_STICK_MON");
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }();
    if (!enabled) return;
    static bool said = false;
    if (!said) {
        said = true;
        logx::Write(1, "stickmon: on; F11 starts and stops the watch on player 1's right stick");
    }
    static bool was = false;
    const bool down = app::KeyDown(kF11);
    const bool pressed = down && !was;
    was = down;
    if (!pressed) return;
    if (g_armed.load(std::memory_order_acquire)) Disarm();
    else Arm();
}

}  // namespace stickmon
