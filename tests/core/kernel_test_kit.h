#pragma once
// Shared by the kernel core's tests: guest memory, guest threads that run a host lambda, guest
// structures, and waits that bound a test's run time without judging its speed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/dispatch/dispatch.h"
#include "core/kernel/kernel.h"
#include "core/mem/mem.h"

namespace kt {

// Guest addresses of the test's guest functions.
constexpr uint32_t kJobTrampoline = 0x00100000;

// 100 ns units.
constexpr int64_t Ms(int64_t ms) { return -ms * 10000; }
// The generous bound of every wait that must end: a hang fails the test instead of stalling it.
constexpr int64_t kLong = Ms(20000);

inline std::mutex g_jobs_lock;
inline std::map<uint32_t, std::function<uint32_t()>> g_jobs;
inline uint32_t g_next_job = 1;

inline void JobTrampoline(X86Context& context, uint8_t* base) {
    const uint32_t id = kernel::Args(context, base)[1];
    std::function<uint32_t()> job;
    {
        std::lock_guard<std::mutex> hold(g_jobs_lock);
        job = std::move(g_jobs[id]);
        g_jobs.erase(id);
    }
    kernel::ReturnStdcall(context, job ? job() : 0, 1);
}

inline void Boot() {
    ASSERT_TRUE(mem::Init());
    kernel::g_base = mem::Base();
    dispatch::Register(kJobTrampoline, JobTrampoline);
}

// A guest thread (not started) that runs body and ends with its result.
inline std::shared_ptr<kernel::Thread> Make(std::function<uint32_t()> body, bool suspended = false,
                                            uint32_t tls_bytes = 0) {
    uint32_t id;
    {
        std::lock_guard<std::mutex> hold(g_jobs_lock);
        id = g_next_job++;
        g_jobs[id] = std::move(body);
    }
    return kernel::CreateThread(0x10000, tls_bytes, 0, kJobTrampoline, id, suspended);
}

inline std::shared_ptr<kernel::Thread> Spawn(std::function<uint32_t()> body) {
    auto thread = Make(std::move(body));
    EXPECT_TRUE(thread && kernel::StartThread(thread));
    return thread;
}

inline std::shared_ptr<kernel::Thread> Spawn(std::function<void()> body) {
    return Spawn(std::function<uint32_t()>([body] { body(); return 0u; }));
}

// Waits (from any thread) until the thread has ended.
inline void Join(const std::shared_ptr<kernel::Thread>& thread) {
    ASSERT_TRUE(thread);
    ASSERT_EQ(kernel::Wait({thread}, false, kLong, false), kernel::kStatusWait0);
}

// Polls until the condition holds (the generous bound only catches hangs).
inline bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline size_t WaiterCount(const std::shared_ptr<kernel::Object>& object) {
    std::lock_guard<std::mutex> hold(kernel::DispatchLock());
    return object->waiters.size();
}

inline void WaitForWaiters(const std::shared_ptr<kernel::Object>& object, size_t count) {
    ASSERT_TRUE(Eventually([&] { return WaiterCount(object) >= count; }));
}

inline int32_t State(const std::shared_ptr<kernel::Object>& object) {
    std::lock_guard<std::mutex> hold(kernel::DispatchLock());
    return object->signal;
}

inline std::shared_ptr<kernel::Object> Event(bool manual, bool signalled) {
    auto event = std::make_shared<kernel::Object>(kernel::kKindEvent);
    event->manual_reset = manual;
    event->signal = signalled ? 1 : 0;
    return event;
}

inline std::shared_ptr<kernel::Object> Semaphore(int32_t count, int32_t limit) {
    auto semaphore = std::make_shared<kernel::Object>(kernel::kKindSemaphore);
    semaphore->signal = count;
    semaphore->limit = limit;
    return semaphore;
}

inline std::shared_ptr<kernel::Object> Mutant() {
    auto mutant = std::make_shared<kernel::Object>(kernel::kKindMutant);
    mutant->signal = 1;
    return mutant;
}

inline std::shared_ptr<kernel::Object> Timer(bool manual) {
    auto timer = std::make_shared<kernel::Object>(kernel::kKindTimer);
    timer->manual_reset = manual;
    return timer;
}

// Guest words, accessed atomically as the kernel core does (tests read words that kernel
// threads write meanwhile).
inline uint32_t Read32(uint32_t address) {
    return __atomic_load_n(reinterpret_cast<uint32_t*>(mem::Base() + address), __ATOMIC_RELAXED);
}
inline void Write32(uint32_t address, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(mem::Base() + address), value, __ATOMIC_RELAXED);
}
inline uint8_t Read8(uint32_t address) { return __atomic_load_n(mem::Base() + address, __ATOMIC_RELAXED); }
inline void Write8(uint32_t address, uint8_t value) {
    __atomic_store_n(mem::Base() + address, value, __ATOMIC_RELAXED);
}

// A dispatcher header as the guest's initialisers write it.
inline void WriteHeader(uint32_t address, uint8_t type, uint8_t size_words, int32_t signal) {
    std::memset(mem::Base() + address, 0, size_t(size_words) * 4);
    Write8(address, type);
    Write8(address + 2, size_words);
    Write32(address + 4, uint32_t(signal));
    Write32(address + 8, address + 8);
    Write32(address + 12, address + 8);
}

}  // namespace kt
