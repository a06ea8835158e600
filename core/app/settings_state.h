#pragma once
// The settings record's storage, shared by the loader and the services that read it.

#include "core/app/settings.h"

namespace app {

// Replaces the record (start-up, before other threads read it).
void SetRecord(Settings settings);

}  // namespace app
