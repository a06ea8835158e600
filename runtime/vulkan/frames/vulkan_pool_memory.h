#pragma once
// The host memory of one command pool, handed to the driver as the pool's allocation callbacks.
// A software driver queues every recorded command as heap blocks taken from the pool's allocator
// and gives them back one by one when the pool is reset, thousands a frame; here they come from
// size classes with free lists instead of the system heap. Small blocks (up to kLargestSmall
// bytes at alignments up to kSmallAlignment) are carved from chunks kept until the object goes
// away, so a pool holds at most the most blocks of each class it ever had live at once, however
// many frames it records. Larger or more aligned blocks come from the system allocator. Every
// chunk and large block, given back or not, is returned when the object goes away, which must be
// after the pool is destroyed.
//
// Threads: the driver calls these callbacks only from the thread running the command that
// provokes them, and every command that can (recording into the pool's buffers, allocating,
// freeing or resetting them, resetting or destroying the pool) needs the pool externally
// synchronised. With one object per pool, the pool's own synchronisation covers it: no lock.
#include <volk.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpu {

class VulkanPoolMemory {
public:
    static constexpr size_t kLargestSmall = 4096;
    static constexpr size_t kSmallAlignment = 16;
    static constexpr uint32_t kClasses = 32;

    VulkanPoolMemory();
    ~VulkanPoolMemory();
    VulkanPoolMemory(const VulkanPoolMemory&) = delete;
    VulkanPoolMemory& operator=(const VulkanPoolMemory&) = delete;

    // The callbacks to create (and destroy) the pool with; they point at this object.
    const VkAllocationCallbacks* Callbacks() const { return &callbacks; }

    // size bytes at a multiple of alignment (a power of two); null when there is no memory.
    void* Allocate(size_t size, size_t alignment);
    // The block at original resized to size bytes at the alignment it was made with, its first
    // bytes (up to the smaller size) kept; original null: a new block; size 0: original given
    // back and null returned. Null when there is no memory, original then left as it was.
    void* Reallocate(void* original, size_t size, size_t alignment);
    // Gives a block back; null is ignored.
    void Free(void* memory);

    // Bytes taken from the system: every chunk and the live large blocks.
    size_t ReservedBytes() const { return chunks.size() * kChunkBytes + large_bytes; }
    // Blocks handed out and not yet given back, small and large.
    size_t LiveBlocks() const { return live_small + live_large; }

private:
    static constexpr size_t kChunkBytes = 64 * 1024;

    struct Header;
    struct LargeBlock;

    void* AllocateSmall(size_t size);
    void* AllocateLarge(size_t size, size_t alignment);
    // A new block of class index from the current chunk (a new chunk when it has no room).
    Header* Carve(uint32_t index);
    void FreeLarge(Header* header);

    VkAllocationCallbacks callbacks{};
    Header* free_lists[kClasses]{};
    std::vector<void*> chunks;
    char* chunk_cursor = nullptr;
    char* chunk_end = nullptr;
    LargeBlock* large_blocks = nullptr;  // the live ones, a doubly linked list
    size_t large_bytes = 0;
    size_t live_small = 0;
    size_t live_large = 0;
};

}  // namespace gpu
