#pragma once
// The one way the game program's components include toml++: every translation unit must see the
// same TOML_EXCEPTIONS value (the launcher builds with exceptions, so we do too).

#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 1
#endif
#include <toml++/toml.h>
