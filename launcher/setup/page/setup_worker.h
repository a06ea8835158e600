#pragma once
// The one-job worker threads of a setup run (disc extraction, compiler unpacking) and the
// record they share with the page.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace setup {

// Shared by the page and the workers of one run through shared pointers, so a worker never
// writes into memory that its page has already freed.
struct RunRecord {
    std::atomic<bool> cancel{false};
    // Set by the worker before it returns; read on the page's thread after joining it.
    bool ok = false;
    QString message;
};

using Run = std::shared_ptr<RunRecord>;

// Runs job on a new thread, then posts done to owner's thread (dropped if owner is gone by
// then). done has to join the returned thread before it looks at what job left behind; whoever
// destroys owner first has to join it too. A plain std::thread, so that the join is the one
// point where the two threads meet, visible to the thread sanitizer as well.
std::thread StartWorker(QObject* owner, std::function<void()> job, std::function<void()> done);

}  // namespace setup
