/*
 * Parses an XBE file held in an Image's bytes into that Image. It checks the magic and size, reads
 * the fixed header fields, and decodes the entry point and kernel thunk address with the retail
 * XOR pair, falling back to the debug pair. It then reads the section headers, library records,
 * title id and TLS directory, checking every range against the file and the image. ParseInto works
 * on a scratch Image, and Image::Parse keeps it only if every step succeeds.
 */
#include "runtime/system/boot/xbe.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace xbe {
namespace {

constexpr const char* kNotXbe = "not an XBE";
constexpr const char* kKeyNotRecognised = "entry point key not recognised";

// Image header offsets.
constexpr uint32_t kBase = 0x104;
constexpr uint32_t kHeaderSize = 0x108;
constexpr uint32_t kImageSize = 0x10C;
constexpr uint32_t kCertificate = 0x118;
constexpr uint32_t kSectionCount = 0x11C;
constexpr uint32_t kSectionHeaders = 0x120;
constexpr uint32_t kInitFlags = 0x124;
constexpr uint32_t kEntry = 0x128;
constexpr uint32_t kTlsAddress = 0x12C;
constexpr uint32_t kStackCommit = 0x130;
constexpr uint32_t kHeapReserve = 0x134;
constexpr uint32_t kHeapCommit = 0x138;
constexpr uint32_t kKernelThunk = 0x158;
constexpr uint32_t kLibraryCount = 0x160;
constexpr uint32_t kLibraryVersions = 0x164;

// Six 32-bit words, read by ParseTls at offsets 0 to 20.
constexpr uint32_t kTlsDirectorySize = 24;

// Reads the file at offsets the caller has checked (or that lie below kMinimumSize).
class Reader {
public:
    // Holds the vector by reference, so a Reader is only usable while the Image that owns the
    // bytes stays alive and unmoved.
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t size() const { return bytes_.size(); }
    bool Holds(uint64_t offset, uint64_t length) const {
        // Comparing length against size - offset, after offset <= size, keeps offset + length from
        // overflowing; an empty range at the very end, Holds(size, 0), is accepted.
        return offset <= size() && length <= size() - offset;
    }
    // No bounds check here: callers rely on Holds or on kMinimumSize. The bytes are copied as they
    // are, so the value comes out in host byte order.
    uint32_t U32(uint64_t offset) const {
        uint32_t value;
        std::memcpy(&value, bytes_.data() + offset, 4);
        return value;
    }
    uint16_t U16(uint64_t offset) const {
        uint16_t value;
        std::memcpy(&value, bytes_.data() + offset, 2);
        return value;
    }
    // The NUL-terminated text at offset, ending at limit at the latest.
    std::string Text(uint64_t offset, uint64_t limit) const {
        std::string text;
        for (uint64_t at = offset; at < limit && at < size() && bytes_[at] != 0; ++at)
            text.push_back(char(bytes_[at]));
        return text;
    }

private:
    const std::vector<uint8_t>& bytes_;
};

bool InRange(uint64_t address, uint64_t start, uint64_t size) {
    // Subtracting only after start is known to be lower avoids wraparound; a size of 0 contains
    // nothing.
    return address >= start && address - start < size;
}

// Whether [start, start + size) lies inside [outer, outer + outer_size).
bool RangeInside(uint64_t start, uint64_t size, uint64_t outer, uint64_t outer_size) {
    // Example: start 0x10100, size 0x100, outer 0x10000, outer_size 0x200 gives 0x100 <= 0x200 and
    // 0x100 <= 0x100, so it fits; size 0x101 does not.
    return start >= outer && start - outer <= outer_size && size <= outer_size - (start - outer);
}

bool ParseSections(const Reader& file, Image& image, uint32_t count, uint32_t table) {
    if (count == 0) return true;
    // The section headers are part of the headers: inside both the file and the header size.
    const uint64_t header_end = std::min<uint64_t>(file.size(), image.header_size);
    if (table < image.base) return false;
    const uint64_t offset = uint64_t(table) - image.base;
    // count x 56 is computed in 64 bits, so a huge count cannot wrap into a small range.
    if (!RangeInside(offset, uint64_t(count) * kSectionHeaderSize, 0, header_end)) return false;
    image.sections.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = offset + uint64_t(i) * kSectionHeaderSize;
        Section section;
        section.flags = file.U32(at + 0);
        section.virtual_address = file.U32(at + 4);
        section.virtual_size = file.U32(at + 8);
        section.raw_address = file.U32(at + 12);
        section.raw_size = file.U32(at + 16);
        const uint32_t name = file.U32(at + 20);
        // A name pointer outside the headers leaves the name empty rather than failing the parse.
        if (name >= image.base && uint64_t(name) - image.base < image.header_size)
            section.name = file.Text(uint64_t(name) - image.base, header_end);
        // The loader copies from the raw range into the virtual range.
        if (!file.Holds(section.raw_address, section.raw_size)) return false;
        if (!RangeInside(section.virtual_address, section.virtual_size, image.base,
                         image.image_size))
            return false;
        image.sections.push_back(std::move(section));
    }
    return true;
}

bool ParseLibraries(const Reader& file, Image& image, uint32_t count, uint32_t table) {
    // A zero count or a null table address both mean no library records.
    if (count == 0 || table == 0) return true;
    if (table < image.base) return false;
    const uint64_t offset = uint64_t(table) - image.base;
    // Unlike the section table, the records only need to lie inside the file, not inside the
    // header size.
    if (!file.Holds(offset, uint64_t(count) * kLibraryRecordSize)) return false;
    image.libraries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = offset + uint64_t(i) * kLibraryRecordSize;
        Library library;
        // The name field is 8 bytes and may fill them without a NUL.
        library.name = file.Text(at, at + 8);
        library.major = file.U16(at + 8);
        library.minor = file.U16(at + 10);
        library.build = file.U16(at + 12);
        library.flags = file.U16(at + 14);
        image.libraries.push_back(std::move(library));
    }
    return true;
}

uint32_t TitleId(const Reader& file, const Image& image) {
    if (image.certificate < image.base) return 0;
    const uint64_t offset = uint64_t(image.certificate) - image.base;
    // The title id is the certificate's word at +8; an out-of-file certificate yields 0 rather
    // than an error.
    return file.Holds(offset, 12) ? file.U32(offset + 8) : 0;
}

// The TLS directory's file offset, or false when it lies in neither the headers nor a section.
bool LocateTls(const Image& image, uint32_t address, uint64_t& offset) {
    if (InRange(address, image.base, image.header_size)) {
        offset = uint64_t(address) - image.base;
        return true;
    }
    for (const Section& section : image.sections) {
        // Only the file-backed part of a section counts. Example: virtual_address 0x11000,
        // raw_address 0x2000 and address 0x11010 give offset 0x2010.
        if (InRange(address, section.virtual_address, section.raw_size)) {
            offset = uint64_t(address) - section.virtual_address + section.raw_address;
            return true;
        }
    }
    return false;
}

bool ParseTls(const Reader& file, Image& image) {
    if (image.tls_address == 0) return true;
    uint64_t offset = 0;
    // A directory that maps nowhere is not an error; image.tls keeps its zeros.
    if (!LocateTls(image, image.tls_address, offset)) return true;  // no directory: all 0
    if (!file.Holds(offset, kTlsDirectorySize)) return false;
    Tls& tls = image.tls;
    tls.raw_data_start = file.U32(offset + 0);
    tls.raw_data_end = file.U32(offset + 4);
    tls.index_address = file.U32(offset + 8);
    tls.callbacks_address = file.U32(offset + 12);
    tls.zero_fill_size = file.U32(offset + 16);
    tls.characteristics = file.U32(offset + 20);
    // Every thread copies the template out of the loaded image.
    if (tls.raw_data_start == tls.raw_data_end) return true;
    // An end below the start fails; otherwise the template must lie inside the image.
    return tls.raw_data_start < tls.raw_data_end &&
           RangeInside(tls.raw_data_start, tls.raw_data_end - tls.raw_data_start, image.base,
                       image.image_size);
}

bool ParseInto(Image& image, std::string& error) {
    const Reader file(image.bytes);
    error = kNotXbe;
    // With at least kMinimumSize bytes, every fixed header offset read below, up to
    // kLibraryVersions + 4, is inside the file.
    if (file.size() < kMinimumSize || std::memcmp(image.bytes.data(), "XBEH", 4) != 0)
        return false;

    image.base = file.U32(kBase);
    image.header_size = file.U32(kHeaderSize);
    image.image_size = file.U32(kImageSize);
    image.certificate = file.U32(kCertificate);
    const uint32_t section_count = file.U32(kSectionCount);
    const uint32_t section_table = file.U32(kSectionHeaders);
    image.init_flags = file.U32(kInitFlags);
    image.tls_address = file.U32(kTlsAddress);
    image.stack_commit = file.U32(kStackCommit);
    image.heap_reserve = file.U32(kHeapReserve);
    image.heap_commit = file.U32(kHeapCommit);
    // The image must fit the 32-bit space and hold its own headers (they are copied into it).
    if (uint64_t(image.base) + image.image_size > 0x100000000ull ||
        image.header_size > image.image_size)
        return false;

    const uint32_t stored_entry = file.U32(kEntry);
    const uint32_t stored_thunk = file.U32(kKernelThunk);
    const auto inside = [&](uint32_t address) {
        return InRange(address, image.base, image.image_size);
    };
    // The retail pair is tried first. A pair is accepted only when both decoded addresses fall
    // inside the image, and debug_key is set only when the debug pair is used.
    image.entry = stored_entry ^ kRetailEntryKey;
    image.kernel_thunk = stored_thunk ^ kRetailThunkKey;
    if (!inside(image.entry) || !inside(image.kernel_thunk)) {
        image.entry = stored_entry ^ kDebugEntryKey;
        image.kernel_thunk = stored_thunk ^ kDebugThunkKey;
        if (!inside(image.entry) || !inside(image.kernel_thunk)) {
            error = kKeyNotRecognised;
            return false;
        }
        image.debug_key = true;
    }

    // Sections must be parsed before ParseTls, whose LocateTls searches image.sections.
    if (!ParseSections(file, image, section_count, section_table)) return false;
    if (!ParseLibraries(file, image, file.U32(kLibraryCount), file.U32(kLibraryVersions)))
        return false;
    image.title_id = TitleId(file, image);
    if (!ParseTls(file, image)) return false;
    error.clear();
    return true;
}

}  // namespace

bool Image::Parse(std::vector<uint8_t> file, std::string& error) {
    // Parsing into a local keeps *this unchanged until the outcome is known.
    Image parsed;
    parsed.bytes = std::move(file);
    if (!ParseInto(parsed, error)) {
        *this = Image();
        return false;
    }
    *this = std::move(parsed);
    return true;
}

}  // namespace xbe
