/*
 * Emulates the sound DSP's effects chain in host memory. Load parses an effects image: header
 * words give the X-memory base and the data length, the data words are copied into X memory masked
 * to 24 bits, and each descriptor becomes an Effect. An effect's kind is recognised from its code
 * and state sizes. Process runs the recognised effects over one slot of mix bins, and fx::Buf maps
 * the DSP addresses in their state words onto those bins, a scratch buffer or a sink. Reads,
 * SetData and GetData inspect and patch the same state words, and every entry point except
 * ImageWord serialises on fx::Lock.
 */
#include "runtime/sound/effects/sfxdsp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/logx/logx.h"
#include "runtime/sound/effects/sfxdsp_effects.h"

namespace sfxdsp {
namespace {

using fx::Effect;

// DSP words are 24 bits wide; stored words and addresses are masked to that width.
constexpr uint32_t kWordMask = 0xFFFFFF;
constexpr uint32_t kFlagsWord = 4;
constexpr uint32_t kFirstIoWord = 5;
constexpr uint32_t kBinsWindow = 0x1400;   // mix bins of the current slot
constexpr uint32_t kBinsAlias = 0xC00;     // the same slot buffer
// Buffers start 0x20 words apart, so a buffer starting at 0x3E0 ends exactly at the end of a
// 0x400-word window.
constexpr uint32_t kWindowLast = 0x3E0;    // last buffer start inside a window
constexpr uint32_t kScratchLast = 0xFE0;   // last buffer start inside g_buf
// Byte offsets of header words: the base (before kBaseOffset is added), the count c of words
// skipped before the data, the data word count n, and where those skipped words begin.
constexpr uint64_t kImageB = 0x800, kImageC = 0x804, kImageN = 0x80C, kImageData = 0x818;
constexpr uint32_t kBaseOffset = 128;
constexpr uint32_t kDescriptorBytes = 32;

struct KnownKind {
    uint32_t code_size;   // pair 0's size
    uint32_t state_size;  // pair 1's size
    uint32_t kind;
};
// An effect is recognised only by the exact pair of sizes in its descriptor. Any other pair stays
// unknown, and Process runs nothing for it but still sets its done bit.
constexpr KnownKind kKnown[] = {
    {144, 184, fx::kFanOut}, {192, 156, fx::kIir2},      {4844, 2216, fx::kReverb},
    {464, 372, fx::kCrosstalk}, {168, 112, fx::kMixer}, {496, 156, fx::kCapture},
};
// Indexed by the kind from KindOf in the load log, so the entries must stay in step with the fx
// kind values.
constexpr const char* kNames[] = {"unknown", "fan-out", "iir2", "i3dl2 reverb", "crosstalk", "2:1 mixer", "capture"};

// X memory as handed to Load; every word index wraps modulo kXWords.
uint32_t* g_x = nullptr;
std::vector<Effect> g_fx;
// Scratch buffers for DSP addresses below the alias window, zeroed by each Load.
float g_buf[kXWords];
// The slot frame being processed; it points at the caller's frame only while Process runs.
float* g_bins = nullptr;
// Target for addresses that map nowhere: writes land here unused, and reads see whatever was left.
float g_sink[kSlotFrames];

uint32_t KindOf(uint32_t code_size, uint32_t state_size) {
    for (const KnownKind& k : kKnown) {
        if (k.code_size == code_size && k.state_size == state_size)
            return k.kind;
    }
    return fx::kUnknown;
}

// Input words of each processed kind, from word s + 5 on.
uint32_t InputWords(uint32_t kind) {
    switch (kind) {
    case fx::kFanOut:
    case fx::kIir2:
        return 1;
    case fx::kReverb:
    case fx::kMixer:
        return 2;
    case fx::kCrosstalk:
        return 4;
    default:
        return 0;
    }
}

// The X index of the word copied from image byte v: data words start at image byte `data`
// and land at index `base`. Bytes before the data count back from base.
uint32_t StateIndex(uint64_t base, uint32_t v, uint64_t data) {
    const int64_t bytes = int64_t(v) - int64_t(data);
    // Rounds toward minus infinity, so a byte before the data gets the lower index. With base 200
    // and data 0x818, byte 0x820 maps to 202 and byte 0x816 to 199.
    const int64_t words = bytes >= 0 ? bytes / 4 : -((-bytes + 3) / 4);
    return uint32_t(uint64_t(int64_t(base) + words));
}

}  // namespace

namespace fx {

// The mutex is allocated and never freed, so static destruction at exit cannot destroy it while
// the audio thread holds it.
std::mutex& Lock() {
    static std::mutex& lock = *new std::mutex;  // the audio thread may use it during exit
    return lock;
}

// Word k of the state at s, wrapping at the end of X memory; g_x must already have been set by
// Load.
uint32_t Word(uint32_t s, uint32_t k) { return g_x[(s + k) % kXWords]; }
void SetWord(uint32_t s, uint32_t k, uint32_t value) { g_x[(s + k) % kXWords] = value; }

float* Buf(uint32_t address) {
    // For example, 0x1420 and 0xC20 both reach g_bins + 0x20, 0x100 reaches g_buf + 0x100, and
    // 0x2000 falls to g_sink. The alias test runs first, so scratch serves only addresses below
    // 0xC00.
    const uint32_t a = address & kWordMask;
    if (a >= kBinsWindow && a <= kBinsWindow + kWindowLast)
        return g_bins + (a - kBinsWindow);
    if (a >= kBinsAlias && a <= kBinsAlias + kWindowLast)
        return g_bins + (a - kBinsAlias);
    if (a <= kScratchLast)
        return g_buf + a;
    return g_sink;
}

}  // namespace fx

uint32_t ImageWord(const std::vector<uint8_t>& image, uint64_t at) {
    // Written as a subtraction so that at + 4 cannot overflow. Any word not wholly inside the
    // image reads 0, and words are read little-endian.
    if (at > image.size() || image.size() - at < 4)
        return 0;
    const uint8_t* p = image.data() + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Load(const std::vector<uint8_t>& image, uint32_t* x) {
    const std::lock_guard lock(fx::Lock());
    g_fx.clear();
    g_x = x;
    // All of X memory is zeroed first, so a short or empty image leaves no old state behind;
    // Load({}, x) ends with no effects at all.
    std::memset(g_x, 0, kXWords * sizeof(uint32_t));
    std::memset(g_buf, 0, sizeof g_buf);

    // A word past the end reads 0, which gives each field its short-image value.
    const uint64_t base = uint64_t(ImageWord(image, kImageB)) + kBaseOffset;
    const uint64_t c = ImageWord(image, kImageC);
    const uint64_t n = ImageWord(image, kImageN);
    const uint64_t data = kImageData + 4 * c;
    const uint64_t table = data + 4 * n;
    const uint32_t effects = std::min(ImageWord(image, table), kMaxEffects);

    // Data words that would land past the end of X memory are dropped.
    for (uint64_t j = 0; j < n && base + j < kXWords; ++j)
        g_x[base + j] = ImageWord(image, data + 4 * j) & kWordMask;

    bool known = false;
    for (uint32_t i = 0; i < effects; ++i) {
        // Descriptors are 32 bytes each and start two header words past the count word. Offsets
        // +4, +8 and +12 hold the code size, the state address and the state size.
        const uint64_t at = table + 8 + uint64_t(kDescriptorBytes) * i;
        Effect e;
        e.kind = KindOf(ImageWord(image, at + 4), ImageWord(image, at + 12));
        e.state = StateIndex(base, ImageWord(image, at + 8), data);
        const uint32_t s = e.state;
        logx::Write(1, "audiohle: effect %u %s, state at x:%04X io %04X %04X %04X %04X %04X %04X %04X %04X", i,
                    kNames[e.kind], s, fx::Word(s, 5) & kWordMask, fx::Word(s, 6) & kWordMask,
                    fx::Word(s, 7) & kWordMask, fx::Word(s, 8) & kWordMask, fx::Word(s, 9) & kWordMask,
                    fx::Word(s, 10) & kWordMask, fx::Word(s, 11) & kWordMask, fx::Word(s, 12) & kWordMask);
        // The result tells whether any effect will actually be processed.
        known = known || e.kind != fx::kUnknown;
        g_fx.push_back(std::move(e));
    }
    return known;
}

bool Loaded() {
    const std::lock_guard lock(fx::Lock());
    return !g_fx.empty();
}

uint32_t Count() {
    const std::lock_guard lock(fx::Lock());
    return uint32_t(g_fx.size());
}

uint32_t StateOf(uint32_t effect) {
    const std::lock_guard lock(fx::Lock());
    return effect < g_fx.size() ? g_fx[effect].state : 0;
}

void Process(float* frame, uint32_t count) {
    const std::lock_guard lock(fx::Lock());
    // Effects never run over more than one slot of frames.
    const uint32_t m = std::min(count, kSlotFrames);
    g_bins = frame;
    for (Effect& e : g_fx) {
        // The crosstalk effect receives the whole flags word; the other kinds receive only bit 1.
        const uint32_t flags = fx::Word(e.state, kFlagsWord);
        const bool bit1 = (flags & 2) != 0;
        switch (e.kind) {
        case fx::kFanOut:
            fx::RunFanOut(e, m, bit1);
            break;
        case fx::kIir2:
            fx::RunIir2(e, m, bit1);
            break;
        case fx::kReverb:
            fx::RunReverb(e, m, bit1);
            break;
        case fx::kCrosstalk:
            fx::RunCrosstalk(e, m, flags);
            break;
        case fx::kMixer:
            fx::RunMixer(e, m, bit1);
            break;
        default:
            break;
        }
        // Bit 0 is set after every effect, recognised or not, and nothing here clears it.
        fx::SetWord(e.state, kFlagsWord, fx::Word(e.state, kFlagsWord) | 1);
    }
    // Reset so that no pointer to the caller's frame survives the call.
    g_bins = nullptr;
}

bool Reads(uint32_t bin) {
    const std::lock_guard lock(fx::Lock());
    for (const Effect& e : g_fx) {
        const uint32_t inputs = InputWords(e.kind);
        for (uint32_t k = 0; k < inputs; ++k) {
            const uint32_t a = fx::Word(e.state, kFirstIoWord + k) & kWordMask;
            for (const uint32_t window : {kBinsWindow, kBinsAlias}) {
                // True when an input address falls in either bins window and its 0x20-aligned
                // buffer start, counted in slots, equals bin. For example, 0x1445 rounds down to
                // 0x1440, which is 0x40 into the window; that is then divided by kSlotFrames.
                if ((a & 0xFFFC00) == window && ((a & 0xFFFFE0) - window) / kSlotFrames == bin)
                    return true;
            }
        }
    }
    return false;
}

void SetData(uint32_t effect, uint32_t offset, const uint32_t* words, uint32_t count) {
    const std::lock_guard lock(fx::Lock());
    if (effect >= g_fx.size())
        return;
    // offset is in bytes and is truncated to whole words; the writes wrap around the end of X
    // memory.
    const uint32_t first = g_fx[effect].state + offset / 4;
    for (uint32_t q = 0; q < count; ++q)
        fx::SetWord(first, q, words[q] & kWordMask);
}

void GetData(uint32_t effect, uint32_t offset, uint32_t* words, uint32_t count) {
    const std::lock_guard lock(fx::Lock());
    if (effect >= g_fx.size()) {
        // An unknown effect reads as zeros, so the caller's buffer is still filled.
        std::fill(words, words + count, 0u);
        return;
    }
    const uint32_t first = g_fx[effect].state + offset / 4;
    for (uint32_t q = 0; q < count; ++q)
        words[q] = fx::Word(first, q);
}

}  // namespace sfxdsp
