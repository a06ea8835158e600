#include "runtime/system/boot/disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kernel {
namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kDescriptorAt = 0x10000;  // sector 32 of the game partition
constexpr uint64_t kFullImagePartition = 0x18300000;
constexpr size_t kDescriptorSize = 2048;
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
constexpr size_t kMagicSize = 20;
constexpr size_t kTrailingMagicAt = 2028;
constexpr uint32_t kMaxTable = 0x1000000;
constexpr int kMaxDepth = 32;
constexpr uint64_t kEntryHead = 14;
constexpr uint16_t kPadding = 0xFFFF;
constexpr uint8_t kFolder = 0x10;

// Bounds of the whole walk. Real discs never share a folder table and stay far below these;
// without them a crafted image could have the walk revisit tables without end or fill memory.
constexpr uint64_t kMaxTableBytes = 0x4000000;  // all tables together
constexpr uint64_t kMaxEntries = 1 << 17;

// One pread returns at most about 2 GiB; larger reads go in pieces of this size.
constexpr size_t kMaxPread = 1u << 30;

// Never destroyed at exit: guest threads may still be reading while the process ends.
Disc* g_mounted = nullptr;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

ssize_t PreadOnce(int fd, void* buf, size_t size, uint64_t offset) {
    ssize_t got;
    do {
        got = ::pread(fd, buf, size, off_t(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

// Reads exactly size bytes unless the file ends or fails first.
bool PreadAll(int fd, void* buf, uint64_t size, uint64_t offset) {
    auto* out = static_cast<uint8_t*>(buf);
    uint64_t done = 0;
    while (done < size) {
        const size_t piece = size_t(std::min<uint64_t>(size - done, kMaxPread));
        const ssize_t got = PreadOnce(fd, out + done, piece, offset + done);
        if (got <= 0)
            return false;
        done += uint64_t(got);
    }
    return true;
}

unsigned char Upper(char c) { return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))); }

// Upper-cased byte order; on a common prefix the shorter name first. Names that differ only
// in letter case (never on a real disc) go in byte order, so a lookup takes the first of
// them in byte order, as the launcher does.
bool NameBefore(const Disc::Entry& a, const Disc::Entry& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = Upper(a.name[i]);
        const unsigned char y = Upper(b.name[i]);
        if (x != y)
            return x < y;
    }
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return a.name < b.name;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

bool HasMagics(const uint8_t* descriptor) {
    return std::memcmp(descriptor, kMagic, kMagicSize) == 0 &&
           std::memcmp(descriptor + kTrailingMagicAt, kMagic, kMagicSize) == 0;
}

}  // namespace

Disc::~Disc() {
    if (fd_ != -1)
        ::close(fd_);
}

bool Disc::Open(const std::filesystem::path& image, std::string& error) {
    path_ = image;
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
    root_ = Entry{"", 0, 0, true, {}};
    walked_.clear();
    table_bytes_ = entries_ = 0;

    // Only a regular file is read: a FIFO or device could block or never end.
    fd_ = OpenRegularFile(image, &image_size_);
    if (fd_ < 0) {
        error = "cannot open the file";
        return false;
    }

    uint8_t descriptor[kDescriptorSize];
    bool found = false;
    for (const uint64_t partition : {uint64_t(0), kFullImagePartition}) {
        if (PreadAll(fd_, descriptor, kDescriptorSize, partition + kDescriptorAt) && HasMagics(descriptor)) {
            partition_ = partition;
            found = true;
            break;
        }
    }
    if (!found) {
        error = "no Xbox disc image";
        return false;
    }

    timestamp_ = Le64(descriptor + 28);
    root_.offset = uint64_t(Le32(descriptor + 20)) * kSector + partition_;
    root_.size = Le32(descriptor + 24);
    if (!ReadDir(root_, 0)) {
        root_.children.clear();
        error = "its folders cannot be read";
        return false;
    }
    return true;
}

bool Disc::ReadDir(Entry& folder, int depth) {
    const uint64_t size = folder.size;
    if (size == 0)
        return true;
    if (depth > kMaxDepth || size > kMaxTable)
        return false;
    if (table_bytes_ + size > kMaxTableBytes || !walked_.insert(folder.offset).second)
        return false;
    table_bytes_ += size;
    if (folder.offset > image_size_ || size > image_size_ - folder.offset)
        return false;

    {
        std::vector<uint8_t> table(size);
        if (!PreadAll(fd_, table.data(), size, folder.offset))
            return false;

        // Each 4-byte slot is taken at most once, so damaged links that loop or share
        // subtrees end; entries outside the table or on padding are passed over.
        std::vector<bool> visited(size / 4 + 1);
        std::vector<uint64_t> stack{0};
        while (!stack.empty()) {
            const uint64_t at = stack.back();
            stack.pop_back();
            if (at + kEntryHead > size || visited[at / 4])
                continue;
            visited[at / 4] = true;
            const uint8_t* entry = table.data() + at;
            const uint16_t left = Le16(entry);
            const uint16_t right = Le16(entry + 2);
            const uint64_t length = entry[13];
            if (left == kPadding || at + kEntryHead + length > size)
                continue;
            if (++entries_ > kMaxEntries)
                return false;
            if (left != 0)
                stack.push_back(uint64_t(left) * 4);
            if (right != 0)
                stack.push_back(uint64_t(right) * 4);
            Entry child;
            child.name.assign(reinterpret_cast<const char*>(entry + kEntryHead), length);
            child.offset = uint64_t(Le32(entry + 4)) * kSector + partition_;
            child.size = Le32(entry + 8);
            child.directory = (entry[12] & kFolder) != 0;
            folder.children.push_back(std::move(child));
        }
    }  // the table's bytes are freed before the sub-folders are read

    std::sort(folder.children.begin(), folder.children.end(), NameBefore);
    for (Entry& child : folder.children) {
        if (child.directory && !ReadDir(child, depth + 1))
            return false;
    }
    return true;
}

const Disc::Entry* Disc::Find(const std::vector<std::string>& components) const {
    std::vector<const Entry*> stack{&root_};
    for (const std::string& component : components) {
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        const Entry* match = nullptr;
        for (const Entry& child : stack.back()->children) {
            if (SameName(child.name, component)) {
                match = &child;
                break;
            }
        }
        if (!match)
            return nullptr;
        stack.push_back(match);
    }
    return stack.back();
}

const Disc::Entry* Disc::Find(std::string_view path) const {
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
        const size_t cut = path.find('\\', start);
        components.emplace_back(path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (cut == std::string_view::npos)
            break;
        start = cut + 1;
    }
    return Find(components);
}

uint64_t Disc::Read(const Entry& entry, uint64_t offset, void* buf, uint32_t length) const {
    if (entry.directory || offset >= entry.size)
        return 0;
    const uint64_t count = std::min<uint64_t>(entry.size - offset, length);
    const ssize_t got = PreadOnce(fd_, buf, size_t(count), entry.offset + offset);
    return got < 1 ? 0 : uint64_t(got);
}

uint64_t Disc::ReadAt(uint64_t offset, void* buf, uint32_t size) const {
    const ssize_t got = PreadOnce(fd_, buf, size, offset);
    return got < 1 ? 0 : uint64_t(got);
}

bool Disc::Load(std::string_view path, std::vector<uint8_t>& out) const {
    const Entry* entry = Find(path);
    return entry && Load(*entry, out);
}

bool Disc::Load(const Entry& entry, std::vector<uint8_t>& out) const {
    if (entry.directory)
        return false;
    // A damaged size could ask for up to 4 GiB: refuse what the image cannot hold before
    // setting memory aside for it.
    if (entry.offset > image_size_ || entry.size > image_size_ - entry.offset)
        return false;
    out.resize(entry.size);
    if (entry.size == 0)
        return true;
    return PreadAll(fd_, out.data(), entry.size, entry.offset);
}

const Disc::Entry* Disc::FindRootFile(std::string_view name) const {
    // Children are sorted by upper-cased name, then by name: among the matches, byte order.
    for (const Entry& child : root_.children) {
        if (!child.directory && SameName(child.name, std::string(name)))
            return &child;
    }
    return nullptr;
}

int OpenRegularFile(const std::filesystem::path& path, uint64_t* size) {
    // O_NONBLOCK keeps open() itself from waiting for a FIFO's writer; it means nothing for a
    // regular file and is cleared again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (size)
        *size = uint64_t(st.st_size);
    return fd;
}

void MountDisc(std::unique_ptr<Disc> disc) {
    Disc* previous = g_mounted;
    g_mounted = disc.release();
    delete previous;
}

Disc* MountedDisc() { return g_mounted; }

}  // namespace kernel
