#pragma once
// The disc fuzzers' input as an image file: the input is the image from the volume descriptor
// on, so it is written at 0x10000 (mutations then land on the descriptor, the tables and the
// data rather than on 64 KiB of zeros) into a scratch folder in the fuzzer's private tmpfs
// (tests/kit/private_tmp.h, made by each fuzzer's LLVMFuzzerInitialize).

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/kit/private_tmp.h"

namespace disc_fuzz {

inline std::string WorkDir() {
    static const std::string made = [] {
        std::string path = (private_tmp::Folder() / "varrow-disc-fuzz-XXXXXX").string();
        if (private_tmp::Folder().empty() || !mkdtemp(path.data())) abort();
        return path;
    }();
    return made;
}

// Writes the input as WorkDir()/image.iso and returns that path.
inline std::string WriteImage(const uint8_t* data, size_t size) {
    const std::string image = WorkDir() + "/image.iso";
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 0x10000) != 0 || pwrite(fd, data, size, 0x10000) != ssize_t(size))
        abort();
    close(fd);
    return image;
}

}  // namespace disc_fuzz
