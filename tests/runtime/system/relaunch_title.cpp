// The sample title's entry point as the relaunch test replaces it in its copy of the game
// program (a strong sub_00011000 wins over the sample's weak one; the sample's body stays
// reachable as __imp__sub_00011000).
//
// With VARROW_TEST_RELAUNCH set, a run without launch data does what a game does before it
// reboots into itself: it persists its display (as the Direct3D layer would: marked, with the
// name of the picture shown), builds a launch data page on its stack, stores the page's address
// in the LaunchDataPage export and calls HalReturnToFirmware with the quick-reboot routine
// through its kernel thunk. A run with launch data prints the page's launch data with DbgPrint
// and logs the kept picture's name; a relaunched run without launch data does neither. Either
// way the sample's own entry then runs as usual.
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <cstring>
#include <fstream>
#include <string>

#include "core/dispatch/dispatch.h"
#include "core/logx/logx.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/boot_exit.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/sample_layout.h"

void __imp__sub_00011000(X86Context& ctx, uint8_t* base);

namespace {

constexpr uint32_t kQuickReboot = 2;
constexpr uint32_t kLaunchData = 1024;  // offset of the launch data in the page
constexpr char kTitlePath[] = "\\Device\\CdRom0\\default.xbe";
constexpr char kCarried[] = "carried across the relaunch";

// Calls the kernel export behind a thunk slot with the words, as the game's code does.
void CallThunk(X86Context& ctx, uint8_t* base, uint32_t slot, std::initializer_list<uint32_t> words) {
    for (auto it = std::rbegin(words); it != std::rend(words); ++it) sample::Push(ctx, base, *it);
    sample::Push(ctx, base, 0x00011000);  // return address
    dispatch::Call(ctx, base, sample::Read32(base, slot));
}

// A guest copy of the text below esp; returns its address.
uint32_t PushText(X86Context& ctx, uint8_t* base, const std::string& text) {
    ctx.esp = (ctx.esp - uint32_t(text.size()) - 1) & ~15u;
    std::memcpy(base + ctx.esp, text.c_str(), text.size() + 1);
    return ctx.esp;
}

void PersistDisplay() {
    uint8_t pixels[64];
    for (int i = 0; i < 64; ++i) pixels[i] = uint8_t(i * 3);
    kernel::SetShownPicture("title.xpr");
    kernel::MarkPersistedDisplay();
    kernel::SavePersistedDisplay(0x00040001, 0x00000012, 0x000703FF, pixels, sizeof pixels);
}

[[noreturn]] void RebootIntoThisGame(X86Context& ctx, uint8_t* base) {
    PersistDisplay();
    ctx.esp = (ctx.esp - kernel::kLaunchPageBytes) & ~0xFFFu;
    const uint32_t page = ctx.esp;
    std::memset(base + page, 0, kernel::kLaunchPageBytes);
    sample::Write32(base, page, 1);               // launch data type
    sample::Write32(base, page + 4, 0x42500001);  // title id
    std::memcpy(base + page + 8, kTitlePath, sizeof kTitlePath);
    std::memcpy(base + page + kLaunchData, kCarried, sizeof kCarried);
    // The LaunchDataPage thunk slot holds the data export's address.
    sample::Write32(base, sample::Read32(base, sample::kThunkLaunchDataPage), page);
    CallThunk(ctx, base, sample::kThunkHalReturnToFirmware, {kQuickReboot});
    std::abort();  // HalReturnToFirmware does not return
}

// Whether this run is the relaunched one: a run that failed to carry its launch data over must
// not reboot again and again.
bool Relaunched() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return words.find(std::string("\0--relaunched\0", 14)) != std::string::npos;
}

void ReportLaunchData(X86Context& ctx, uint8_t* base, uint32_t page) {
    const uint32_t saved_esp = ctx.esp;
    const uint32_t format = PushText(ctx, base, "launch data: %s");
    CallThunk(ctx, base, sample::kThunkDbgPrint, {format, page + kLaunchData});
    ctx.esp = saved_esp;
    logx::Write(1, "relaunch test: kept picture \"%s\", saved data at %08X",
                kernel::KeptPicture().c_str(), kernel::SavedDataAddress());
}

}  // namespace

void sub_00011000(X86Context& ctx, uint8_t* base) {
    if (std::getenv("VARROW_TEST_RELAUNCH")) {
        const uint32_t page = sample::Read32(base, sample::Read32(base, sample::kThunkLaunchDataPage));
        if (page == 0 && !Relaunched()) RebootIntoThisGame(ctx, base);
        if (page != 0) ReportLaunchData(ctx, base, page);
    }
    __imp__sub_00011000(ctx, base);
}
