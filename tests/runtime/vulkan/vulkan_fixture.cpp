// The title record every Vulkan test program starts with.
#include "runtime/shell/titleinfo.h"

namespace app {
const TitleInfo kGame = [] {
    TitleInfo title;
    title.short_name = "vulkantest";
    return title;
}();
}  // namespace app
