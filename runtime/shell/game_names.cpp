#include "runtime/shell/game_names.h"

#include "runtime/shell/titleinfo.h"

namespace app::shell {

const wchar_t* GameTitle() { return kGame.title; }
const wchar_t* GameCaption() { return kGame.caption; }

}  // namespace app::shell
