// Drives the stick watch the way the runtime does, one Tick per "frame", with F11 pressed by
// script, over a committed actions record. Functions with plain names touch the watched values;
// stickmon_test.py reads the report from standard error and checks it against nm of this file.
//   stickmon_probe watch | full | empty | early | ticks
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/mem/mem.h"
#include "runtime/game/devtools/stickmon.h"
#include "runtime/shell/window/game_main.h"

namespace {

constexpr uint32_t kActions = 0x00763260;
bool g_f11 = false;

}  // namespace

// The key state the watch reads: only F11, as the script holds it.
namespace app {
bool KeyDown(int vk) { return vk == 0x7A && g_f11; }
}  // namespace app

namespace {

// One frame with F11 held or not.
void Frame(bool f11) {
    g_f11 = f11;
    stickmon::Tick();
}
// A press: one frame down, one up.
void PressF11() {
    Frame(true);
    Frame(false);
}

std::atomic<int> g_foreign_segv{0}, g_foreign_trap{0};
uint8_t* g_foreign_page = nullptr;

// Handlers installed before the watch arms: a fault on a page of the test's own is mended here.
void TestSegv(int, siginfo_t* info, void*) {
    if (static_cast<uint8_t*>(info->si_addr) >= g_foreign_page &&
        static_cast<uint8_t*>(info->si_addr) < g_foreign_page + 4096) {
        ++g_foreign_segv;
        mprotect(g_foreign_page, 4096, PROT_READ | PROT_WRITE);
        return;
    }
    static const char kText[] = "probe: a fault nobody expected\n";
    write(2, kText, sizeof kText - 1);
    _exit(3);
}
void TestTrap(int) { ++g_foreign_trap; }

void InstallTestHandlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = &TestSegv;
    sigaction(SIGSEGV, &sa, nullptr);
    struct sigaction trap {};
    sigemptyset(&trap.sa_mask);
    trap.sa_handler = &TestTrap;
    sigaction(SIGTRAP, &trap, nullptr);
}

int g_failures = 0;
void Expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "probe: FAILED %s\n", what);
        ++g_failures;
    }
}

}  // namespace

// The places the report must name. Each touches the record through a volatile pointer so that
// every access is one instruction of its own.
extern "C" {
__attribute__((noinline)) uint32_t StickProbeReadX(volatile uint8_t* r) {
    return *reinterpret_cast<volatile uint32_t*>(r + 0x14);
}
__attribute__((noinline)) void StickProbeWriteLastX(volatile uint8_t* r, uint32_t v) {
    *reinterpret_cast<volatile uint32_t*>(r + 0x118) = v;
}
__attribute__((noinline)) uint32_t StickProbeReadAt10(volatile uint8_t* r) {
    return *reinterpret_cast<volatile uint32_t*>(r + 0x10);
}
__attribute__((noinline)) uint32_t StickProbeReadAt1C(volatile uint8_t* r) {
    return *reinterpret_cast<volatile uint32_t*>(r + 0x1C);
}
// A load and a store: two instructions (written out, as an optimiser may fold them into one).
__attribute__((noinline)) void StickProbeLoadStore(uint8_t* r) {
    asm volatile("movl 0x11C(%0), %%eax\n\taddl $1, %%eax\n\tmovl %%eax, 0x11C(%0)"
                 : : "r"(r) : "eax", "memory", "cc");
}
// One instruction that reads and writes.
__attribute__((noinline)) void StickProbeIncrement(uint8_t* r) {
    asm volatile("incl 0x118(%0)" : : "r"(r) : "memory", "cc");
}
// 520 loads of +0x14, each an instruction of its own: more places than the table holds.
__attribute__((noinline)) void StickProbeManyPlaces(uint8_t* r) {
    asm volatile(".rept 520\n\tmovl 0x14(%0), %%eax\n\t.endr" : : "r"(r) : "eax", "memory");
}
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!mem::Init()) return 2;
    if (mode != "early" && !mem::Commit(kActions & ~0xFFFu, 0x2000)) return 2;
    uint8_t* record = mem::Base() + kActions;

    if (mode == "ticks") {
        // F11 held across frames: one toggle only; then released and pressed again.
        for (int i = 0; i < 5; ++i) Frame(true);
        Frame(false);
        PressF11();
    } else if (mode == "early" || mode == "empty") {
        PressF11();
        PressF11();
    } else if (mode == "full") {
        PressF11();
        StickProbeManyPlaces(record);
        PressF11();
    } else if (mode == "watch") {
        g_foreign_page = static_cast<uint8_t*>(
            mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        InstallTestHandlers();
        std::memcpy(record + 0x14, "\x11\x22\x33\x44", 4);
        std::memcpy(record + 0x10, "\x01\x02\x03\x04", 4);
        std::memcpy(record + 0x1C, "\x05\x06\x07\x08", 4);
        PressF11();
        for (int i = 0; i < 3; ++i) Expect(StickProbeReadX(record) == 0x44332211u, "read +14 steps");
        StickProbeWriteLastX(record, 0x12345678u);
        StickProbeWriteLastX(record, 0x12345679u);
        Expect(StickProbeReadAt10(record) == 0x04030201u, "read +10 steps");
        Expect(StickProbeReadAt1C(record) == 0x08070605u, "read +1C steps");
        StickProbeLoadStore(record);
        StickProbeIncrement(record);
        // Not the watch's: a fault on another page and a trap the watch did not cause.
        g_foreign_page[0] = 7;
        raise(SIGTRAP);
        PressF11();
        uint32_t last = 0, y = 0;
        std::memcpy(&last, record + 0x118, 4);
        std::memcpy(&y, record + 0x11C, 4);
        Expect(last == 0x1234567Au, "the writes and the increment landed");
        Expect(y == 1, "the load and store landed");
        Expect(g_foreign_segv == 1, "the foreign fault reached the test's handler");
        Expect(g_foreign_trap == 1, "the foreign trap reached the test's handler");
        Expect(g_foreign_page[0] == 7, "the foreign write landed");
        // After the stop the record is open again.
        record[0x14] = 0;
    } else {
        return 2;
    }
    std::fprintf(stderr, "probe: done, %d failures\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
