#pragma once
// The sound hardware's DSP effects, run natively. The effects image's program is never
// executed: its layout is read, its initial parameter memory is copied into the guest's X
// memory, each effect is recognised by two sizes its descriptor states, and a native version
// of each recognised effect processes the mix bins, reading its parameters and its input and
// output addresses from X memory where the game writes them.
//
// Every entry point takes the effects' own lock (and never the sound layer's), so the mixer
// runs the effects without holding the lock every guest sound call waits for.

#include <cstdint>
#include <vector>

namespace sfxdsp {

constexpr uint32_t kXWords = 4096;          // X memory: 4,096 words of 24 bits
constexpr uint32_t kXAddress = 0xFE830000;  // its guest address
constexpr uint32_t kSlotFrames = 32;        // frames per processing slot
constexpr uint32_t kBins = 32;              // mix bins in a slot buffer
constexpr uint32_t kMaxEffects = 64;

// The game's I3DL2 listener record, fields in the guideline's order.
struct I3dl2 {
    int32_t room;                 // millibels
    int32_t room_hf;              // millibels
    float room_rolloff_factor;    // not used
    float decay_time;             // seconds
    float decay_hf_ratio;
    int32_t reflections;          // millibels
    float reflections_delay;      // seconds
    int32_t reverb;               // millibels
    float reverb_delay;           // seconds
    float diffusion;              // percent
    float density;                // percent
    float hf_reference;           // hertz
};
static_assert(sizeof(I3dl2) == 48);

// The reverb's parameters, shared by every reverb effect; set by SetI3dl2.
struct ReverbParams {
    float in_gain = 0;        // room level
    float lp_coef = 0;        // one-pole low-pass at the HF reference frequency
    float hf_gain = 1.0f;     // room HF level
    float refl_gain = 0;      // early reflections
    float rev_gain = 0;       // late-reverb input
    uint32_t refl_delay[4] = {1, 1, 1, 1};
    uint32_t rev_delay = 1;
    float ap_gain = 0;        // diffusion all-passes
    uint32_t line_delay[4] = {1, 1, 1, 1};
    float fb_gain[4] = {};
    float damp[4] = {};
    float line_in[4] = {};
};
static_assert(sizeof(ReverbParams) == 27 * 4);

extern ReverbParams g_rev;

// The little-endian word at byte offset `at` of the image; 0 when it does not lie wholly
// inside. Offsets are 64-bit so sums of image fields never wrap.
uint32_t ImageWord(const std::vector<uint8_t>& image, uint64_t at);

// Loads the image: clears X memory (x: its 4,096 words) and the scratch buffers, copies the
// data words and builds the effect list. True when some effect has a known kind.
bool Load(const std::vector<uint8_t>& image, uint32_t* x);
bool Loaded();
uint32_t Count();
// The effect's X-memory word index; 0 for an index not below Count().
uint32_t StateOf(uint32_t effect);
// Runs every effect once over the slot (32 bins x 32 planar floats); frames from count on
// are not touched.
void Process(float* frame, uint32_t count);
// Whether some known effect takes input from the mix bin.
bool Reads(uint32_t bin);
// Writes count words (masked to 24 bits) from the effect's state + offset / 4 on.
void SetData(uint32_t effect, uint32_t offset, const uint32_t* words, uint32_t count);
// Reads them back whole; zeros for an unknown effect index.
void GetData(uint32_t effect, uint32_t offset, uint32_t* words, uint32_t count);
void SetI3dl2(const I3dl2& listener);

}  // namespace sfxdsp
