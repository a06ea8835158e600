#pragma once
// The game program's reader of original-Xbox disc images (XDVDFS): the folder tree is read
// once at Open; lookups and positioned reads are then served without a lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kernel {

class Disc {
public:
    struct Entry {
        std::string name;     // the name bytes as stored
        uint64_t offset = 0;  // byte offset in the image file (partition included)
        uint32_t size = 0;    // of the file, or of the folder's table
        bool directory = false;
        std::vector<Entry> children;  // sorted by upper-cased name, then by name; empty for files
    };

    Disc() = default;
    ~Disc();
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;

    // Opens the image and reads its whole folder tree; on failure sets error to
    // "cannot open the file", "no Xbox disc image" or "its folders cannot be read".
    bool Open(const std::filesystem::path& image, std::string& error);
    // Fills folder.children recursively.
    bool ReadDir(Entry& folder, int depth);

    // Empty components and "." are skipped, ".." goes up (never above the root); names match
    // without regard to letter case, the first in byte order when several do.
    const Entry* Find(const std::vector<std::string>& components) const;
    // Splits path at every backslash.
    const Entry* Find(std::string_view path) const;

    uint64_t Read(const Entry& entry, uint64_t offset, void* buf, uint32_t length) const;
    uint64_t ReadAt(uint64_t offset, void* buf, uint32_t size) const;
    bool Load(std::string_view path, std::vector<uint8_t>& out) const;
    // One file entry whole; false for a folder or an entry the image cannot hold.
    bool Load(const Entry& entry, std::vector<uint8_t>& out) const;
    // The first file (never a folder) of the root folder whose name matches without regard to
    // letter case, in byte order: the entry the launcher's disc check and the reader of
    // extracted files take, so both see the same default.xbe.
    const Entry* FindRootFile(std::string_view name) const;

    const std::filesystem::path& Path() const { return path_; }
    uint64_t Partition() const { return partition_; }
    uint64_t Timestamp() const { return timestamp_; }
    const Entry& Root() const { return root_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    uint64_t partition_ = 0;
    uint64_t timestamp_ = 0;
    uint64_t image_size_ = 0;
    Entry root_{"", 0, 0, true, {}};

    // Bounds of the walk at Open (see disc.cpp).
    std::unordered_set<uint64_t> walked_;  // image offsets of the tables read
    uint64_t table_bytes_ = 0;
    uint64_t entries_ = 0;
};

// Opens path for reading when it is a regular file (links followed), close-on-exec; -1
// otherwise. A FIFO or device is refused without waiting: opening one could block for good.
// *size receives the file's size when size is not null.
int OpenRegularFile(const std::filesystem::path& path, uint64_t* size = nullptr);

// Replaces the mounted image (null unmounts); the previous one is closed.
void MountDisc(std::unique_ptr<Disc> disc);
// The mounted image or null; valid until the next MountDisc.
Disc* MountedDisc();

}  // namespace kernel
