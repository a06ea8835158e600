#pragma once
// The images the backend fills once and from then on only reads: the four placeholders, the
// gamma look-up's clear and SMAA's area and search tables. Like any upload, a fill counts only
// once the queue accepts the command buffer that holds it; a fill the queue refused is owed,
// and the backend records it again at the start of the next command buffer, until one that
// holds it is taken. Render thread only.
#include "runtime/vulkan/frames/vulkan_recorded_uploads.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace gpu {

struct Image;

enum class FilledOnce : uint8_t {
    kPlaceholder2d,  // the placeholders in the device's order: 2D, 3D, cube, depth
    kPlaceholder3d,
    kPlaceholderCube,
    kPlaceholderDepth,
    kGammaLut,
    kSmaaArea,
    kSmaaSearch,
};
constexpr size_t kFilledOnceKinds = 7;

class FilledOnceImages {
public:
    // The fill of which into image is recorded in the command buffer being recorded.
    void Recorded(FilledOnce which, const std::shared_ptr<Image>& image) {
        fills_.Recorded(which, image, Fill{});
        owed_[Index(which)] = false;
    }
    // The queue accepted the buffer: its fills are done. image_of(which): the image which
    // is now (null when there is none); a fill into an image let go since is nobody's.
    template <class ImageOf>
    void Accepted(const ImageOf& image_of) {
        fills_.Accepted(image_of, [](FilledOnce, Fill) {});
    }
    // The queue refused the buffer, or the device is lost: its fills are owed again.
    template <class ImageOf>
    void Refused(const ImageOf& image_of) {
        fills_.Refused(image_of, [this](FilledOnce which) { owed_[Index(which)] = true; });
    }
    // The fill of which was refused and is not recorded again yet.
    bool Owed(FilledOnce which) const { return owed_[Index(which)]; }
    bool AnyOwed() const {
        for (const bool owed : owed_)
            if (owed) return true;
        return false;
    }
    // The backend let go of the images.
    void Clear() {
        fills_.Clear();
        owed_.fill(false);
    }

private:
    struct Fill {};
    static size_t Index(FilledOnce which) { return size_t(which); }

    RecordedUploads<FilledOnce, Fill> fills_;
    std::array<bool, kFilledOnceKinds> owed_{};
};

}  // namespace gpu
