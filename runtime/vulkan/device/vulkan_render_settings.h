#pragma once
// The guest's picture size and the settings that change while the game runs: the render scale
// (of the guest size) and the sample count of render targets. Render thread only.
#include <cstdint>
#include <optional>

namespace gpu {

class VulkanRenderSettings {
public:
    // The render scale and sample count the settings name.
    struct Choice {
        float scale = 1;
        uint32_t samples = 1;
    };

    // The guest's picture size, which the render scale depends on.
    void SetGuestSize(uint32_t width, uint32_t height);
    // The render scale and sample count taken from the settings as they are now.
    void Load();
    // What the settings name now when it differs from what is in use; nothing when it does not.
    std::optional<Choice> Changed() const;
    void Use(const Choice& choice);

    uint32_t GuestWidth() const { return guest_width; }
    uint32_t GuestHeight() const { return guest_height; }
    float Scale() const { return render_scale; }
    uint32_t Samples() const { return samples; }

private:
    friend class VulkanBackendProbe;

    Choice Asked() const;

    uint32_t guest_width = 0, guest_height = 0;
    float render_scale = 1;
    uint32_t samples = 1;
};

}  // namespace gpu
