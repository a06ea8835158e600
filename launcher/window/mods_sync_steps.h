#pragma once
// A mods sync for the window: the engine works on a thread of its own, the window's event loop
// turns while it prepares (walks, stamps, the manifest), and after each file restored or
// applied the dialog shows the count and the window's events are processed once before the
// sync goes on, as if the sync ran on the window's thread.

#include <QList>

#include "launcher/mods/mods.h"

class QProgressDialog;

namespace mods_window {

// mods::Sync of wanted in the held assets folder, with dialog following its progress.
mods::SyncResult SyncShowingSteps(const mods::HeldAssets& held, const QList<mods::Mod>& wanted,
                                  QProgressDialog& dialog);

}  // namespace mods_window
