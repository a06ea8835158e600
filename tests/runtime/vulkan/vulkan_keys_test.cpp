// The renderer's pure tables: the constants an HLSL text reads, DXGI formats as Vulkan formats,
// the guest's compare, stencil and blend values, the test of a key against the device's limits,
// and the warm-up's worker pool.
#include "runtime/vulkan/device/vulkan_parallel.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_keys.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using gpu::ConstReads;

// Register n sets bit n % 64 of mask word n / 64, so 191 lands in word 2 at bit 63 and 64 in word
// 1 at bit 0.
ConstReads Bits(std::initializer_list<uint32_t> registers) {
    ConstReads reads;
    for (uint32_t n : registers) reads.masks[n / 64] |= 1ull << (n % 64);
    return reads;
}

// Each text must give exactly this set of constant registers. An index that is not plain decimal
// digits closed at once by "]", or that reaches 192, makes the whole text read every constant.
TEST(ReadsOf, Table) {
    const struct {
        const char* text;
        ConstReads want;
    } cases[] = {
        {"", {}},
        {"float4 x = c[3] + c[191];", Bits({3, 191})},
        {"c[0]c[63]c[64]c[127]c[128]", Bits({0, 63, 64, 127, 128})},
        {"c[192] + c[5]", Bits({5})},                 // 192 and above read nothing
        {"c[007]", Bits({7})},
        {"vc[3] + my_c[3] + Xc[4] + 9c[5]", {}},      // parts of longer names
        {"(c[12]).xyzw", Bits({12})},
        {"c[a0.x + 3]", ConstReads::All()},           // an index written with a register
        {"c[2000]", ConstReads::All()},               // reaches 192 before its last digit
        {"c[1920]", ConstReads::All()},
        {"c[]", ConstReads::All()},
        {"c[3", ConstReads::All()},                   // the text ends while digits are read
        {"x = c[", ConstReads::All()},                // "c[" at the very end
        {"c[3 ]", ConstReads::All()},
        {"c[1] c[x]", ConstReads::All()},             // an unknown index anywhere wins
    };
    // On a mismatch, the first three mask words are printed in hex so the wrong bits can be read
    // off.
    for (const auto& c : cases) {
        const ConstReads got = gpu::ReadsOf(c.text);
        EXPECT_EQ(got, c.want) << c.text << ": " << std::hex << got.masks[0] << " "
                               << got.masks[1] << " " << got.masks[2];
    }
    // The all-constants result of an unreadable index must also report itself as unknown; a plain
    // index must not.
    EXPECT_TRUE(gpu::ReadsOf("c[x]").Unknown());
    EXPECT_FALSE(gpu::ReadsOf("c[1]").Unknown());
}

// Every number from 0 to 299 is checked, not only the listed ones. Any number missing from the
// list must give VK_FORMAT_UNDEFINED, so a new entry in the table fails here until it is listed.
TEST(VkFormatOf, EveryNumber) {
    const std::pair<uint32_t, VkFormat> listed[] = {
        {2, VK_FORMAT_R32G32B32A32_SFLOAT}, {6, VK_FORMAT_R32G32B32_SFLOAT},
        {13, VK_FORMAT_R16G16B16A16_SNORM}, {14, VK_FORMAT_R16G16B16A16_SINT},
        {16, VK_FORMAT_R32G32_SFLOAT},      {28, VK_FORMAT_R8G8B8A8_UNORM},
        {37, VK_FORMAT_R16G16_SNORM},       {38, VK_FORMAT_R16G16_SINT},
        {41, VK_FORMAT_R32_SFLOAT},         {42, VK_FORMAT_R32_UINT},
        {49, VK_FORMAT_R8G8_UNORM},         {58, VK_FORMAT_R16_SNORM},
        {59, VK_FORMAT_R16_SINT},           {61, VK_FORMAT_R8_UNORM},
        {87, VK_FORMAT_B8G8R8A8_UNORM}};
    for (uint32_t n = 0; n < 300; ++n) {
        VkFormat want = VK_FORMAT_UNDEFINED;
        // A listed number takes its format, and every other number keeps UNDEFINED.
        for (const auto& [number, format] : listed)
            if (number == n) want = format;
        EXPECT_EQ(gpu::VkFormatOf(n), want) << n;
    }
    // The largest 32-bit number must also come back undefined.
    EXPECT_EQ(gpu::VkFormatOf(0xFFFFFFFF), VK_FORMAT_UNDEFINED);
    // The listed Vulkan values, as numbers.
    EXPECT_EQ(int(gpu::VkFormatOf(87)), 44);
    // The enum values of the Vulkan headers are 44 for B8G8R8A8_UNORM, 109 for R32G32B32A32_SFLOAT
    // and 9 for R8_UNORM. These checks pin the numbers themselves, not only the names.
    EXPECT_EQ(int(gpu::VkFormatOf(2)), 109);
    EXPECT_EQ(int(gpu::VkFormatOf(61)), 9);
}

TEST(GuestValues, CompareAndStencil) {
    // Guest compare values 0x200 to 0x207 map in order onto VkCompareOp 0 to 7. For example, 0x201
    // gives 1, which is LESS.
    for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(int(gpu::CompareOpOf(0x200 + v)), int(v));
    // Anything outside 0x200 to 0x207 falls back to ALWAYS. That includes 0x7, the raw Vulkan
    // number, which is not a guest value.
    for (uint32_t v : {0u, 0x1FFu, 0x208u, 0x7u, 0xFFFFFFFFu})
        EXPECT_EQ(gpu::CompareOpOf(v), VK_COMPARE_OP_ALWAYS) << v;
    EXPECT_EQ(gpu::CompareOpOf(0x201), VK_COMPARE_OP_LESS);
    EXPECT_EQ(gpu::CompareOpOf(0x206), VK_COMPARE_OP_GREATER_OR_EQUAL);

    // Guest 0 gives ZERO. Unlisted values such as 1 and 0x1E04 must fall back to KEEP rather than
    // fail.
    const std::pair<uint32_t, VkStencilOp> ops[] = {
        {0, VK_STENCIL_OP_ZERO},
        {0x1E00, VK_STENCIL_OP_KEEP},
        {0x1E01, VK_STENCIL_OP_REPLACE},
        {0x1E02, VK_STENCIL_OP_INCREMENT_AND_CLAMP},
        {0x1E03, VK_STENCIL_OP_DECREMENT_AND_CLAMP},
        {0x150A, VK_STENCIL_OP_INVERT},
        {0x8507, VK_STENCIL_OP_INCREMENT_AND_WRAP},
        {0x8508, VK_STENCIL_OP_DECREMENT_AND_WRAP},
        {1, VK_STENCIL_OP_KEEP},
        {0x1E04, VK_STENCIL_OP_KEEP}};
    for (const auto& [guest, want] : ops) EXPECT_EQ(gpu::StencilOpOf(guest), want) << guest;
}

// Each guest factor has a colour form and an alpha form. In the alpha form, a colour source
// becomes the matching alpha, so 0x300 gives SRC_COLOR and SRC_ALPHA, and 0x306 gives DST_COLOR
// and DST_ALPHA. Unlisted 0x309 and 0x8005 give ONE.
TEST(GuestValues, BlendFactorsAndEquations) {
    const struct {
        uint32_t guest;
        VkBlendFactor colour, alpha;
    } factors[] = {
        {0, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {1, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},
        {0x300, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA},
        {0x301, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
        {0x302, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA},
        {0x303, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
        {0x304, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_DST_ALPHA},
        {0x305, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
        {0x306, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_DST_ALPHA},
        {0x307, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
        {0x308, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
        {0x8001, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_COLOR},
        {0x8002, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR},
        // The constant-alpha factors take the constant colour, not CONSTANT_ALPHA.
        {0x8003, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_COLOR},
        {0x8004, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR},
        {0x309, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},
        {0x8005, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},
    };
    for (const auto& f : factors) {
        EXPECT_EQ(gpu::ColourFactorOf(f.guest), f.colour) << std::hex << f.guest;
        EXPECT_EQ(gpu::AlphaFactorOf(f.guest), f.alpha) << std::hex << f.guest;
    }
    // Equations not listed here (0 and 0x800C), and 0x8009, all give ADD.
    const std::pair<uint32_t, VkBlendOp> equations[] = {
        {0x8006, VK_BLEND_OP_ADD},      {0x8007, VK_BLEND_OP_MIN},
        {0x8008, VK_BLEND_OP_MAX},      {0x8009, VK_BLEND_OP_ADD},
        {0x800A, VK_BLEND_OP_SUBTRACT}, {0x800B, VK_BLEND_OP_REVERSE_SUBTRACT},
        {0, VK_BLEND_OP_ADD},           {0x800C, VK_BLEND_OP_ADD}};
    for (const auto& [guest, want] : equations) EXPECT_EQ(gpu::BlendOpOf(guest), want) << guest;
}

// A device like lavapipe's: 32 bindings, offsets to 2047, 1/4 samples, every listed vertex
// format but one, tessellation.
gpu::KeyLimits Limits() {
    // The vertex-format bits cover numbers 0 to 95 at one bit each, with number n at bit n % 32 of
    // word n / 32. For example, 87 sets bit 23 of word 2.
    gpu::KeyLimits limits;
    limits.max_bindings = 32;
    limits.max_attribute_offset = 2047;
    limits.colour_samples = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    limits.depth_samples = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    // Number 58 is left out, so the "format the device lacks" case below has a listed format that
    // this device refuses.
    for (uint32_t n = 0; n < 96; ++n)
        if (gpu::VkFormatOf(n) != VK_FORMAT_UNDEFINED && n != 58)
            limits.vertex_formats[n / 32] |= 1u << (n % 32);
    limits.tessellation = true;
    limits.depth_format = VK_FORMAT_D24_UNORM_S8_UINT;
    return limits;
}

// The attribute word layout, as these cases use it: the low byte is the format, the next byte the
// stream, and bits 16 and up the offset. Attribute 1 is format 28 on stream 0 at offset 16, just
// past the float4.
gpu::PsoKey TriangleKey() {
    gpu::PsoKey key;
    gpu::ZeroKey(key);
    key.primitive_class = 2;
    key.colour_bound = 1;
    // Format 87 must pass as a colour format; 0 and 28 are refused while a colour target is bound.
    key.colour_format = 87;
    key.depth_bound = 1;
    // Bits 0 and 1 mark attributes 0 and 1 as present, and only present attributes are checked.
    key.attribute_mask = 0b11;
    key.attributes[0] = 2;                     // float4 at offset 0 of stream 0
    key.attributes[1] = 28 | (0 << 8) | (16 << 16);
    key.samples = 1;
    return key;
}

// KeyFault returns null for a usable key, or else a short text naming the fault. EXPECT_STREQ
// counts two nulls as equal, so the usable cases compare directly.
TEST(KeyFault, Table) {
    const struct {
        const char* name;
        void (*change)(gpu::PsoKey&, gpu::KeyLimits&);
        const char* want;
    } cases[] = {
        {"usable", [](gpu::PsoKey&, gpu::KeyLimits&) {}, nullptr},
        {"samples 0 counts as 1", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.samples = 0; }, nullptr},
        {"four samples", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.samples = 4; }, nullptr},
        {"two samples unsupported", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.samples = 2; },
         "sample count"},
        {"three samples", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.samples = 3; }, "sample count"},
        {"128 samples", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.samples = 128; }, "sample count"},
        {"depth samples", [](gpu::PsoKey& k, gpu::KeyLimits& l) {
             // The key asks for 4 samples but depth allows only 1. This is a fault while depth is
             // bound, and not when it is unbound, as in the next case.
             k.samples = 4;
             l.depth_samples = 1;
         }, "sample count"},
        {"depth samples without depth", [](gpu::PsoKey& k, gpu::KeyLimits& l) {
             k.samples = 4;
             k.depth_bound = 0;
             l.depth_samples = 1;
         }, nullptr},
        {"colour format 0", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.colour_format = 0; },
         "colour format"},
        {"colour format 28", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.colour_format = 28; },
         "colour format"},
        {"colour format unbound", [](gpu::PsoKey& k, gpu::KeyLimits&) {
             // The colour format is not checked when no colour target is bound.
             k.colour_bound = 0;
             k.colour_format = 28;
         }, nullptr},
        {"no colour target, no format", [](gpu::PsoKey& k, gpu::KeyLimits&) {
             k.colour_bound = 0;
             k.colour_format = 0;
         }, nullptr},
        {"no depth format", [](gpu::PsoKey&, gpu::KeyLimits& l) {
             // A bound depth target needs a depth format the device has.
             l.depth_format = VK_FORMAT_UNDEFINED;
         }, "depth format"},
        {"patches", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.primitive_class = 3; }, nullptr},
        {"patches without tessellation", [](gpu::PsoKey& k, gpu::KeyLimits& l) {
             // Primitive class 3 (patches) needs tessellation from the device.
             k.primitive_class = 3;
             l.tessellation = false;
         }, "tessellation"},
        {"unknown vertex format", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.attributes[1] = 3; },
         "vertex format"},
        {"format the device lacks", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.attributes[1] = 58; },
         "vertex format"},
        {"absent attribute ignored", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.attributes[5] = 3; },
         nullptr},
        {"present attribute of word 0", [](gpu::PsoKey& k, gpu::KeyLimits&) {
             // Marking attribute 5 present makes its zeroed word count. Format 0 is not a vertex
             // format, so the fault appears.
             k.attribute_mask |= 1u << 5;
         }, "vertex format"},
        {"last stream", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.attributes[1] = 28 | (31 << 8); },
         nullptr},
        {"stream beyond", [](gpu::PsoKey& k, gpu::KeyLimits&) { k.attributes[1] = 28 | (32 << 8); },
         "vertex stream"},
        {"last offset", [](gpu::PsoKey& k, gpu::KeyLimits&) {
             // Offset 2047 is exactly the device limit, and 2048 is one past it. In the same way,
             // stream 31 is the last of 32 bindings and stream 32 is beyond them.
             k.attributes[1] = 28 | (2047u << 16);
         }, nullptr},
        {"offset beyond", [](gpu::PsoKey& k, gpu::KeyLimits&) {
             k.attributes[1] = 28 | (2048u << 16);
         }, "attribute offset"},
    };
    // Each case starts from a fresh key and fresh limits, so changes never carry over between
    // cases.
    for (const auto& c : cases) {
        gpu::PsoKey key = TriangleKey();
        gpu::KeyLimits limits = Limits();
        c.change(key, limits);
        const char* got = gpu::KeyFault(key, limits);
        EXPECT_STREQ(got, c.want) << c.name;
    }
}

// Below 4 hardware threads the answer is 1; from there it is half the count, capped at 6. For
// example, 13 gives 6 and 64 gives 6.
TEST(ParallelFor, WorkerCounts) {
    const std::pair<unsigned, unsigned> table[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2},
                                                   {5, 2}, {8, 4}, {12, 6}, {13, 6}, {64, 6}};
    for (const auto& [hardware, want] : table) EXPECT_EQ(gpu::ParallelWorkers(hardware), want);
}

// Every one of 200 items must run exactly once, on no more threads than asked for. With one
// worker, everything runs on the calling thread.
TEST(ParallelFor, EveryItemOnceOnTheWorkersAskedFor) {
    for (unsigned workers : {1u, 3u, 6u}) {
        std::atomic<bool> stop{false};
        std::mutex lock;
        std::vector<int> seen(200, 0);
        std::set<std::thread::id> threads;
        gpu::ParallelFor(
            seen.size(), stop,
            [&](size_t i) {
                // The yield lets other workers take items, so more than one thread does run.
                std::this_thread::yield();
                std::lock_guard<std::mutex> guard(lock);
                seen[i] += 1;
                threads.insert(std::this_thread::get_id());
            },
            workers);
        EXPECT_EQ(seen, std::vector<int>(200, 1)) << workers;
        EXPECT_LE(threads.size(), workers);
        if (workers == 1) {
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
    std::atomic<bool> stop{false};
    // With zero items the function is never called.
    gpu::ParallelFor(0, stop, [](size_t) { FAIL(); }, 4);
}

// Each helper thread carries a name of its own, so that its time can be told from the threads
// the software GPU starts; the calling thread keeps its name.
TEST(ParallelFor, HelpersTakeNamesOfTheirOwn) {
    // A 16-byte buffer holds any Linux thread name, since the name limit is 16 bytes including the
    // terminator.
    char caller[16] = {};
    pthread_getname_np(pthread_self(), caller, sizeof caller);
    std::mutex lock;
    std::condition_variable all_in;
    std::map<std::thread::id, std::string> names;
    std::atomic<bool> stop{false};
    gpu::ParallelFor(
        3, stop,
        [&](size_t) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::unique_lock<std::mutex> hold(lock);
            names[std::this_thread::get_id()] = name;
            all_in.notify_all();
            // Each of the three items waits for the others, so each worker takes one.
            all_in.wait_for(hold, std::chrono::seconds(10), [&] { return names.size() == 3; });
        },
        3);
    // Three names means three distinct threads each ran an item: the caller and two helpers.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[std::this_thread::get_id()], caller);
    names.erase(std::this_thread::get_id());
    std::set<std::string> helpers;
    for (const auto& [id, name] : names) helpers.insert(name);
    // The helpers must be named "parallel 1" and "parallel 2", and the caller must keep the name
    // it had.
    EXPECT_EQ(helpers, (std::set<std::string>{"parallel 1", "parallel 2"}));
}

// Item 10 raises the stop, and items above 10 spin until it is up.
TEST(ParallelFor, StopEndsAfterTheItemsInProgress) {
    std::atomic<bool> stop{false};
    std::atomic<size_t> done{0};
    gpu::ParallelFor(
        1000, stop,
        [&](size_t i) {
            if (i == 10) stop = true;
            // Later items wait for the stop, so each of the other three workers holds at most
            // one of them when it comes.
            while (i > 10 && !stop.load()) std::this_thread::yield();
            done += 1;
        },
        4);
    // Items already taken when the flag went up still finish; no new ones start.
    EXPECT_GE(done.load(), 11u);
    EXPECT_LE(done.load(), 14u);

    std::atomic<bool> one{false};
    size_t single = 0;
    // With one worker the flag is checked before each item. Item 10 sets it, so items 0 to 10 run,
    // which is 11 items. Writing i == 10 keeps the flag false for every other item.
    gpu::ParallelFor(100, one, [&](size_t i) { one = i == 10; ++single; }, 1);
    EXPECT_EQ(single, 11u);

    // A stop already raised means no item runs at all.
    std::atomic<bool> stopped{true};
    size_t ran = 0;
    gpu::ParallelFor(10, stopped, [&](size_t) { ++ran; }, 1);
    EXPECT_EQ(ran, 0u);
}

}  // namespace
