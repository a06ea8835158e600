// The game's window title and message-box caption as the title record gives them. The shell's
// services reach the record only through these two, so they can be tested with names of their
// own.
#pragma once

namespace app::shell {

const wchar_t* GameTitle();
const wchar_t* GameCaption();

}  // namespace app::shell
