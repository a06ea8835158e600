#include "tests/runtime/system/relaunch_doubles.h"

#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/system/net/nethle.h"
#include "title/guest_code.h"

namespace relaunch_doubles {
int g_instance = 0;
int g_port = 0;
std::string g_join;
std::atomic<int> g_sockets_closed{0};
}  // namespace relaunch_doubles

namespace app {
int Instance() { return relaunch_doubles::g_instance; }
int PortArg() { return relaunch_doubles::g_port; }
const std::string& JoinArg() { return relaunch_doubles::g_join; }

namespace {
TitleInfo MakeTitle() {
    TitleInfo t;
    t.name = L"Varrow";
    t.executables = {{"default.xbe", "Game"}};
    return t;
}
}  // namespace
const TitleInfo kGame = MakeTitle();
}  // namespace app

namespace nethle {
void CloseSockets() {
    ++relaunch_doubles::g_sockets_closed;
    logx::Write(1, "test: sockets closed");
}
}  // namespace nethle

const uint32_t X86EntryPoint = 0x00011000;

void x86_trap(X86Context& context, uint32_t address, const char* reason) {
    throw relaunch_doubles::Trapped{address, reason ? reason : "", context.esp};
}
