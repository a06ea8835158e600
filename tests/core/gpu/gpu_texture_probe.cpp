// Decodes guest textures for the Python decoder test: every face and level of each descriptor
// given on a line of standard input, from the texture bytes (and palette) in files.
//   line: format width height depth levels cube pitch texture palette|- out
// Prints, per line, the texture's TotalSize, or "fail" when a level does not decode; writes
// DecodedBytes of each face's levels, faces in order, to out.

#include <cstdio>
#include <cstring>
#include <string_view>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu/textures/texture_decode.h"

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

namespace {

bool DecodeOne(char** argv) {
    gpu::TextureDesc desc;
    desc.format = uint32_t(std::strtoul(argv[0], nullptr, 0));
    desc.width = uint32_t(std::strtoul(argv[1], nullptr, 0));
    desc.height = uint32_t(std::strtoul(argv[2], nullptr, 0));
    desc.depth = uint32_t(std::strtoul(argv[3], nullptr, 0));
    desc.levels = uint32_t(std::strtoul(argv[4], nullptr, 0));
    desc.cube = uint8_t(std::strtoul(argv[5], nullptr, 0));
    desc.pitch = uint32_t(std::strtoul(argv[6], nullptr, 0));
    desc.linear = desc.pitch != 0;
    const std::vector<uint8_t> texture = ReadAll(argv[7]);
    std::vector<uint32_t> palette(256);
    const bool paletted = std::string_view(argv[8]) != "-";
    if (paletted) {
        const std::vector<uint8_t> bytes = ReadAll(argv[8]);
        if (bytes.size() != 1024) return false;
        std::memcpy(palette.data(), bytes.data(), 1024);
    }
    std::ofstream out(argv[9], std::ios::binary);
    for (uint32_t face = 0; face < (desc.cube ? 6u : 1u); ++face)
        for (uint32_t level = 0; level < desc.levels; ++level) {
            std::vector<uint8_t> decoded(gpu::DecodedBytes(desc, level));
            uint32_t pitch = 0;
            if (!gpu::DecodeLevel(desc, level, face, texture.data(), uint32_t(texture.size()),
                                  paletted ? palette.data() : nullptr, decoded.data(), pitch))
                return false;
            out.write(reinterpret_cast<const char*>(decoded.data()), std::streamsize(decoded.size()));
        }
    std::printf("%u\n", gpu::TotalSize(desc));
    return true;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) {
        std::istringstream in(line);
        std::vector<std::string> fields(10);
        for (auto& f : fields) in >> f;
        char* args[10];
        for (int k = 0; k < 10; ++k) args[k] = fields[k].data();
        if (!DecodeOne(args)) std::printf("fail\n");
        std::fflush(stdout);
    }
    return 0;
}
