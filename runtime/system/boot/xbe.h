#pragma once
// The XBE executable as the runtime reads it: the image header, the section headers, the
// library versions, the certificate's title id and the TLS directory.
//
// Every read is bounds-checked: a table or record that does not lie inside the file, a section
// that does not lie inside the file and the image, or a TLS template outside the image makes the
// file "not an XBE", so nothing later reads or writes out of range because of it.

#include <cstdint>
#include <string>
#include <vector>

namespace xbe {

// The XOR keys that hide the entry point and the kernel thunk table address.
constexpr uint32_t kRetailEntryKey = 0xA8FC57AB;
constexpr uint32_t kRetailThunkKey = 0x5B6D40B6;
constexpr uint32_t kDebugEntryKey = 0x94859D4B;
constexpr uint32_t kDebugThunkKey = 0xEFB1F152;

constexpr uint32_t kMinimumSize = 384;
constexpr uint32_t kSectionHeaderSize = 56;
constexpr uint32_t kSectionReferenceCount = 24;  // offset in a section header
constexpr uint32_t kLibraryRecordSize = 16;
constexpr uint32_t kSectionPreload = 0x2;        // loaded at boot

struct Section {
    std::string name;
    uint32_t flags = 0;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_address = 0;  // file offset
    uint32_t raw_size = 0;
};

struct Library {
    std::string name;  // at most 8 characters
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t flags = 0;
};

// The TLS directory; all 0 when the image has none or it lies in no section.
struct Tls {
    uint32_t raw_data_start = 0;
    uint32_t raw_data_end = 0;
    uint32_t index_address = 0;
    uint32_t callbacks_address = 0;
    uint32_t zero_fill_size = 0;
    uint32_t characteristics = 0;
};

struct Image {
    std::vector<uint8_t> bytes;  // the whole file
    uint32_t base = 0;
    uint32_t header_size = 0;
    uint32_t image_size = 0;
    uint32_t entry = 0;         // decoded
    uint32_t kernel_thunk = 0;  // decoded
    uint32_t tls_address = 0;
    uint32_t stack_commit = 0;
    uint32_t heap_reserve = 0;
    uint32_t heap_commit = 0;
    uint32_t certificate = 0;
    uint32_t title_id = 0;
    uint32_t init_flags = 0;
    bool debug_key = false;  // the entry point was decoded with the debug key pair
    std::vector<Section> sections;
    std::vector<Library> libraries;
    Tls tls;

    // Takes the file's bytes and reads them; on failure error holds "not an XBE" or "entry point
    // key not recognised" and the image is left empty.
    bool Parse(std::vector<uint8_t> file, std::string& error);
};

}  // namespace xbe
