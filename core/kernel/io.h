#pragma once
// The guest's drive and device names, mapped to host folders, and its pending I/O.

#include <cstdint>
#include <string>

namespace kernel {

// Maps the default devices and drive letters: \Device\CdRom0 (D:) to the game location and the
// hard-disk partitions \Device\Harddisk0\Partition1..5 to folders of the data folder
// (E: Partition1, C: Partition2, X: Partition3, Y: Partition4). Call before the first guest
// thread; a later call replaces the table.
void MountDefaults(const std::string& game_location, const std::string& data_dir);
// Makes the guest name link (such as "\??\Z:") stand for target (a device path or another
// link). False for an empty link or target.
bool CreateSymbolicLink(const std::string& link, const std::string& target);
// The host path for a guest path ("D:\a\b.bin", "\??\D:\a", "\Device\CdRom0\a"); empty when no
// mount covers it or the path would climb out of its mount with "..".
std::string ResolvePath(const std::string& guest_path);

// Completes the I/O the guest has outstanding. Guest file I/O completes synchronously, so there
// is never any; this returns at once.
void FlushPendingIo();
// Logs the guest's outstanding I/O requests (level 3).
void LogPendingIo();

}  // namespace kernel
