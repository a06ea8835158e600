#include "launcher/setup/page/setup_worker.h"

#include <QMetaObject>
#include <QObject>

namespace setup {

std::thread StartWorker(QObject* owner, std::function<void()> job, std::function<void()> done) {
    return std::thread([owner, job = std::move(job), done = std::move(done)]() mutable {
        job();
        QMetaObject::invokeMethod(owner, std::move(done), Qt::QueuedConnection);
    });
}

}  // namespace setup
