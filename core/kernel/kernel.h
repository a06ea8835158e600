#pragma once
// The kernel core's whole interface.

#include "core/kernel/diagnostics.h"
#include "core/kernel/guest.h"
#include "core/kernel/io.h"
#include "core/kernel/objects/deferred.h"
#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/object.h"
#include "core/kernel/objects/timer.h"
#include "core/kernel/objects/wait.h"
#include "core/kernel/threads/dispatch_level.h"
#include "core/kernel/threads/thread.h"
