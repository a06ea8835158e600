/*
 * Gives the renderer a Vulkan surface for SDL's X11 window on a separate XCB connection. libxcb is
 * opened with dlopen on first use, and its five calls are resolved once. AddExtension must run
 * before the Vulkan instance is created so that VK_KHR_xcb_surface is enabled, and Make then uses
 * that instance. Under lock_, Make reuses or opens the connection for the current DISPLAY, checks
 * that the server knows the window there, and creates the surface; only the first refusal is
 * logged.
 */
#include "runtime/shell/window/x11_surface.h"

#include "core/logx/logx.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#include <xcb/xcb.h>
#include <vulkan/vulkan_core.h>
#include <vulkan/vulkan_xcb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace app {
namespace {

// libxcb's calls, loaded with the library the way SDL loads its X11 libraries: a program that
// never opens an X11 window does not need it.
struct Xcb {
  decltype(&xcb_connect) connect = nullptr;
  decltype(&xcb_connection_has_error) has_error = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_get_geometry) get_geometry = nullptr;
  decltype(&xcb_get_geometry_reply) get_geometry_reply = nullptr;
};

// The calls, or null when the library or one of them is missing.
const Xcb* LoadXcb() {
  // A function-local static is initialised once and thread-safely, so a missing library or symbol
  // yields null for the rest of the run and is never retried.
  static const Xcb* const loaded = []() -> const Xcb* {
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // Static, so the returned pointer outlives the lambda.
    static Xcb xcb;
    const auto get = [&](auto& call, const char* name) {
      call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
      return call != nullptr;
    };
    // Stops at the first missing symbol; any missing one makes the whole table unusable.
    if (!get(xcb.connect, "xcb_connect") || !get(xcb.has_error, "xcb_connection_has_error") ||
        !get(xcb.disconnect, "xcb_disconnect") || !get(xcb.get_geometry, "xcb_get_geometry") ||
        !get(xcb.get_geometry_reply, "xcb_get_geometry_reply"))
      return nullptr;
    return &xcb;
  }();
  return loaded;
}

constexpr const char* kXcbSurface = "VK_KHR_xcb_surface";

PFN_vkGetInstanceProcAddr Loader() {
  return reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
}

bool OnX11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

}  // namespace

void X11Surface::AddExtension(std::vector<const char*>& extensions) {
  if (!OnX11()) return;
  // The extension may already be requested, for example by SDL itself; returning here keeps it
  // from being listed twice.
  for (const char* name : extensions)
    if (std::strcmp(name, kXcbSurface) == 0) return;
  const PFN_vkGetInstanceProcAddr loader = Loader();
  const auto list = loader == nullptr ? nullptr
                                      : reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
                                            loader(nullptr, "vkEnumerateInstanceExtensionProperties"));
  uint32_t count = 0;
  // The standard two-call enumeration: this first call only sets count. A null loader, a missing
  // entry point or a failed call leaves extensions unchanged.
  if (list == nullptr || list(nullptr, &count, nullptr) != VK_SUCCESS) return;
  std::vector<VkExtensionProperties> offered(count);
  // Any result other than VK_SUCCESS also leaves the list unchanged, including VK_INCOMPLETE when
  // the list grew between the two calls. On success, count holds the number of entries actually
  // written.
  if (list(nullptr, &count, offered.data()) != VK_SUCCESS) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(offered[i].extensionName, kXcbSurface) == 0) {
      extensions.push_back(kXcbSurface);
      return;
    }
  }
}

void X11Surface::SayOnce(const char* why) {
  if (said_) return;
  said_ = true;
  logx::Write(2, "display: %s; the window's surface shares the event loop's X connection", why);
}

xcb_connection_t* X11Surface::Connection() {
  const Xcb* xcb = LoadXcb();
  if (xcb == nullptr) return nullptr;
  const char* named = std::getenv("DISPLAY");
  const std::string display = named != nullptr ? named : "";
  // Reused only while DISPLAY still names the same display and the connection has not entered an
  // error state.
  if (connection_ != nullptr && display == display_ && xcb->has_error(connection_) == 0)
    return connection_;
  // An empty DISPLAY passes null, which leaves the choice of display to libxcb. xcb_connect
  // reports failure through a connection in an error state, and that connection still has to be
  // disconnected.
  xcb_connection_t* opened = xcb->connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb->has_error(opened) != 0) {
    xcb->disconnect(opened);
    return nullptr;
  }
  // The old connection is kept rather than disconnected, because surfaces made on it may still be
  // in use.
  if (connection_ != nullptr) replaced_.push_back(connection_);
  connection_ = opened;
  display_ = display;
  return connection_;
}

bool X11Surface::Make(SDL_Window* window, void* instance, void* surface_out) {
  if (!OnX11()) return false;
  // The id is 0 when the window carries no X11 window number, i.e. when it is not a window of
  // SDL's X11 driver.
  const auto id = static_cast<xcb_window_t>(SDL_GetNumberProperty(
      SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  const PFN_vkGetInstanceProcAddr loader = Loader();
  const auto create = loader == nullptr
                          ? nullptr
                          : reinterpret_cast<PFN_vkCreateXcbSurfaceKHR>(
                                loader(static_cast<VkInstance>(instance), "vkCreateXcbSurfaceKHR"));
  // Taken before the checks, so said_ and the connection fields are touched only under the lock.
  std::lock_guard<std::mutex> hold(lock_);
  if (id == 0 || create == nullptr) {
    SayOnce("the Vulkan instance makes no surface on an X connection of the renderer's own");
    return false;
  }
  xcb_connection_t* connection = Connection();
  if (connection == nullptr) {
    SayOnce("no X connection of the renderer's own opens");
    return false;
  }
  // SDL made the window on its own connection: the server must know it on this one too.
  xcb_generic_error_t* error = nullptr;
  // Non-null here, because Connection only returns a connection after LoadXcb has succeeded.
  const Xcb& xcb = *LoadXcb();
  // A blocking round trip where only the error matters, so the reply is freed unread; freeing a
  // null reply does nothing.
  std::free(xcb.get_geometry_reply(connection, xcb.get_geometry(connection, id), &error));
  if (error != nullptr) {
    std::free(error);
    SayOnce("the renderer's X connection does not know the window");
    return false;
  }
  VkXcbSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
  info.connection = connection;
  info.window = id;
  if (create(static_cast<VkInstance>(instance), &info, nullptr,
             static_cast<VkSurfaceKHR*>(surface_out)) != VK_SUCCESS) {
    SayOnce("no surface on the renderer's X connection");
    return false;
  }
  return true;
}

}  // namespace app
