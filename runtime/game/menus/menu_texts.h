// The texts the menu changes put into the game, shared by the menu hooks and the text lookup.
#pragma once

#include "runtime/game/menus/guest_text.h"

namespace menus {

OnceText& OnlinePlay();   // "Online Play"
OnceText& FtOptions();    // "FT_Options", a key of the game's text table
OnceText& Multiplayer();  // "Multiplayer"
OnceText& Blank();        // " "

}  // namespace menus
