// Decodes a guest texture for the Python decoder test: every face and level of a descriptor
// given on the command line, from the texture bytes (and palette) in files.
//   gpu_texture_probe format width height depth levels cube pitch texture palette|- out
// Prints the texture's TotalSize; writes DecodedBytes of each face's levels, faces in order,
// to out; exits 1 when a level does not decode.

#include <cstdio>
#include <cstring>
#include <string_view>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/gpu/texture_decode.h"

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) return 2;
    gpu::TextureDesc desc;
    desc.format = uint32_t(std::strtoul(argv[1], nullptr, 0));
    desc.width = uint32_t(std::strtoul(argv[2], nullptr, 0));
    desc.height = uint32_t(std::strtoul(argv[3], nullptr, 0));
    desc.depth = uint32_t(std::strtoul(argv[4], nullptr, 0));
    desc.levels = uint32_t(std::strtoul(argv[5], nullptr, 0));
    desc.cube = uint8_t(std::strtoul(argv[6], nullptr, 0));
    desc.pitch = uint32_t(std::strtoul(argv[7], nullptr, 0));
    desc.linear = desc.pitch != 0;
    const std::vector<uint8_t> texture = ReadAll(argv[8]);
    std::vector<uint32_t> palette(256);
    const bool paletted = std::string_view(argv[9]) != "-";
    if (paletted) {
        const std::vector<uint8_t> bytes = ReadAll(argv[9]);
        if (bytes.size() != 1024) return 2;
        std::memcpy(palette.data(), bytes.data(), 1024);
    }
    std::printf("%u\n", gpu::TotalSize(desc));
    std::ofstream out(argv[10], std::ios::binary);
    for (uint32_t face = 0; face < (desc.cube ? 6u : 1u); ++face)
        for (uint32_t level = 0; level < desc.levels; ++level) {
            std::vector<uint8_t> decoded(gpu::DecodedBytes(desc, level));
            uint32_t pitch = 0;
            if (!gpu::DecodeLevel(desc, level, face, texture.data(), uint32_t(texture.size()),
                                  paletted ? palette.data() : nullptr, decoded.data(), pitch))
                return 1;
            out.write(reinterpret_cast<const char*>(decoded.data()), std::streamsize(decoded.size()));
        }
    return 0;
}
