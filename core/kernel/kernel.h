#pragma once
// The kernel core's whole interface.

#include "core/kernel/deferred.h"
#include "core/kernel/diagnostics.h"
#include "core/kernel/dispatch_level.h"
#include "core/kernel/guest.h"
#include "core/kernel/handles.h"
#include "core/kernel/io.h"
#include "core/kernel/object.h"
#include "core/kernel/thread.h"
#include "core/kernel/timer.h"
#include "core/kernel/wait.h"
