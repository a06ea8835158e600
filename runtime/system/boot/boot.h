#pragma once
// The boot: from the bytes of default.xbe to a running main guest thread, with the launch data
// and the persisted display a relaunch carries over.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/system/boot/xbe.h"

namespace kernel {

// The parsed image, set by Boot once the parse succeeded.
extern xbe::Image* g_image;
// The data folder + "/launch.bin", set by Boot.
extern std::string g_launch_file;

// Starts guest memory, parses and checks the image, loads its headers and pre-load sections,
// fills the data exports and the kernel thunk table, mounts the default drives, takes over what
// the previous run left in launch.bin and display.bin, and starts the main guest thread. name is
// the title path used in messages, game_location the assets folder, data_dir the guest hard-disk
// folder. False (logged, except when guest memory does not start) when the game cannot start.
bool Boot(std::vector<uint8_t> image, const std::string& name, const std::string& game_location,
          const std::string& data_dir);

// The host executable that runs a guest title path, or null when it is not this game's.
const char* ImageExe(std::string title_path);

// The display kept from the previous run (read at boot from display.bin).
uint32_t SavedDataAddress();
void SetSavedDataAddress(uint32_t address);
bool KeptDisplayMarked();
const std::string& KeptPicture();

}  // namespace kernel
