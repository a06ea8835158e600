#include "runtime/shell/title/game_names.h"

#include "runtime/shell/title/titleinfo.h"

namespace app::shell {

const wchar_t* GameTitle() { return kGame.title; }
const wchar_t* GameCaption() { return kGame.caption; }

}  // namespace app::shell
