// The title record's names for the shell's tests, which do not link the record itself.
#include "runtime/shell/title/game_names.h"

namespace app::shell {

const wchar_t* GameTitle() { return L"Bracken Port"; }
const wchar_t* GameCaption() { return L"Bracken Port"; }

}  // namespace app::shell
