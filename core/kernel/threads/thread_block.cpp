#include "core/kernel/threads/thread_block.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

namespace kernel {
namespace {

// KPCR fields (NT_TIB first).
constexpr uint32_t kExceptionList = 0x00;
constexpr uint32_t kStackBase = 0x04;
constexpr uint32_t kStackLimit = 0x08;
constexpr uint32_t kTibSelf = 0x18;
constexpr uint32_t kSelfPcr = 0x1C;
constexpr uint32_t kPrcb = 0x20;
// KTHREAD dispatcher header.
constexpr uint32_t kWaitListHead = 0x08;

std::atomic<uint32_t> g_tls_start{0};
std::atomic<uint32_t> g_tls_end{0};
std::atomic<uint32_t> g_tls_zero_fill{0};
std::atomic<uint32_t> g_next_id{1};

// Guest stacks and blocks of threads that are gone, given back by the next thread creation.
// A thread object often dies on its own host thread just after it ended; freeing there would
// leave the memory manager working on a thread that nobody waits for any more.
struct Graveyard {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> remains;  // stack top, block
};

Graveyard& G() {
    static Graveyard* graveyard = new Graveyard;
    return *graveyard;
}

void Bury(uint32_t stack_top, uint32_t block) {
    Graveyard& g = G();
    std::lock_guard<std::mutex> hold(g.lock);
    g.remains.emplace_back(stack_top, block);
}

void ClearGraveyard() {
    std::vector<std::pair<uint32_t, uint32_t>> remains;
    {
        Graveyard& g = G();
        std::lock_guard<std::mutex> hold(g.lock);
        remains.swap(g.remains);
    }
    for (const auto& [stack_top, block] : remains) {
        if (stack_top) mem::FreeStack(stack_top);
        if (block) mem::FreeSystem(block);
    }
}

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Lays the TLS block out below top: the word TlsData points at, then the 16-byte aligned data
// (template, then zeros). Returns the TlsData address.
uint32_t BuildTls(uint32_t top, uint32_t tls_bytes) {
    const uint32_t data = (top - tls_bytes + 4) & ~15u;
    const uint32_t slot = data - 4;
    uint8_t* base = gm::Base();
    std::memset(base + slot, 0, top - slot);
    const uint32_t capacity = tls_bytes - 4;
    const uint32_t start = g_tls_start.load();
    const uint32_t end = g_tls_end.load();
    if (start != 0 && end > start) {
        uint32_t size = end - start;
        const uint64_t needed = uint64_t(size) + g_tls_zero_fill.load();
        if (needed > capacity) {
            logx::Write(2, "kernel: TLS of %llu bytes cut to the thread's %u",
                        static_cast<unsigned long long>(needed), capacity);
            if (size > capacity) size = capacity;
        }
        if (mem::IsCommitted(start, size))
            std::memcpy(base + data, base + start, size);
        else
            logx::Write(2, "kernel: TLS template at %08X is not in memory", start);
    }
    gm::Store32(slot, data);
    return slot;
}

}  // namespace

void SetTlsTemplate(uint32_t raw_start, uint32_t raw_end, uint32_t zero_fill) {
    g_tls_start = raw_start;
    g_tls_end = raw_end;
    g_tls_zero_fill = zero_fill;
}

bool detail::BuildGuestThread(Thread& thread, uint32_t stack_bytes, uint32_t tls_bytes) {
    ClearGraveyard();
    if (tls_bytes != 0 && tls_bytes < 4) tls_bytes = 4;
    if (tls_bytes > 0x01000000 || stack_bytes > 0x04000000) return false;
    const uint32_t tls_area = tls_bytes ? AlignUp(tls_bytes + 16, 16) : 0;
    const uint32_t reserved = AlignUp(stack_bytes + tls_area, mem::kPageSize);
    const uint32_t top = mem::AllocStack(reserved);
    if (top == 0) return false;
    const uint32_t block = mem::AllocSystem(kThreadBlockSize, 16);
    if (block == 0) {
        mem::FreeStack(top);
        return false;
    }
    thread.id = g_next_id.fetch_add(1);
    thread.stack_top = top;
    thread.stack_limit = top - reserved;
    thread.kpcr = block;
    thread.kthread = block + kThreadOffset;

    uint32_t tls_data = 0;
    uint32_t stack_start = top;
    if (tls_bytes) {
        tls_data = BuildTls(top, tls_bytes);
        stack_start = tls_data & ~15u;
    }

    const uint32_t kpcr = thread.kpcr, kthread = thread.kthread;
    gm::Store32(kpcr + kExceptionList, 0xFFFFFFFF);
    gm::Store32(kpcr + kStackBase, stack_start);
    gm::Store32(kpcr + kStackLimit, thread.stack_limit);
    gm::Store32(kpcr + kTibSelf, kpcr);
    gm::Store32(kpcr + kSelfPcr, kpcr);
    gm::Store32(kpcr + kPrcb, kpcr + kKpcrCurrentThread);
    gm::Store8(kpcr + kKpcrIrql, 0);
    gm::Store32(kpcr + kKpcrCurrentThread, kthread);
    gm::Store8(kthread + 0, kGuestThread);
    gm::Store32(kthread + 4, 0);
    gm::Store32(kthread + kWaitListHead, kthread + kWaitListHead);
    gm::Store32(kthread + kWaitListHead + 4, kthread + kWaitListHead);
    gm::Store32(kthread + kKthreadTlsData, tls_data);
    gm::Store32(kthread + kKthreadId, thread.id);

    thread.own_context = std::make_unique<X86Context>();
    thread.own_context->esp = stack_start;
    thread.own_context->fs_base = kpcr;
    thread.context = thread.own_context.get();
    return true;
}

void detail::FreeGuestThread(Thread& thread) {
    if (thread.stack_top || thread.kpcr) Bury(thread.stack_top, thread.kpcr);
    thread.stack_top = 0;
    thread.kpcr = 0;
}

}  // namespace kernel
