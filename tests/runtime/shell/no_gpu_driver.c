/* A Vulkan driver that has no GPU, for the game program under test: the loader takes it as
 * its only driver (VK_ICD_FILENAMES), so instances and window surfaces can be made (the loader
 * itself makes surfaces for a driver that exposes no surface functions) but no physical device
 * is ever listed. This is what a machine with a loader and no usable GPU shows the program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

#define EXPORT __attribute__((visibility("default")))

static const VkExtensionProperties kExtensions[] = {
    {VK_KHR_SURFACE_EXTENSION_NAME, 25},
    {"VK_KHR_xlib_surface", 6},
    {"VK_KHR_xcb_surface", 6},
};

static VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstanceExtensionProperties(
    const char* layer, uint32_t* count, VkExtensionProperties* properties) {
  const uint32_t all = sizeof kExtensions / sizeof kExtensions[0];
  if (layer != NULL) {
    *count = 0;
    return VK_ERROR_LAYER_NOT_PRESENT;
  }
  if (properties == NULL) {
    *count = all;
    return VK_SUCCESS;
  }
  const uint32_t given = *count < all ? *count : all;
  memcpy(properties, kExtensions, given * sizeof kExtensions[0]);
  *count = given;
  return given < all ? VK_INCOMPLETE : VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstanceVersion(uint32_t* version) {
  *version = VK_API_VERSION_1_3;
  return VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator,
                                                     VkInstance* instance) {
  (void)info;
  (void)allocator;
  /* A dispatchable handle: its first word belongs to the loader. */
  VK_LOADER_DATA* made = calloc(1, sizeof(VK_LOADER_DATA));
  if (made == NULL) return VK_ERROR_OUT_OF_HOST_MEMORY;
  set_loader_magic_value(made);
  *instance = (VkInstance)made;
  return VK_SUCCESS;
}

static VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance,
                                                  const VkAllocationCallbacks* allocator) {
  (void)allocator;
  free(instance);
}

static VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance instance,
                                                               uint32_t* count,
                                                               VkPhysicalDevice* devices) {
  (void)instance;
  (void)devices;
  *count = 0;
  return VK_SUCCESS;
}

/* The loader insists on these from every driver although, with no physical device, nothing
 * can call them: a call would be a fault of the loader or the program, so it ends the run. */
static const char* const kDeviceFunctions[] = {
    "vkGetPhysicalDeviceFeatures",         "vkGetPhysicalDeviceFormatProperties",
    "vkGetPhysicalDeviceImageFormatProperties", "vkGetPhysicalDeviceProperties",
    "vkGetPhysicalDeviceQueueFamilyProperties", "vkGetPhysicalDeviceMemoryProperties",
    "vkGetDeviceProcAddr",                 "vkCreateDevice",
    "vkEnumerateDeviceExtensionProperties", "vkGetPhysicalDeviceSparseImageFormatProperties",
};

static void NoDevice(void) {
  fprintf(stderr, "no_gpu_driver: a device function was called with no device listed\n");
  abort();
}

EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance instance,
                                                                          const char* name) {
  (void)instance;
  if (strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
    return (PFN_vkVoidFunction)EnumerateInstanceExtensionProperties;
  if (strcmp(name, "vkEnumerateInstanceVersion") == 0)
    return (PFN_vkVoidFunction)EnumerateInstanceVersion;
  if (strcmp(name, "vkCreateInstance") == 0) return (PFN_vkVoidFunction)CreateInstance;
  if (strcmp(name, "vkDestroyInstance") == 0) return (PFN_vkVoidFunction)DestroyInstance;
  if (strcmp(name, "vkEnumeratePhysicalDevices") == 0)
    return (PFN_vkVoidFunction)EnumeratePhysicalDevices;
  if (strcmp(name, "vkGetInstanceProcAddr") == 0)
    return (PFN_vkVoidFunction)vk_icdGetInstanceProcAddr;
  for (size_t i = 0; i < sizeof kDeviceFunctions / sizeof kDeviceFunctions[0]; ++i)
    if (strcmp(name, kDeviceFunctions[i]) == 0) return (PFN_vkVoidFunction)NoDevice;
  return NULL;
}

/* No physical device, so no physical-device function either. */
EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetPhysicalDeviceProcAddr(VkInstance instance,
                                                                                const char* name) {
  (void)instance;
  (void)name;
  return NULL;
}

/* Interface version 5, the least a Vulkan 1.3 driver may speak. It exposes no surface
 * functions, so the loader makes window surfaces itself. */
EXPORT VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
  if (*version < 5) return VK_ERROR_INCOMPATIBLE_DRIVER;
  *version = 5;
  return VK_SUCCESS;
}
