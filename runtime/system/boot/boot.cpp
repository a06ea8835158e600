// The boot of the game: guest memory, the XBE, the kernel's data and thunks, the drives, the
// data a relaunch carries over and the main guest thread.
#include "runtime/system/boot/boot.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/dispatch/dispatch.h"
#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/system/kernel/kernhle.h"
#include "title/guest_code.h"

namespace kernel {

xbe::Image* g_image = nullptr;
std::string g_launch_file;

namespace {

xbe::Image g_loaded;

// The display kept from the previous run.
uint32_t g_saved_data_address = 0;
bool g_kept_marked = false;
std::string g_kept_picture;

constexpr uint32_t kLaunchPageSize = 4096;
constexpr uint32_t kDisplayMagic = 0x50535044;  // "DPSP"
constexpr uint32_t kDisplayHeaderSize = 28;
constexpr uint32_t kDisplayMaxPixels = 0x800000;
constexpr uint32_t kDisplayMaxName = 1040;
constexpr uint32_t kSurfaceHeaderSize = 64;     // room before the pixels for the surface header
constexpr uint32_t kMainStackMinimum = 0x10000;
constexpr uint32_t kSectionHeadersAddress = 0x120;  // image header field

uint32_t FileWord(const std::vector<uint8_t>& bytes, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Headers, then each pre-load section (its reference count in the copied headers becomes 1).
// The parse has checked every range against the file and the image.
void LoadImage(const xbe::Image& image) {
    const size_t header_bytes = std::min<size_t>(image.bytes.size(), image.header_size);
    std::memcpy(g_base + image.base, image.bytes.data(), header_bytes);
    const uint32_t section_headers = FileWord(image.bytes, kSectionHeadersAddress);
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const xbe::Section& section = image.sections[i];
        if (!(section.flags & xbe::kSectionPreload)) continue;
        std::memcpy(g_base + section.virtual_address, image.bytes.data() + section.raw_address,
                    std::min(section.raw_size, section.virtual_size));
        Put32(g_base, section_headers + uint32_t(i) * xbe::kSectionHeaderSize +
                         xbe::kSectionReferenceCount,
                     1);
    }
}

// Each thunk word names an ordinal; it becomes the data export's block or the export's
// dispatcher address. Returns how many imports have no implementation. The walk ends at the
// terminating 0 word or at the end of the image.
uint32_t ResolveThunks(const xbe::Image& image) {
    uint32_t missing = 0;
    const uint64_t image_end = uint64_t(image.base) + image.image_size;
    for (uint64_t at = image.kernel_thunk; at + 4 <= image_end; at += 4) {
        const uint32_t word = Get32(g_base, uint32_t(at));
        if (word == 0) break;
        const uint32_t ordinal = word & 0x7FFFFFFF;
        const uint32_t data = DataAddress(ordinal);
        Put32(g_base, uint32_t(at), data ? data : dispatch::KernelThunkAddress(ordinal));
        if (!HasExport(ordinal)) {
            logx::Write(2, "boot: kernel import %u (%s) has no implementation", ordinal,
                        ExportName(ordinal));
            ++missing;
        }
    }
    return missing;
}

// The persisted display of the previous run, rebuilt as a surface in contiguous memory.
void RestoreDisplay(std::FILE* file) {
    uint32_t header[kDisplayHeaderSize / 4];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return;
    const uint32_t magic = header[0], common = header[1], format = header[2], size = header[3];
    const uint32_t pixels = header[4], mark = header[5], name_length = header[6];
    if (magic != kDisplayMagic || pixels < 1 || pixels > kDisplayMaxPixels ||
        name_length > kDisplayMaxName)
        return;
    const uint32_t surface =
        mem::AllocContiguous(pixels + kSurfaceHeaderSize, 0, 0xFFFFFFFF, 4096);
    if (surface == 0) return;
    if (std::fread(g_base + surface + kSurfaceHeaderSize, 1, pixels, file) != pixels) {
        mem::FreeContiguous(surface);
        return;
    }
    std::string name(name_length, '\0');
    if (std::fread(name.data(), 1, name_length, file) != name_length) name.clear();
    g_kept_picture = std::move(name);
    Put32(g_base, surface + 0, (common & 0xFFFF0000) + 1);
    Put32(g_base, surface + 4, mem::PhysicalFromVirtual(surface + kSurfaceHeaderSize));
    Put32(g_base, surface + 8, 0);
    Put32(g_base, surface + 12, format);
    Put32(g_base, surface + 16, size);
    g_saved_data_address = surface;
    g_kept_marked = mark != 0;
    logx::Write(1, "boot: display kept from the previous run, %u bytes%s", pixels,
                g_kept_marked ? ", marked" : "");
}

// launch.bin, when a relaunch left one, becomes the launch data page; only then is display.bin
// read. display.bin is deleted at every boot. False when the page cannot be allocated. Both
// files are opened close-on-exec, like every file the runtime holds while a relaunch may run.
bool TakeOverRelaunchData(const std::string& name, const std::string& data_dir) {
    g_launch_file = data_dir + "/launch.bin";
    const std::string display_file = data_dir + "/display.bin";
    if (std::FILE* launch = std::fopen(g_launch_file.c_str(), "rbe")) {
        const uint32_t page = mem::AllocContiguous(kLaunchPageSize, 0, 0xFFFFFFFF, 4096);
        if (page == 0) {
            std::fclose(launch);
            logx::Write(3, "boot: %s: %s", name.c_str(), "no memory for the launch data page");
            return false;
        }
        uint8_t* host = g_base + page;
        const size_t got = std::fread(host, 1, kLaunchPageSize, launch);
        std::memset(host + got, 0, kLaunchPageSize - got);  // a short file leaves zeros
        std::fclose(launch);
        std::remove(g_launch_file.c_str());
        if (g_launch_data_page_va) Put32(g_base, g_launch_data_page_va, page);
        logx::Write(1, "boot: launch data from the previous run, type %u", Get32(g_base, page));
        if (std::FILE* display = std::fopen(display_file.c_str(), "rbe")) {
            RestoreDisplay(display);
            std::fclose(display);
        }
    }
    std::remove(display_file.c_str());
    return true;
}

bool StartMainThread(const xbe::Image& image, const std::string& name) {
    const uint32_t stack = std::max(image.stack_commit, kMainStackMinimum);
    uint64_t tls_bytes = 0;
    if (image.tls_address != 0) {
        const xbe::Tls& tls = image.tls;
        tls_bytes = ((uint64_t(tls.raw_data_end - tls.raw_data_start) + tls.zero_fill_size + 15) &
                     ~uint64_t(15)) +
                    4;
    }
    SetTlsTemplate(image.tls.raw_data_start, image.tls.raw_data_end, image.tls.zero_fill_size);
    std::shared_ptr<Thread> thread =
        tls_bytes <= 0xFFFFFFFF
            ? CreateThread(stack, uint32_t(tls_bytes), 0, image.entry, 0, false)
            : nullptr;
    if (!thread || !StartThread(thread)) {
        logx::Write(3, "boot: %s: %s", name.c_str(), "the main guest thread cannot start");
        return false;
    }
    return true;
}

}  // namespace

bool Boot(std::vector<uint8_t> image, const std::string& name, const std::string& game_location,
          const std::string& data_dir) {
    if (!mem::Init()) return false;
    g_base = mem::Base();

    std::string error;
    if (!g_loaded.Parse(std::move(image), error)) {
        logx::Write(3, "boot: %s: %s", name.c_str(), error.c_str());
        return false;
    }
    g_image = &g_loaded;
    const xbe::Image& xbe = g_loaded;

    if (xbe.entry != X86EntryPoint) {
        logx::Write(3, "boot: %s entry %08X does not match the recompiled entry %08X, wrong "
                       "executable",
                    name.c_str(), xbe.entry, X86EntryPoint);
        return false;
    }
    logx::Write(1, "boot: title %08X, entry %08X, %zu sections", xbe.title_id, xbe.entry,
                xbe.sections.size());
    for (const xbe::Library& library : xbe.libraries)
        logx::Write(1, "boot: library %-8s %u.%u.%u", library.name.c_str(), library.major,
                    library.minor, library.build);

    if (!mem::ReserveImage(xbe.base, xbe.image_size)) {
        logx::Write(3, "boot: %s: %s", name.c_str(), "the image's address range is not free");
        return false;
    }
    LoadImage(xbe);

    if (app::kGame.boot) app::kGame.boot();

    InitKernelData();
    dispatch::Init();
    const uint32_t missing = ResolveThunks(xbe);
    logx::Write(1, "boot: kernel imports resolved, %u missing", missing);

    MountDefaults(game_location, data_dir);
    if (!TakeOverRelaunchData(name, data_dir)) return false;
    return StartMainThread(xbe, name);
}

const char* ImageExe(std::string title_path) {
    for (char& c : title_path) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [suffix, executable] : app::kGame.executables) {
        const size_t length = std::strlen(suffix);
        if (title_path.size() < length ||
            title_path.compare(title_path.size() - length, length, suffix) != 0)
            continue;
        if (title_path.size() == length) return executable;
        const char before = title_path[title_path.size() - length - 1];
        if (before == '\\' || before == ';') return executable;
    }
    return nullptr;
}

uint32_t SavedDataAddress() { return g_saved_data_address; }
void SetSavedDataAddress(uint32_t address) { g_saved_data_address = address; }
bool KeptDisplayMarked() { return g_kept_marked; }
const std::string& KeptPicture() { return g_kept_picture; }

}  // namespace kernel
