// The layer's guest memory when the heaps run out, and records at the top of the address space.
#include <cstdio>
#include <vector>

#include "core/mem/mem.h"
#include "tests/runtime/sound/audiohle_kit.h"
#include "tests/runtime/system/kernhle_memory_kit.h"

namespace audiohle_test {
namespace {

using Memory = SoundTest;

// Takes every block of the heap that alloc can still give, largest sizes first.
template <class Alloc>
std::vector<uint32_t> Exhaust(Alloc alloc, std::initializer_list<uint32_t> sizes) {
    std::vector<uint32_t> taken;
    // Sizes are tried in the given order, and each size is taken until alloc returns 0. Smaller
    // sizes then fill the gaps the larger ones left. Every block is returned so the caller can
    // free it.
    for (uint32_t size : sizes)
        while (const uint32_t block = alloc(size)) taken.push_back(block);
    return taken;
}

TEST_F(Memory, SixteenMiBBufferOnceContiguousMemoryIsUsedUp) {
    auto& log = kernhle_kit::Log::Get();
    const uint32_t descriptor = Descriptor(0, 0x1000000);
    const uint32_t out = g_.Alloc(4);
    const uint32_t words = g_.Alloc(8);
    const auto taken = Exhaust([](uint32_t size) { return mem::AllocContiguous(size, 0, 0xFFFFFFFF, 4); },
                               {0x1000000, 0x100000, 0x10000, 0x1000});
    // With nothing taken, the heap was not under pressure and the test would prove nothing.
    ASSERT_FALSE(taken.empty());
    // Log counts below consider only lines written after this mark.
    const auto mark = log.Mark();
    // Creation still succeeds with 0 when the sample memory cannot be had. The voice exists with
    // no data, no owned memory and zero lengths.
    EXPECT_EQ(Call(sub_FFFF004A, {descriptor, out}, "create 16 MiB"), 0u);
    const uint32_t object = g_.Read32(out);
    ASSERT_TRUE(Known(object));
    Voice v = Look(object);
    EXPECT_EQ(v.data, 0u);
    EXPECT_EQ(v.owned, 0u);
    EXPECT_EQ(v.bytes, 0u);
    EXPECT_EQ(v.play_length, 0u);
    char line[96];
    // The object is printed as eight hex digits. The size 0x1000000 is printed in hex without a
    // prefix.
    std::snprintf(line, sizeof line, "[3] audiohle: %08X no memory for 1000000 sample bytes", object);
    EXPECT_EQ(log.Count(mark, line), 1) << log.Since(mark);
    // Asking for new sample memory fails the same way; the game can still hand its own.
    EXPECT_EQ(Call(sub_004C6048, {object, 0, 0x2000}, "SetBufferData"), 0u);
    v = Look(object);
    EXPECT_EQ(v.data, 0u);
    EXPECT_EQ(v.bytes, 0u);
    std::snprintf(line, sizeof line, "[3] audiohle: %08X no memory for 2000 sample bytes", object);
    EXPECT_EQ(log.Count(mark, line), 1) << log.Since(mark);
    // Lock on a voice without sample memory answers 0x80004005, with all 8 words popped.
    EXPECT_EQ(g_.CallPopping(sub_FFFF004D, {object, 0, 16, words, words + 4, 0, 0, 0}, 8, "Lock"), 0x80004005u);
    // Once every block is freed, the same request gets memory and records 0x2000 bytes.
    for (uint32_t block : taken) mem::FreeContiguous(block);
    EXPECT_EQ(Call(sub_004C6048, {object, 0, 0x2000}, "SetBufferData again"), 0u);
    EXPECT_NE(Look(object).data, 0u);
    EXPECT_EQ(Look(object).bytes, 0x2000u);
    Release(object);
}

TEST_F(Memory, ObjectThatCannotBeAllocatedIsNotCreated) {
    const uint32_t descriptor = Descriptor(0, 64);
    const uint32_t out = g_.Alloc(4);
    // Presetting the out words shows that a failed creation writes 0 into them.
    g_.Write32(out, 0xEEEEEEEE);
    size_t voices;
    {
        std::lock_guard lock(audiohle::g_lock);
        voices = audiohle::g_voices.size();
    }
    const uint32_t stream_out = g_.Alloc(4), stream_descriptor = g_.Alloc(24);
    g_.Write32(stream_out, 0xEEEEEEEE);
    // System blocks from 1 MiB down to 16 bytes are taken, all with alignment 16.
    const auto taken = Exhaust([](uint32_t size) { return mem::AllocSystem(size, 16); },
                               {0x100000, 0x10000, 0x1000, 0x100, 0x80, 0x40, 0x10});
    // Both the buffer creation and the stream creation answer 0x8007000E when the system heap is
    // full.
    EXPECT_EQ(Call(sub_FFFF004A, {descriptor, out}, "create without memory"), 0x8007000Eu);
    EXPECT_EQ(Call(sub_004C69EA, {stream_descriptor, stream_out}, "stream without memory"), 0x8007000Eu);
    for (uint32_t block : taken) mem::FreeSystem(block);
    EXPECT_EQ(g_.Read32(out), 0u);
    EXPECT_EQ(g_.Read32(stream_out), 0u);
    std::lock_guard lock(audiohle::g_lock);
    // The failed creations leave the store's size unchanged and put no voice under object 0.
    EXPECT_EQ(audiohle::g_voices.size(), voices);
    EXPECT_EQ(audiohle::Find(0), nullptr);
}

// The device object too; the first creation in a process only (run alone by its own test).
TEST_F(Memory, DeviceThatCannotBeAllocated) {
    // g_ds lasts for the process, so this test needs to run before any device exists.
    if (audiohle::g_ds != 0) GTEST_SKIP() << "the device exists already in this process";
    const uint32_t out = g_.Alloc(4);
    g_.Write32(out, 0xEEEEEEEE);
    const auto taken = Exhaust([](uint32_t size) { return mem::AllocSystem(size, 16); },
                               {0x100000, 0x10000, 0x1000, 0x100, 0x80, 0x40, 0x10});
    // The failure answers 0x8007000E, writes 0 to out and leaves g_ds at 0. After the blocks are
    // freed, the same call succeeds and out matches g_ds.
    EXPECT_EQ(Call(sub_004C69A3, {0, out, 0}, "device without memory"), 0x8007000Eu);
    for (uint32_t block : taken) mem::FreeSystem(block);
    EXPECT_EQ(g_.Read32(out), 0u);
    EXPECT_EQ(audiohle::g_ds, 0u);
    EXPECT_EQ(Call(sub_004C69A3, {0, out, 0}, "device"), 0u);
    EXPECT_NE(g_.Read32(out), 0u);
    EXPECT_EQ(g_.Read32(out), audiohle::g_ds);
}

// A record in the last bytes of the address space is read where it lies.
TEST_F(Memory, RecordAtTheTopOfTheAddressSpace) {
    // Commits the last page, 0xFFFFF000 to 0xFFFFFFFF. The 64-byte record at 0xFFFFFFC0 ends on
    // the last byte of the address space.
    ASSERT_TRUE(mem::Commit(0xFFFFF000, 0x1000));
    const uint32_t record = 0xFFFFFFC0;
    g_.Write32(record + 4, FloatBits(1));
    g_.Write32(record + 8, FloatBits(2));
    g_.Write32(record + 12, FloatBits(3));
    g_.Write32(record + 52, FloatBits(4));
    g_.Write32(record + 56, FloatBits(5));
    // Offsets 4, 8 and 12 hold floats 1, 2 and 3, and offsets 52 and 56 hold floats 4 and 5. The
    // word at offset 60, in the record's final four bytes, holds 1.
    g_.Write32(record + 60, 1);
    // Flags 0x10 give a 3D voice, as the device test shows. The buffer has zero bytes.
    const uint32_t object = Buffer(0x10, 0);
    EXPECT_EQ(Call(sub_FFFF004E, {object, record, 0}, "SetAllParameters"), 0u);
    const Voice v = Look(object);
    // The checks take at[2] from offset 12, max_distance from offset 56 and mode from the final
    // word.
    EXPECT_EQ(v.at[2], 3.f);
    EXPECT_EQ(v.max_distance, 5.f);
    EXPECT_EQ(v.mode, 1u);
    Release(object);
}

}  // namespace
}  // namespace audiohle_test
