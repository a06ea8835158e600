// The bindings a push after an earlier one writes: each case changes exactly one field of one
// binding (a uniform range's buffer, offset or size; a view; a sampler; at both ends of each
// group) and must find exactly that binding's bit, numbered as the set lays them out (uniform
// ranges 0-1, views 2-7, samplers 8-13). Equal bindings find none; changes in two groups find
// both.
#include <gtest/gtest.h>

#include "runtime/vulkan/draw/vulkan_push_range.h"

#include <functional>

namespace gpu {
namespace {

template <class Handle>
Handle MakeHandle(uint64_t n) {
    return reinterpret_cast<Handle>(uintptr_t(n));
}

Bindings BaseBindings() {
    Bindings b;
    for (uint32_t i = 0; i < 2; ++i)
        b.uniforms[i] = {MakeHandle<VkBuffer>(0x100 + i), 256 * i, 1392};
    for (uint32_t i = 0; i < 6; ++i) {
        b.views[i] = MakeHandle<VkImageView>(0x200 + i);
        b.samplers[i] = MakeHandle<VkSampler>(0x300 + i);
    }
    return b;
}

struct Case {
    const char* name;
    std::function<void(Bindings&)> change;
    uint32_t bits;
};

TEST(PushRange, FindsExactlyTheBindingsThatDiffer) {
    const Case cases[] = {
        {"vertex constants' buffer", [](Bindings& b) { b.uniforms[0].buffer = MakeHandle<VkBuffer>(0x1FF); }, 1u << 0},
        {"vertex constants' offset", [](Bindings& b) { b.uniforms[0].offset += 256; }, 1u << 0},
        {"vertex constants' size", [](Bindings& b) { b.uniforms[0].range = 16; }, 1u << 0},
        {"draw constants' buffer", [](Bindings& b) { b.uniforms[1].buffer = MakeHandle<VkBuffer>(0x1FE); }, 1u << 1},
        {"draw constants' offset", [](Bindings& b) { b.uniforms[1].offset = 0; }, 1u << 1},
        {"draw constants' size", [](Bindings& b) { b.uniforms[1].range = 64; }, 1u << 1},
        {"first view", [](Bindings& b) { b.views[0] = MakeHandle<VkImageView>(0x2FF); }, 1u << 2},
        {"last view", [](Bindings& b) { b.views[5] = VK_NULL_HANDLE; }, 1u << 7},
        {"first sampler", [](Bindings& b) { b.samplers[0] = MakeHandle<VkSampler>(0x3FF); }, 1u << 8},
        {"last sampler", [](Bindings& b) { b.samplers[5] = VK_NULL_HANDLE; }, 1u << 13},
        {"a view and its sampler",
         [](Bindings& b) {
             b.views[1] = MakeHandle<VkImageView>(0x2FE);
             b.samplers[1] = MakeHandle<VkSampler>(0x3FE);
         },
         (1u << 3) | (1u << 9)},
        {"nothing", [](Bindings&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bindings base = BaseBindings();
        Bindings changed = base;
        c.change(changed);
        EXPECT_EQ(ChangedBindings(base, changed), c.bits);
        EXPECT_EQ(ChangedBindings(changed, base), c.bits) << "either way round";
    }
}

TEST(PushRange, CountsTheBindingsOfAMask) {
    const struct {
        uint32_t mask;
        int count;
    } cases[] = {{0, 0}, {1u << 13, 1}, {0b11, 2}, {(1u << 2) | (1u << 8) | 1u, 3}, {0x3FFF, 14}};
    for (const auto& c : cases) EXPECT_EQ(BindingCount(c.mask), c.count) << std::hex << c.mask;
}

}  // namespace
}  // namespace gpu
