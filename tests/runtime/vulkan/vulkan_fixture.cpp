// The title record every Vulkan test program starts with; its overlay hook runs what a test
// puts into vulkan_test::g_draw_ui.
#include "tests/runtime/vulkan/vulkan_fixture.h"

#include "runtime/shell/title/titleinfo.h"

namespace vulkan_test {
std::function<void(double)> g_draw_ui;
}  // namespace vulkan_test

namespace app {
const TitleInfo kGame = [] {
    TitleInfo title;
    title.short_name = "vulkantest";
    title.draw_ui = [](double rate) {
        if (vulkan_test::g_draw_ui) vulkan_test::g_draw_ui(rate);
    };
    return title;
}();
}  // namespace app
