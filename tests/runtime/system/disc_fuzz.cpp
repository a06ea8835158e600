// Random images through the game program's disc reader: Open, then every lookup and read the
// game could make on the tree it built. The input is the image from the volume descriptor on:
// the harness puts it at 0x10000, so mutations land on the descriptor, tables and data.

#include "runtime/system/disc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A plain array: it outlives every exit handler, the one that removes the folder included.
char g_work_dir[] = "/tmp/varrow-disc-fuzz-XXXXXX";

std::string ImagePath() {
    static const bool made = [] {
        if (!mkdtemp(g_work_dir))
            abort();
        atexit([] { std::filesystem::remove_all(g_work_dir); });
        return true;
    }();
    (void)made;
    return std::string(g_work_dir) + "/image.iso";
}

void Visit(const kernel::Disc& disc, const kernel::Disc::Entry& folder, const std::string& path, int& budget) {
    for (const auto& child : folder.children) {
        if (--budget < 0)
            return;
        const std::string child_path = path.empty() ? child.name : path + "\\" + child.name;
        disc.Find(child_path);
        uint8_t buf[64];
        disc.Read(child, 0, buf, sizeof buf);
        disc.Read(child, child.size / 2, buf, sizeof buf);
        disc.ReadAt(child.offset, buf, sizeof buf);
        if (!child.directory && child.size <= (1u << 20)) {
            std::vector<uint8_t> out;
            disc.Load(child_path, out);
        }
        if (child.directory)
            Visit(disc, child, child_path, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string image = ImagePath();
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 0x10000) != 0 || pwrite(fd, data, size, 0x10000) != ssize_t(size))
        abort();
    close(fd);

    kernel::Disc disc;
    std::string error;
    if (disc.Open(image, error)) {
        int budget = 2000;
        Visit(disc, disc.Root(), "", budget);
        std::vector<uint8_t> out;
        disc.Load("default.xbe", out);
    }
    return 0;
}
