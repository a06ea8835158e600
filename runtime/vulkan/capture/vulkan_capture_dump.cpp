// The F4 dump: the pictures shown while frame interpolation records are kept in a ring, and F4
// writes them, oldest first, into a folder of their own with a note for each.
#include "runtime/vulkan/capture/vulkan_capture.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/capture_files.h"
#include "core/logx/logx.h"

namespace gpu {

void VulkanBackend::RecordShown(Target& t, const std::vector<std::shared_ptr<Image>>& pictures,
                                const std::vector<std::string>& notes, size_t ring_size) {
    // A zero ring size leaves the ring untouched, so NextRecorded never takes a slot modulo zero.
    if (ring_size == 0 || pictures.empty()) return;
    std::vector<std::shared_ptr<void>> retired;
    // Entries past a smaller ring size give up their images to retired, which frames.Retire then
    // takes.
    frame_capture.ResizeRecorded(ring_size, retired);
    frames.Retire(std::move(retired));
    const size_t n = pictures.size();
    for (size_t k = 0; k < n; ++k) {
        VulkanFrameCapture::RecordedPicture& entry = frame_capture.NextRecorded();
        // A slot's old image is reused as Shrink's target when it already has the guest size; one
        // of another size is retired first, leaving no target.
        if (entry.image &&
            (entry.image->width != t.guest_width || entry.image->height != t.guest_height))
            frames.Retire(std::move(entry.image));
        // A missing picture still uses up its slot, which keeps what it held before.
        if (!pictures[k]) continue;
        ShrinkOptions options;
        options.target = entry.image;
        entry.image = Shrink(*pictures[k], pictures[k]->view, t.guest_width, t.guest_height,
                             options);
        entry.width = t.guest_width;
        entry.height = t.guest_height;
        char head[96];
        std::snprintf(head, sizeof(head), "frame %llu, picture %zu of %zu: ",
                      (unsigned long long)presenter.Presents(), k + 1, n);
        // This gives notes such as "frame 120, picture 2 of 3: " plus notes[k], with nothing after
        // the colon when notes is shorter.
        entry.note = head + (k < notes.size() ? notes[k] : std::string());
    }
}

void VulkanBackend::DumpRecorded() {
    // The exchange consumes the F4 request, so one press writes one folder.
    if (!g_record_dump.exchange(false)) return;
    if (frame_capture.RecordedCount() == 0) {
        logx::Write(4, "interp: no pictures kept to save (XBE_INTERP_RECORD)");
        return;
    }
    const std::filesystem::path folder = FreshDiagnosticsFolder("interp_%02d%02d%02d", 0);
    if (folder.empty()) return;
    FILE* notes = OpenFile(folder / "notes.txt", "w");
    uint32_t count = 0;
    // RecordedCount is the ring's size, so slots never filled are skipped; count grows only for
    // written pictures, so the files run 0000, 0001, ... without gaps.
    for (size_t i = 0; i < frame_capture.RecordedCount(); ++i) {
        const VulkanFrameCapture::RecordedPicture& entry = frame_capture.RecordedOldestFirst(i);
        if (!entry.image) continue;
        std::vector<uint8_t> pixels;
        if (!ReadBack(*entry.image, entry.width, entry.height, pixels)) continue;
        char name[16];
        std::snprintf(name, sizeof(name), "%04u.bmp", count++);
        WriteBmp(folder / name, pixels.data(), entry.width, entry.height);
        if (notes != nullptr) std::fprintf(notes, "%s: %s\n", name, entry.note.c_str());
    }
    if (notes != nullptr) std::fclose(notes);
    logx::Write(4, "interp: %u pictures saved to %s", count, folder.c_str());
}

}  // namespace gpu
