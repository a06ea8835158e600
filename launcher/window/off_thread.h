#pragma once
// Work on the game's or the mods' files that may take long (a listing of a big mod, a sync) runs
// on a thread of its own while the window's thread keeps turning its event loop, so the window
// keeps painting and answering. The call still returns only once the work is done, so callers
// read as before; they must expect the events delivered meanwhile (guard against re-entry).

#include <QEventLoop>
#include <QMetaObject>

#include <optional>
#include <thread>
#include <utility>

namespace off_thread {

// Runs work() on a thread of its own and returns its result; meanwhile this thread's events
// are processed as flags allow (user input can be held back until the work is done).
template <typename Work>
auto Run(Work work, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents) {
    using Result = decltype(work());
    std::optional<Result> result;
    QEventLoop loop;
    std::thread worker([&] {
        result.emplace(work());
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(flags);
    worker.join();
    return std::move(*result);
}

}  // namespace off_thread
