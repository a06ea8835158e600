// The device's making and its end: the loader, the instance, the window's surface, the GPU,
// the depth formats, the logical device and the memory allocator, then the layouts, the
// placeholder images and the fixed samplers.
#include "runtime/vulkan/device/vulkan_device.h"

#include "runtime/vulkan/device/vulkan_choice.h"

#include "core/app/settings.h"
#include "core/gpu/records/factory.h"
#include "core/gpu/records/system.h"
#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace gpu {

namespace {

// Counts every message the callback receives, logged or not. It is atomic so that callbacks
// arriving on different threads still count each message once.
std::atomic<uint32_t> g_debug_messages{0};

// Every binding is visible to all graphics stages, so the single set layout fits any pipeline
// whatever stages its shaders use.
constexpr VkShaderStageFlags kGraphicsStages =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
    VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT | VK_SHADER_STAGE_GEOMETRY_BIT |
    VK_SHADER_STAGE_FRAGMENT_BIT;

// Exact, case-sensitive name match over the whole list.
bool Lists(const std::vector<VkExtensionProperties>& extensions, const char* name) {
    for (const VkExtensionProperties& e : extensions) {
        if (std::strcmp(e.extensionName, name) == 0) return true;
    }
    return false;
}

// Uses the two-call pattern: first the count, then the entries. The resize trims the list to the
// count the second call reports.
std::vector<VkExtensionProperties> DeviceExtensions(VkPhysicalDevice device) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> list(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data());
    list.resize(count);
    return list;
}

// Only warnings and errors reach the callback; verbose and info messages are not requested.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo() {
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = &VulkanDevice::DebugMessage;
    return info;
}

}  // namespace

VkBool32 VKAPI_PTR VulkanDevice::DebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void*) {
    // fetch_add returns the count before this message, so messages 0 through 999 are logged and
    // later ones are only counted. Errors are logged at level 3 and warnings at level 2. Returning
    // VK_FALSE lets the Vulkan call that raised the message carry on.
    if (g_debug_messages.fetch_add(1) < 1000) {
        const int level = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? 3 : 2;
        logx::Write(level, "vulkan: %s", data && data->pMessage ? data->pMessage : "");
    }
    return VK_FALSE;
}

// The total includes messages past the logging cap of 1000.
uint32_t VulkanDevice::DebugMessages() { return g_debug_messages.load(); }

bool VulkanDevice::LoadLoader() {
    // volkInitialize looks for the system's Vulkan loader. Failing here means no Vulkan at all, so
    // the player gets a start-failure note.
    if (volkInitialize() != VK_SUCCESS) {
        logx::Write(3, "vulkan: no Vulkan loader");
        NoteStartFailure("no Vulkan loader was found");
        return false;
    }
    uint32_t version = 0;
    // vkEnumerateInstanceVersion exists only in loaders from Vulkan 1.1 on, so a null pointer
    // counts as too old and is never called.
    if (vkEnumerateInstanceVersion == nullptr || vkEnumerateInstanceVersion(&version) != VK_SUCCESS ||
        version < VK_API_VERSION_1_3) {
        logx::Write(3, "vulkan: the loader is older than Vulkan 1.3");
        NoteStartFailure("the Vulkan loader is older than Vulkan 1.3");
        return false;
    }
    return true;
}

bool VulkanDevice::CreateInstance() {
    VkApplicationInfo app_info{};
    app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app_info.pApplicationName = app::kGame.short_name;
    app_info.applicationVersion = 0;
    app_info.pEngineName = "quill_run";
    app_info.engineVersion = 0;
    app_info.apiVersion = VK_API_VERSION_1_3;

    std::vector<const char*> extensions = app::VulkanExtensions();
    std::vector<const char*> layers;
    // The mere presence of the environment variable turns validation on; its value is not read.
    validation = std::getenv("XBE_VULKAN_DEBUG") != nullptr;
    if (validation) {
        // The debug-utils extension is pushed last so that the retry below can drop it with
        // pop_back.
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        layers.push_back("VK_LAYER_KHRONOS_validation");
    }
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app_info;
    // fill re-reads both vectors' sizes and data pointers, so it must run again after either
    // vector changes.
    const auto fill = [&] {
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        info.enabledLayerCount = uint32_t(layers.size());
        info.ppEnabledLayerNames = layers.data();
    };
    fill();
    VkResult result = vkCreateInstance(&info, nullptr, &instance);
    // With validation on, any failure is retried once without the layer and extension, so a
    // missing validation layer does not stop start-up. A failure unrelated to validation fails
    // both times and is reported from the second result.
    if (result != VK_SUCCESS && validation) {
        logx::Write(2, "vulkan: no validation layer (%d), going on without it", int(result));
        validation = false;
        extensions.pop_back();
        layers.clear();
        fill();
        result = vkCreateInstance(&info, nullptr, &instance);
    }
    if (result != VK_SUCCESS) {
        instance = VK_NULL_HANDLE;
        logx::Write(3, "vulkan: no instance (%d)", int(result));
        // VK_ERROR_INCOMPATIBLE_DRIVER gets its own note; any other code is shown by number.
        NoteStartFailure(result == VK_ERROR_INCOMPATIBLE_DRIVER
                             ? "the Vulkan loader found no driver"
                             : "the Vulkan loader could not start (" +
                                   std::to_string(int(result)) + ")");
        return false;
    }
    // volk must load the instance-level entry points before any of them is called,
    // vkCreateDebugUtilsMessengerEXT included.
    volkLoadInstance(instance);
    if (validation) {
        const VkDebugUtilsMessengerCreateInfoEXT messenger_info = MessengerInfo();
        vkCreateDebugUtilsMessengerEXT(instance, &messenger_info, nullptr, &messenger);
        logx::Write(1, "vulkan: validation on");
    }
    return true;
}

bool VulkanDevice::CreateSurface() {
    // This step only logs and leaves no start-failure note.
    if (!app::VulkanSurface(instance, &surface)) {
        logx::Write(3, "vulkan: no surface for the window");
        return false;
    }
    return true;
}

// Reads the facts of every device, lets vkchoice pick one, then copies the winner's queue family
// and optional features into caps. The side vectors (families, core_features, demote,
// lists_border, lists_rendering) get one entry per device in the same order as facts. That shared
// order lets choice.chosen index all of them alike.
bool VulkanDevice::ChoosePhysicalDevice() {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    devices.resize(count);

    std::vector<vkchoice::DeviceFacts> facts;
    std::vector<uint32_t> families;
    std::vector<VkPhysicalDeviceFeatures> core_features;
    std::vector<bool> demote, lists_border, lists_rendering;
    for (VkPhysicalDevice d : devices) {
        vkchoice::DeviceFacts f;
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(d, &props);
        f.name = props.deviceName;
        f.api_version = props.apiVersion;
        f.type = props.deviceType;
        const std::vector<VkExtensionProperties> extensions = DeviceExtensions(d);
        f.swapchain = Lists(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        f.push_descriptor = Lists(extensions, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
        // Chain: features, then v12, then v13. It is queried only on 1.3 devices; others keep
        // all-false flags, and MissingItem reports those devices as lacking Vulkan 1.3 before any
        // feature.
        VkPhysicalDeviceVulkan13Features v13{};
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        VkPhysicalDeviceVulkan12Features v12{};
        v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        v12.pNext = &v13;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &v12;
        if (props.apiVersion >= VK_API_VERSION_1_3) vkGetPhysicalDeviceFeatures2(d, &features);
        f.geometry_shader = features.features.geometryShader;
        f.texture_bc = features.features.textureCompressionBC;
        f.timeline_semaphore = v12.timelineSemaphore;
        f.host_query_reset = v12.hostQueryReset;
        f.dynamic_rendering = v13.dynamicRendering;

        uint32_t family_count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(d, &family_count, nullptr);
        std::vector<VkQueueFamilyProperties> props_list(family_count);
        vkGetPhysicalDeviceQueueFamilyProperties(d, &family_count, props_list.data());
        // The first family that both draws and presents is taken. family stays 0 when none does,
        // but then f.queue is false and the device is left out, so that 0 is never used.
        uint32_t family = 0;
        for (uint32_t i = 0; i < family_count; ++i) {
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface, &present);
            if ((props_list[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) {
                f.queue = true;
                family = i;
                break;
            }
        }
        facts.push_back(f);
        families.push_back(family);
        core_features.push_back(features.features);
        demote.push_back(v13.shaderDemoteToHelperInvocation);
        lists_border.push_back(Lists(extensions, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME));
        lists_rendering.push_back(Lists(extensions, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME));
    }

    const vkchoice::DeviceChoice choice = vkchoice::ChooseDevice(facts, app::Get().adapter);
    for (const auto& [name, missing] : choice.left_out)
        logx::Write(1, "vulkan: %s left out, no %s", name.c_str(), missing);
    // Adapters receives the usable names even when no device is chosen.
    Adapters() = choice.adapters;
    if (choice.chosen < 0) {
        logx::Write(3, "vulkan: no GPU the renderer can use");
        // Example note: "GPU A has no push descriptors; GPU B has no BC textures". The loader
        // message appears only when no device was listed at all.
        std::string found = devices.empty() ? "the Vulkan loader listed no GPU" : "";
        for (const auto& [name, missing] : choice.left_out)
            found += (found.empty() ? "" : "; ") + name + " has no " + missing;
        NoteStartFailure(found);
        return false;
    }
    const size_t i = size_t(choice.chosen);
    physical = devices[i];
    // The full properties are read again for the chosen device, since facts kept only a few of
    // them.
    vkGetPhysicalDeviceProperties(physical, &properties);
    queue_family = families[i];
    caps.sampler_anisotropy = core_features[i].samplerAnisotropy;
    caps.fill_mode_non_solid = core_features[i].fillModeNonSolid;
    caps.tessellation_shader = core_features[i].tessellationShader;
    caps.vertex_stores = core_features[i].vertexPipelineStoresAndAtomics;
    caps.occlusion_precise = core_features[i].occlusionQueryPrecise;
    caps.demote_to_helper = demote[i];
    caps.lists_custom_border = lists_border[i];
    caps.lists_dynamic_rendering = lists_rendering[i];

    // The driver name and info come from the 1.2 properties and are used only for the log line
    // below.
    VkPhysicalDeviceVulkan12Properties v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
    VkPhysicalDeviceProperties2 props2{};
    props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props2.pNext = &v12;
    vkGetPhysicalDeviceProperties2(physical, &props2);
    const uint32_t api = properties.apiVersion;
    logx::Write(4, "Vulkan device: %s (%s %s, Vulkan %u.%u.%u)", properties.deviceName,
                v12.driverName, v12.driverInfo, VK_API_VERSION_MAJOR(api),
                VK_API_VERSION_MINOR(api), VK_API_VERSION_PATCH(api));
    return true;
}

bool VulkanDevice::ChooseDepthFormats() {
    // The formats are judged by their optimal-tiling features only.
    const auto optimal = [this](VkFormat format) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(physical, format, &props);
        return props.optimalTilingFeatures;
    };
    depth_format = vkchoice::DepthFormat(optimal(VK_FORMAT_D24_UNORM_S8_UINT),
                                         optimal(VK_FORMAT_D32_SFLOAT_S8_UINT));
    if (depth_format == VK_FORMAT_UNDEFINED) {
        logx::Write(3, "vulkan: no depth and stencil format to draw into");
        return false;
    }
    depth_copy_format = vkchoice::DepthCopyFormat(optimal(VK_FORMAT_D32_SFLOAT));
    // Logs at level 1 when D32S8 was taken instead of D24S8.
    if (depth_format != VK_FORMAT_D24_UNORM_S8_UINT)
        logx::Write(1, "vulkan: targets' depth is 32 bit float, no D24S8");
    return true;
}

bool VulkanDevice::CreateDevice() {
    // Custom borders count as usable only when both features are present. The query runs only when
    // the extension is listed; otherwise custom_border stays false.
    if (caps.lists_custom_border) {
        VkPhysicalDeviceCustomBorderColorFeaturesEXT border{};
        border.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &border;
        vkGetPhysicalDeviceFeatures2(physical, &features);
        caps.custom_border = border.customBorderColors && border.customBorderColorWithoutFormat;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;

    VkPhysicalDeviceCustomBorderColorFeaturesEXT border{};
    border.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT;
    border.customBorderColors = VK_TRUE;
    border.customBorderColorWithoutFormat = VK_TRUE;
    VkPhysicalDeviceVulkan13Features v13{};
    v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    // The border struct is chained only when usable, so the feature is never requested from a
    // device without it.
    v13.pNext = caps.custom_border ? &border : nullptr;
    v13.dynamicRendering = VK_TRUE;
    v13.shaderDemoteToHelperInvocation = caps.demote_to_helper;
    VkPhysicalDeviceVulkan12Features v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    v12.pNext = &v13;
    v12.hostQueryReset = VK_TRUE;
    v12.timelineSemaphore = VK_TRUE;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &v12;
    // Required features are set unconditionally because MissingItem already left out any device
    // lacking them. The optional features copy what the device reported, so nothing is requested
    // beyond its support.
    features.features.geometryShader = VK_TRUE;
    features.features.textureCompressionBC = VK_TRUE;
    features.features.samplerAnisotropy = caps.sampler_anisotropy;
    features.features.fillModeNonSolid = caps.fill_mode_non_solid;
    features.features.tessellationShader = caps.tessellation_shader;
    features.features.vertexPipelineStoresAndAtomics = caps.vertex_stores;
    features.features.occlusionQueryPrecise = caps.occlusion_precise;

    // The chosen device lists both of these, since MissingItem checks swapchain and
    // push_descriptor.
    std::vector<const char*> extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME,
                                           VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    if (caps.custom_border) extensions.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    if (caps.lists_dynamic_rendering) extensions.push_back(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);

    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    const VkResult result = vkCreateDevice(physical, &info, nullptr, &device);
    if (result != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        logx::Write(3, "vulkan: no device (%d)", int(result));
        return false;
    }
    // volkLoadDevice loads device-level entry points for this device; vkGetDeviceQueue and every
    // later device call rely on it.
    volkLoadDevice(device);
    vkGetDeviceQueue(device, queue_family, 0, &queue);
    if (caps.custom_border) {
        VkPhysicalDeviceCustomBorderColorPropertiesEXT limits{};
        limits.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_PROPERTIES_EXT;
        VkPhysicalDeviceProperties2 props{};
        props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        props.pNext = &limits;
        vkGetPhysicalDeviceProperties2(physical, &props);
        // The limit on samplers with custom border colours is read only when the feature was
        // enabled; otherwise it stays 0.
        caps.custom_border_max = limits.maxCustomBorderColorSamplers;
    }
    return true;
}

bool VulkanDevice::CreateAllocator() {
    VmaVulkanFunctions functions{};
    // VMA receives only the two proc-address getters from volk and fetches every other entry point
    // through them.
    functions.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
    functions.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
    VmaAllocatorCreateInfo info{};
    info.vulkanApiVersion = VK_API_VERSION_1_3;
    info.instance = instance;
    info.physicalDevice = physical;
    info.device = device;
    info.pVulkanFunctions = &functions;
    if (vmaCreateAllocator(&info, &allocator) != VK_SUCCESS) {
        allocator = VK_NULL_HANDLE;
        return false;
    }
    // g_vk is set only after both the device and the allocator exist; Destroy resets it.
    g_vk = {device, allocator};
    return true;
}

// Builds a single set layout of kBindings bindings with the push-descriptor flag, so descriptors
// are written into command buffers instead of being allocated from a pool. The pipeline layout
// holds this one set and no push constants.
bool VulkanDevice::CreateLayouts() {
    VkDescriptorSetLayoutBinding bindings[kBindings]{};
    for (uint32_t i = 0; i < kBindings; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = kGraphicsStages;
        // Example: binding 1 is a uniform buffer, bindings 2 and 7 are sampled images, and binding
        // 8 is a sampler.
        bindings[i].descriptorType = i < 2   ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                     : i < 8 ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                             : VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    VkDescriptorSetLayoutCreateInfo set{};
    set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    set.bindingCount = kBindings;
    set.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(device, &set, nullptr, &set_layout) != VK_SUCCESS) {
        set_layout = VK_NULL_HANDLE;
        return false;
    }
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &set_layout;
    if (vkCreatePipelineLayout(device, &layout, nullptr, &pipeline_layout) != VK_SUCCESS) {
        pipeline_layout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Needs depth_format and the allocator, so it runs after ChooseDepthFormats and CreateAllocator.
// All four images are made first, then each is checked and handed to make_ready in index order.
// The first null one returns false, so earlier placeholders have already been handed on and later
// ones have not.
bool VulkanDevice::CreateDummies(const std::function<void(size_t index)>& make_ready) {
    // One pixel (six layers for the cube), sampled and cleared by a transfer.
    constexpr uint32_t kUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    constexpr uint32_t kBgra = VK_FORMAT_B8G8R8A8_UNORM;
    dummy_2d = NewImage({.format = kBgra, .view_type = VK_IMAGE_VIEW_TYPE_2D, .usage = kUsage});
    dummy_3d = NewImage({.format = kBgra, .view_type = VK_IMAGE_VIEW_TYPE_3D, .usage = kUsage});
    dummy_cube = NewImage(
        {.format = kBgra, .layers = 6, .view_type = VK_IMAGE_VIEW_TYPE_CUBE, .usage = kUsage});
    dummy_depth = NewImage({.format = uint32_t(depth_format),
                            .view_type = VK_IMAGE_VIEW_TYPE_2D,
                            .usage = kUsage | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT});
    for (size_t index = 0; index < kPlaceholders; ++index) {
        if (!Placeholder(index)) return false;
        make_ready(index);
    }
    return true;
}

// Index 0 uses linear filtering and linear mips; the other indices use nearest for both. All three
// axes clamp to edge, and max_anisotropy 1 turns anisotropic filtering off.
void VulkanDevice::CreateBlitSamplers(
    const std::function<VkSampler(const SamplerDesc&)>& make_sampler) {
    SamplerDesc desc;
    desc.address_u = desc.address_v = desc.address_w = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    desc.max_lod = 1000;
    desc.max_anisotropy = 1;
    for (size_t i = 0; i < blit_samplers.size(); ++i) {
        const uint32_t filter = i == 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        desc.min_filter = desc.mag_filter = filter;
        desc.mip_mode = i == 0 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
        blit_samplers[i] = make_sampler(desc);
    }
}

// Only drops this object's references; each image goes when its last shared_ptr does. Its
// destructor uses the allocator globals, which is why this comes before Destroy.
void VulkanDevice::ReleaseDummies() {
    dummy_2d.reset();
    dummy_3d.reset();
    dummy_cube.reset();
    dummy_depth.reset();
}

void VulkanDevice::DestroyBlitSamplers() {
    // Entries never made are still VK_NULL_HANDLE from the array's value-initialisation and are
    // skipped.
    for (VkSampler s : blit_samplers) {
        if (s != VK_NULL_HANDLE) vkDestroySampler(device, s, nullptr);
    }
}

void VulkanDevice::DestroyLayouts() {
    // Destroys in reverse of creation. The null checks cover a CreateLayouts that stopped partway.
    if (pipeline_layout != VK_NULL_HANDLE)
        vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    if (set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
}

// Releases in reverse of creation: the allocator before the device it uses, the surface and
// messenger before the instance. Every handle is checked, so this can run after a start-up that
// stopped at any step.
void VulkanDevice::Destroy() {
    if (allocator != VK_NULL_HANDLE) vmaDestroyAllocator(allocator);
    if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (messenger != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    g_vk = {};
}

}  // namespace gpu
