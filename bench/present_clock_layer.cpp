// A Vulkan layer that stamps every present of the program it is loaded into: after each
// vkQueuePresentKHR returns, the steady clock's nanoseconds go as one 8-byte word into the pipe
// named by VARROW_PRESENT_CLOCK. The frame benchmark loads it into the game program (through
// the loader's layer variables) to see its frames from outside without changing it. Stamps that
// find the pipe full or closed are dropped: the program never waits for its reader.
//
// When VARROW_PRESENT_STOP names the file of words present_hold.h describes, the layer counts
// every present and, at the count the benchmark asked for, holds the presenting thread right
// after that present's stamp until the benchmark releases it: no present passes the one asked
// for, whatever the load, and the benchmark reads the program's CPU time at exactly that present.
#include "bench/present_hold.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Dispatchable handles start with the loader's dispatch table pointer: the key of their data.
void* Key(const void* handle) { return *static_cast<void* const*>(handle); }

struct InstanceData {
    PFN_vkGetInstanceProcAddr next_gipa = nullptr;
    PFN_vkDestroyInstance destroy = nullptr;
};
struct DeviceData {
    PFN_vkGetDeviceProcAddr next_gdpa = nullptr;
    PFN_vkDestroyDevice destroy = nullptr;
    PFN_vkQueuePresentKHR present = nullptr;
};

std::mutex g_lock;
std::unordered_map<void*, InstanceData> g_instances;
std::unordered_map<void*, DeviceData> g_devices;

InstanceData InstanceOf(const void* handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_instances.find(Key(handle));
    return found != g_instances.end() ? found->second : InstanceData{};
}
DeviceData DeviceOf(const void* handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_devices.find(Key(handle));
    return found != g_devices.end() ? found->second : DeviceData{};
}

// The pipe, opened without blocking once its reader is there (-1 until then).
std::atomic<int> g_pipe{-1};

void Stamp() {
    int fd = g_pipe.load();
    if (fd < 0) {
        const char* path = std::getenv("VARROW_PRESENT_CLOCK");
        if (path == nullptr) return;
        fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        int expected = -1;
        if (!g_pipe.compare_exchange_strong(expected, fd)) {
            close(fd);
            fd = expected;
        }
    }
    const uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
    // A full pipe drops the stamp; 8 bytes are written whole or not at all.
    [[maybe_unused]] const ssize_t written = write(fd, &ns, sizeof ns);
}

// The words shared with the benchmark (nullptr without them).
present_hold::Words* HoldWords() {
    static present_hold::Words* const words = []() -> present_hold::Words* {
        const char* path = std::getenv("VARROW_PRESENT_STOP");
        if (path == nullptr) return nullptr;
        const int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) return nullptr;
        void* mapped = mmap(nullptr, sizeof(present_hold::Words), PROT_READ | PROT_WRITE,
                            MAP_SHARED, fd, 0);
        close(fd);
        return mapped == MAP_FAILED ? nullptr : static_cast<present_hold::Words*>(mapped);
    }();
    return words;
}

template <class Info, class Link>
Link* ChainLink(const Info* info, VkStructureType type) {
    auto* link = static_cast<Link*>(const_cast<void*>(info->pNext));
    while (link != nullptr && !(link->sType == type && link->function == VK_LAYER_LINK_INFO))
        link = static_cast<Link*>(const_cast<void*>(link->pNext));
    return link;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
    auto* link = ChainLink<VkInstanceCreateInfo, VkLayerInstanceCreateInfo>(
        info, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    if (create == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult result = create(info, allocator, instance);
    if (result != VK_SUCCESS) return result;
    InstanceData data;
    data.next_gipa = next;
    data.destroy = reinterpret_cast<PFN_vkDestroyInstance>(next(*instance, "vkDestroyInstance"));
    std::lock_guard<std::mutex> hold(g_lock);
    g_instances[Key(*instance)] = data;
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance,
                                           const VkAllocationCallbacks* allocator) {
    const InstanceData data = InstanceOf(instance);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_instances.erase(Key(instance));
    }
    if (data.destroy != nullptr) data.destroy(instance, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physical,
                                            const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkDevice* device) {
    auto* link = ChainLink<VkDeviceCreateInfo, VkLayerDeviceCreateInfo>(
        info, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr next_gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create =
        reinterpret_cast<PFN_vkCreateDevice>(next_gipa(VK_NULL_HANDLE, "vkCreateDevice"));
    if (create == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult result = create(physical, info, allocator, device);
    if (result != VK_SUCCESS) return result;
    DeviceData data;
    data.next_gdpa = next_gdpa;
    data.destroy = reinterpret_cast<PFN_vkDestroyDevice>(next_gdpa(*device, "vkDestroyDevice"));
    data.present =
        reinterpret_cast<PFN_vkQueuePresentKHR>(next_gdpa(*device, "vkQueuePresentKHR"));
    std::lock_guard<std::mutex> hold(g_lock);
    g_devices[Key(*device)] = data;
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    const DeviceData data = DeviceOf(device);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_devices.erase(Key(device));
    }
    if (data.destroy != nullptr) data.destroy(device, allocator);
}

// Queues share their device's dispatch table, so the device's data serves them.
VKAPI_ATTR VkResult VKAPI_CALL QueuePresent(VkQueue queue, const VkPresentInfoKHR* info) {
    const DeviceData data = DeviceOf(queue);
    if (data.present == nullptr) return VK_ERROR_DEVICE_LOST;
    const VkResult result = data.present(queue, info);
    Stamp();
    if (present_hold::Words* words = HoldWords()) present_hold::CountAndHold(*words);
    return result;
}

PFN_vkVoidFunction Own(const char* name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    if (PFN_vkVoidFunction own = Own(name)) return own;
    const DeviceData data = DeviceOf(device);
    return data.next_gdpa != nullptr ? data.next_gdpa(device, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance,
                                                             const char* name) {
    if (PFN_vkVoidFunction own = Own(name)) return own;
    if (instance == VK_NULL_HANDLE) return nullptr;
    const InstanceData data = InstanceOf(instance);
    return data.next_gipa != nullptr ? data.next_gipa(instance, name) : nullptr;
}

PFN_vkVoidFunction Own(const char* name) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
    };
    static const Entry kOwn[] = {
        {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr)},
        {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr)},
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance)},
        {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance)},
        {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&CreateDevice)},
        {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice)},
        {"vkQueuePresentKHR", reinterpret_cast<PFN_vkVoidFunction>(&QueuePresent)},
    };
    for (const Entry& e : kOwn)
        if (std::strcmp(e.name, name) == 0) return e.function;
    return nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
    if (version == nullptr || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (version->loaderLayerInterfaceVersion > 2) version->loaderLayerInterfaceVersion = 2;
    version->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
    version->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

}  // extern "C"
