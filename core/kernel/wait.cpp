#include "core/kernel/wait.h"

#include <chrono>

#include "core/kernel/deferred.h"
#include "core/kernel/dispatcher.h"
#include "core/kernel/guest.h"

namespace kernel {
namespace {

std::chrono::steady_clock::time_point AtSteadyNs(int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

bool NamesAnObjectTwice(const std::vector<std::shared_ptr<Object>>& objects) {
    for (size_t i = 0; i < objects.size(); ++i)
        for (size_t j = i + 1; j < objects.size(); ++j)
            if (objects[i] == objects[j]) return true;
    return false;
}

}  // namespace

uint32_t Wait(const std::vector<std::shared_ptr<Object>>& objects, bool all, int64_t timeout,
              bool alertable) {
    if (objects.size() > kMaxWaitObjects) return kStatusInvalidParameter;
    for (const auto& object : objects)
        if (!object) return kStatusInvalidHandle;
    // Taking one object twice in a single atomic step has no sound meaning.
    if (all && NamesAnObjectTwice(objects)) return kStatusInvalidParameter;

    Thread* self = Current();
    SuspendPoint();
    const int64_t deadline = timeout == kNoTimeout ? kNoTimeout : ToDeadline(timeout);

    WaitBlock block;
    block.thread = self;
    block.owner = self ? self->kthread : 0;
    block.objects = &objects;
    block.all = all;
    block.alertable = alertable && self != nullptr;

    std::unique_lock<std::mutex> lock(DispatchLock());
    if (block.alertable && !self->apcs.empty()) {
        lock.unlock();
        RunApcs(self);
        return kStatusUserApc;
    }
    if (detail::TrySatisfy(block)) return block.status;
    if (deadline != kNoTimeout && SteadyNs() >= deadline) return kStatusTimeout;

    for (const auto& object : objects) object->waiters.push_back(&block);
    if (self) self->waiting = &block;
    while (!block.satisfied && !block.alerted) {
        if (deadline == kNoTimeout) {
            block.wake.wait(lock);
        } else if (block.wake.wait_until(lock, AtSteadyNs(deadline)) == std::cv_status::timeout) {
            break;
        }
    }
    if (self) self->waiting = nullptr;
    if (block.satisfied) {
        // The objects were handed over by the signaller; that wins over an APC or a time-out
        // that arrived at the same moment.
        const uint32_t status = block.status;
        lock.unlock();
        SuspendPoint();
        return status;
    }
    detail::Unlink(block);
    if (block.alerted) {
        lock.unlock();
        RunApcs(self);
        return kStatusUserApc;
    }
    return kStatusTimeout;
}

}  // namespace kernel
