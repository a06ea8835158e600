// Random images through the game program's disc reader: Open, then every lookup and read the
// game could make on the tree it built. The input is the image from the volume descriptor on
// (disc_fuzz_image.h).

#include "runtime/system/boot/disc.h"
#include "tests/tools/disc_fuzz_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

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

// The scratch folders go to a tmpfs that ends with the process, however it ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    private_tmp::Make("disc fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string image = disc_fuzz::WriteImage(data, size);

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
