// Size classes with free lists over chunks, and system blocks for the rest.
#include "runtime/vulkan/frames/vulkan_pool_memory.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VARROW_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARROW_POOL_ASAN 1
#endif
#endif

#ifdef VARROW_POOL_ASAN
#include <sanitizer/asan_interface.h>
// Blocks on a free list and the bytes past what a block was asked for stay poisoned, so the
// address sanitizer still sees a driver reading or writing where it should not.
#define POOL_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define POOL_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define POOL_POISON(address, bytes) ((void)(address), (void)(bytes))
#define POOL_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace gpu {

// In front of every block: which class it is of (or kLarge) and the size it was asked with; the
// free list's link while it is free, the system block holding it while it is large.
struct alignas(16) VulkanPoolMemory::Header {
    uint32_t size_class;
    uint32_t requested;
    union {
        Header* next_free;
        LargeBlock* large;
    };
};

// At the start of a system block holding one large block.
struct VulkanPoolMemory::LargeBlock {
    LargeBlock* previous;
    LargeBlock* next;
    size_t requested;
    size_t bytes;  // of the whole system block
};

namespace {

constexpr uint32_t kLarge = 0xFFFFFFFFu;
constexpr size_t kHeaderBytes = 16;

// Classes of 16 to 256 bytes in steps of 16, then four a doubling up to 4096 bytes.
constexpr uint32_t ClassOf(size_t size) {
    if (size <= 256) return size == 0 ? 0 : uint32_t((size + 15) / 16 - 1);
    const size_t last = size - 1;
    const uint32_t power = uint32_t(std::bit_width(last)) - 1;  // 8..11
    return 16 + (power - 8) * 4 + uint32_t((last >> (power - 2)) & 3);
}

constexpr size_t ClassBytes(uint32_t index) {
    if (index < 16) return size_t(index + 1) * 16;
    const uint32_t power = 8 + (index - 16) / 4;
    return (size_t(1) << power) + size_t((index - 16) % 4 + 1) * (size_t(1) << (power - 2));
}

static_assert(ClassBytes(VulkanPoolMemory::kClasses - 1) == VulkanPoolMemory::kLargestSmall);
static_assert(ClassOf(VulkanPoolMemory::kLargestSmall) == VulkanPoolMemory::kClasses - 1);

// Every class holds the sizes from just past the class below up to its own size.
constexpr bool ClassesTile() {
    for (uint32_t index = 0; index < VulkanPoolMemory::kClasses; ++index) {
        const size_t bytes = ClassBytes(index);
        if (bytes % VulkanPoolMemory::kSmallAlignment != 0 || ClassOf(bytes) != index) return false;
        if (index > 0 && ClassOf(ClassBytes(index - 1) + 1) != index) return false;
    }
    return true;
}
static_assert(ClassesTile());
// Chunks start at kSmallAlignment and headers and class sizes are multiples of it, so every
// small block is aligned to it.
static_assert(kHeaderBytes % VulkanPoolMemory::kSmallAlignment == 0);

void* VKAPI_CALL AllocationCallback(void* memory, size_t size, size_t alignment,
                                    VkSystemAllocationScope) {
    return static_cast<VulkanPoolMemory*>(memory)->Allocate(size, alignment);
}

void* VKAPI_CALL ReallocationCallback(void* memory, void* original, size_t size, size_t alignment,
                                      VkSystemAllocationScope) {
    return static_cast<VulkanPoolMemory*>(memory)->Reallocate(original, size, alignment);
}

void VKAPI_CALL FreeCallback(void* memory, void* block) {
    static_cast<VulkanPoolMemory*>(memory)->Free(block);
}

}  // namespace

VulkanPoolMemory::VulkanPoolMemory() {
    static_assert(sizeof(Header) == kHeaderBytes);
    callbacks.pUserData = this;
    callbacks.pfnAllocation = AllocationCallback;
    callbacks.pfnReallocation = ReallocationCallback;
    callbacks.pfnFree = FreeCallback;
}

VulkanPoolMemory::~VulkanPoolMemory() {
    while (large_blocks != nullptr) {
        LargeBlock* next = large_blocks->next;
        std::free(large_blocks);
        large_blocks = next;
    }
    for (void* chunk : chunks) {
        POOL_UNPOISON(chunk, kChunkBytes);
        std::free(chunk);
    }
}

void* VulkanPoolMemory::Allocate(size_t size, size_t alignment) {
    if (size <= kLargestSmall && alignment <= kSmallAlignment) return AllocateSmall(size);
    return AllocateLarge(size, alignment);
}

void* VulkanPoolMemory::AllocateSmall(size_t size) {
    const uint32_t index = ClassOf(size);
    Header* header = free_lists[index];
    if (header != nullptr) {
        free_lists[index] = header->next_free;
    } else {
        header = Carve(index);
        if (header == nullptr) return nullptr;
    }
    header->size_class = index;
    header->requested = uint32_t(size);
    header->next_free = nullptr;
    ++live_small;
    POOL_UNPOISON(header + 1, size);
    return header + 1;
}

VulkanPoolMemory::Header* VulkanPoolMemory::Carve(uint32_t index) {
    const size_t bytes = kHeaderBytes + ClassBytes(index);
    if (size_t(chunk_end - chunk_cursor) < bytes) {
        // What is left of the current chunk is too small for this class: a new chunk.
        void* chunk = std::aligned_alloc(kSmallAlignment, kChunkBytes);
        if (chunk == nullptr) return nullptr;
        try {
            chunks.push_back(chunk);
        } catch (const std::bad_alloc&) {
            // Called from the driver's C code: no memory is answered with null, never thrown.
            std::free(chunk);
            return nullptr;
        }
        POOL_POISON(chunk, kChunkBytes);
        chunk_cursor = static_cast<char*>(chunk);
        chunk_end = chunk_cursor + kChunkBytes;
    }
    Header* header = reinterpret_cast<Header*>(chunk_cursor);
    chunk_cursor += bytes;
    POOL_UNPOISON(header, kHeaderBytes);
    return header;
}

void* VulkanPoolMemory::AllocateLarge(size_t size, size_t alignment) {
    if (alignment < kSmallAlignment) alignment = kSmallAlignment;
    const size_t overhead = sizeof(LargeBlock) + kHeaderBytes + alignment - 1;
    if (size > SIZE_MAX - overhead) return nullptr;
    void* system = std::malloc(size + overhead);
    if (system == nullptr) return nullptr;
    LargeBlock* block = static_cast<LargeBlock*>(system);
    block->previous = nullptr;
    block->next = large_blocks;
    block->requested = size;
    block->bytes = size + overhead;
    if (large_blocks != nullptr) large_blocks->previous = block;
    large_blocks = block;
    large_bytes += block->bytes;
    ++live_large;

    const uintptr_t first = reinterpret_cast<uintptr_t>(block + 1) + kHeaderBytes;
    const uintptr_t user = (first + alignment - 1) & ~uintptr_t(alignment - 1);
    Header* header = reinterpret_cast<Header*>(user) - 1;
    header->size_class = kLarge;
    header->requested = 0;
    header->large = block;
    return reinterpret_cast<void*>(user);
}

void VulkanPoolMemory::Free(void* memory) {
    if (memory == nullptr) return;
    Header* header = static_cast<Header*>(memory) - 1;
    if (header->size_class == kLarge) {
        FreeLarge(header);
        return;
    }
    const uint32_t index = header->size_class;
    POOL_POISON(memory, ClassBytes(index));
    header->next_free = free_lists[index];
    free_lists[index] = header;
    --live_small;
}

void VulkanPoolMemory::FreeLarge(Header* header) {
    LargeBlock* block = header->large;
    if (block->previous != nullptr) block->previous->next = block->next;
    else large_blocks = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    large_bytes -= block->bytes;
    --live_large;
    std::free(block);
}

void* VulkanPoolMemory::Reallocate(void* original, size_t size, size_t alignment) {
    if (original == nullptr) return Allocate(size, alignment);
    if (size == 0) {
        Free(original);
        return nullptr;
    }
    Header* header = static_cast<Header*>(original) - 1;
    const bool large = header->size_class == kLarge;
    const size_t kept = large ? header->large->requested : header->requested;
    const bool small_now = size <= kLargestSmall && alignment <= kSmallAlignment;
    if (!large && small_now && ClassOf(size) == header->size_class) {
        // Same class: the block stays where it is; only the bytes asked for are open.
        POOL_POISON(original, ClassBytes(header->size_class));
        POOL_UNPOISON(original, size);
        header->requested = uint32_t(size);
        return original;
    }
    void* moved = Allocate(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, original, kept < size ? kept : size);
    Free(original);
    return moved;
}

}  // namespace gpu
