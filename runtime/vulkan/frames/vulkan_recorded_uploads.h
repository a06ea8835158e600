#pragma once
// Uploads recorded in the command buffer being recorded, each into the image a cache entry
// holds, with what that image holds once the upload is done. Nothing recorded counts as done
// until the queue accepts the buffer: the submission settles the list once, accepted or refused,
// and an entry takes from it only an upload into the image it still holds (an entry remade or
// let go since holds another image, or none). Settling empties the list, so each submission
// settles exactly the uploads recorded into it. Render thread only.
#include <cstddef>
#include <memory>
#include <vector>

namespace gpu {

struct Image;

// Held: what an entry holds and an upload writes into (a device image).
template <class Key, class Contents, class Held = Image>
class RecordedUploads {
public:
    // An upload of contents into image, the image of key's entry, is recorded.
    void Recorded(const Key& key, const std::shared_ptr<Held>& image, const Contents& contents) {
        uploads_.push_back({key, image, contents});
    }

    // The queue accepted the buffer: done(key, contents) for each upload whose entry still holds
    // its image (image_of(key) is that image; null when there is no entry), in recording order,
    // since a later upload into an image leaves the newer contents in it.
    template <class ImageOf, class Done>
    void Accepted(const ImageOf& image_of, const Done& done) {
        for (const Upload& upload : uploads_) {
            if (StillHeld(upload, image_of)) done(upload.key, upload.contents);
        }
        uploads_.clear();
    }

    // The queue refused the buffer, or the device is lost: none of its uploads happened.
    // lost(key) for each upload whose entry still holds its image; true when any upload was
    // recorded.
    template <class ImageOf, class Lost>
    bool Refused(const ImageOf& image_of, const Lost& lost) {
        for (const Upload& upload : uploads_) {
            if (StillHeld(upload, image_of)) lost(upload.key);
        }
        const bool any = !uploads_.empty();
        uploads_.clear();
        return any;
    }

    // The cache let go of every entry: their uploads are nobody's.
    void Clear() { uploads_.clear(); }
    size_t Size() const { return uploads_.size(); }

private:
    struct Upload {
        Key key;
        std::weak_ptr<Held> image;  // not kept alive: an image let go is no entry's
        Contents contents;
    };

    template <class ImageOf>
    static bool StillHeld(const Upload& upload, const ImageOf& image_of) {
        const std::shared_ptr<Held> image = upload.image.lock();
        return image != nullptr && image.get() == image_of(upload.key);
    }

    std::vector<Upload> uploads_;
};

}  // namespace gpu
