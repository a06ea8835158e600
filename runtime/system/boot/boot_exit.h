#pragma once
// How the game program ends or replaces itself, and what it leaves for the next run: the
// relaunch (the program re-executes itself with "--relaunched" for a launch that stays within
// this game), the orderly stop, launch.bin (the launch data page) and display.bin (the picture
// the game persists across a relaunch). The boot reads both files back (boot.h).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

// Size of the guest launch data page, and of launch.bin.
constexpr uint32_t kLaunchPageBytes = 4096;

// Re-executes the game program: the executable of that name in the running program's folder,
// with "--relaunched" and this run's instance, port and join arguments. Completes the guest's
// pending I/O and closes the game's sockets first. When it cannot start the program it logs
// "relaunch: cannot start ..." and ends the process with exit code 1.
[[noreturn]] void Relaunch(const char* executable);

// The arguments Relaunch passes to target (target first).
std::vector<std::string> RelaunchArguments(const std::string& target);

// Completes the guest's pending I/O, logs "Exit (status)", flushes the log and ends the process
// at once (no destructors, no thread is joined).
[[noreturn]] void Shutdown(int status);

// Writes the launch data page (kLaunchPageBytes) to g_launch_file for the next boot. False, and
// logged, when it cannot.
bool WriteLaunchFile(const uint8_t* page);

// (Re)writes display.bin beside g_launch_file: the surface's common, format and size words, the
// pixels, the current mark and the name of the picture shown now. A failure is logged and
// leaves the previous file as it was.
void SavePersistedDisplay(uint32_t common, uint32_t format, uint32_t size, const void* pixels,
                          uint32_t byte_count);
// Marks the display that the next SavePersistedDisplay writes.
void MarkPersistedDisplay();
// The name of the picture shown now, written with the display.
void SetShownPicture(std::string name);

// Name of the event of an instance hand-over: "Local\" + the game's name + "Handover-" + n.
std::wstring HandoverEvent(unsigned long n);

// Writes the parts to path through a temporary file in the same folder that is renamed over
// path once complete and on storage, so a reader finds the previous file or the whole new one.
// The temporary file is closed before this returns and is close-on-exec while open. Returns 0,
// or the errno of the step that failed (the temporary file is removed then).
int ReplaceFile(const std::string& path, std::initializer_list<std::string_view> parts);

}  // namespace kernel
