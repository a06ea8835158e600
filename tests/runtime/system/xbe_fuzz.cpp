// Fuzzes the XBE parser: any input is refused or read, and what is read keeps every range the
// boot relies on inside the file and the image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/system/boot/xbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xbe::Image image;
    std::string error;
    if (!image.Parse(std::vector<uint8_t>(data, data + size), error)) {
        if (error != "not an XBE" && error != "entry point key not recognised") __builtin_trap();
        return 0;
    }
    const uint64_t image_end = uint64_t(image.base) + image.image_size;
    if (image_end > 0x100000000ull || image.header_size > image.image_size) __builtin_trap();
    if (image.entry < image.base || image.entry >= image_end) __builtin_trap();
    if (image.kernel_thunk < image.base || image.kernel_thunk >= image_end) __builtin_trap();
    for (const xbe::Section& s : image.sections) {
        if (uint64_t(s.raw_address) + s.raw_size > size) __builtin_trap();
        if (s.virtual_address < image.base ||
            uint64_t(s.virtual_address) + s.virtual_size > image_end)
            __builtin_trap();
    }
    const xbe::Tls& tls = image.tls;
    if (tls.raw_data_start != tls.raw_data_end &&
        (tls.raw_data_start > tls.raw_data_end || tls.raw_data_start < image.base ||
         tls.raw_data_end > image_end))
        __builtin_trap();
    for (const xbe::Library& library : image.libraries)
        if (library.name.size() > 8) __builtin_trap();
    return 0;
}
