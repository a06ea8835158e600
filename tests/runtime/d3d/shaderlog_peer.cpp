// One of several programs sharing a cache folder's shader record, driven by
// shaderlog_processes_test.py. It opens the record for writing as a game program's first two
// instances do, says whether it got to write, waits for "go", then either appends its own
// records and programs (the writer) or loads the files again and again while they grow (the
// reader), and waits for its input to end before it closes the record.
//   shaderlog_peer <folder> <tag 0-255> <count>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "runtime/d3d/shaderlog/shaderlog.h"

namespace {

constexpr uint64_t kBuild = 0x5EED5EED5EED5EED;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path folder = argv[1];
    const int tag = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    gpu::shaderlog::Recorder recorder;
    recorder.Open(folder, kBuild, true);
    const bool writer = recorder.WritingRecords();
    std::printf("role %s %d %zu %zu\n", writer ? "writing" : "reading", tag,
                recorder.entries.size(), recorder.programs.size());
    std::fflush(stdout);

    std::string line;
    if (!std::getline(std::cin, line) || line != "go") return 3;
    if (writer) {
        for (int i = 0; i < count; ++i) {
            // A pixel-key-sized description that names its writer and its place.
            std::vector<uint8_t> bytes(352, uint8_t(i * 7));
            bytes[0] = uint8_t(tag);
            bytes[1] = uint8_t(i);
            bytes[2] = uint8_t(i >> 8);
            recorder.Add(gpu::shaderlog::Kind::kPixel, bytes.data(), bytes.size());
            recorder.AddProgram(uint64_t(tag) << 32 | uint32_t(i), {uint32_t(i), uint32_t(tag)});
        }
        std::printf("added %d\n", count);
    } else {
        size_t last = 0;
        for (int i = 0; i < count; ++i) {
            gpu::shaderlog::Recorder again;
            again.Open(folder, kBuild, false);
            if (again.entries.size() < last) {
                std::printf("shrank %zu %zu\n", last, again.entries.size());
                return 4;
            }
            last = again.entries.size();
        }
        std::printf("read %zu\n", last);
    }
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
