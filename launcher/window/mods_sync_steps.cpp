/*
 * Runs mods::Sync on a worker thread through off_thread::Run, and turns each progress call into a
 * queued call on the window's thread that updates the dialog and processes events once. The worker
 * blocks on the condition variable until that call has run, so the window shows every step, in
 * order, before the sync goes on.
 */
#include "launcher/window/mods_sync_steps.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QProgressDialog>

#include <condition_variable>
#include <mutex>

#include "launcher/window/off_thread.h"

namespace mods_window {

mods::SyncResult SyncShowingSteps(const mods::HeldAssets& held, const QList<mods::Mod>& wanted,
                                  QProgressDialog& dialog) {
    // The object the steps are handed to, on the window's thread.
    QObject receiver;
    std::mutex mutex;
    std::condition_variable shown;
    // Starts true and is cleared before each post, so the wait below cannot miss a notify that
    // arrives before it begins.
    bool step_shown = true;
    // If the dialog is deleted while events are processed, this turns null and only the event pass
    // runs.
    const QPointer<QProgressDialog> guarded(&dialog);
    return off_thread::Run([&] {
        return mods::Sync(held, wanted, [&](int done, int total) {
            {
                const std::lock_guard lock(mutex);
                step_shown = false;
            }
            QMetaObject::invokeMethod(
                &receiver,
                [&, done, total] {
                    if (guarded) {
                        guarded->setMaximum(total);
                        guarded->setValue(done);
                    }
                    QCoreApplication::processEvents();
                    {
                        const std::lock_guard lock(mutex);
                        step_shown = true;
                    }
                    shown.notify_one();
                },
                Qt::QueuedConnection);
            // The sync goes on once the window has shown this step.
            std::unique_lock lock(mutex);
            shown.wait(lock, [&] { return step_shown; });
        });
    });
}

}  // namespace mods_window
