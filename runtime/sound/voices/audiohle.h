// The sound layer's voice store: one Voice per sound buffer or stream the game creates, kept by
// the guest address of the game-visible object, and the layer-wide state the replacements, the
// mixer and the diagnostics share. Every access to the store and to the listener, bin headroom
// and completion queue holds g_lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/kernel/guest.h"
#include "core/threads/waited_lock.h"
#include "runtime/sound/output/audio_values.h"

namespace audiohle {

// DirectSound results.
constexpr uint32_t kOk = 0;
constexpr uint32_t kFail = 0x80004005;          // no known voice, nothing to lock
constexpr uint32_t kBadRegion = 0x88780032;     // a region does not fit inside the buffer
constexpr uint32_t kOutOfMemory = 0x8007000E;   // a guest object could not be allocated

// Wave format tags.
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagXboxAdpcm = 0x69;

// The mix bin through which a voice feeds its output (mix-in) buffer.
constexpr uint8_t kSubmixBin = 31;

// One submitted stream packet, copied from the game's packet record.
struct Packet {
    uint32_t data = 0;       // guest address of the samples
    uint32_t size = 0;       // bytes
    uint32_t completed = 0;  // guest address of the completed-size word, 0 none
    uint32_t status = 0;     // guest address of the status word, 0 none
    uint32_t context = 0;    // callback's packet context, or an event handle to signal
    uint32_t used = 0;       // bytes reported for a completion with a non-zero status
};

struct Voice {
    uint32_t object = 0;
    uint8_t stream = 0;
    int32_t refs = 1;
    uint16_t tag = kTagPcm;
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint16_t align = 2;
    uint32_t rate = 48000;
    uint32_t data = 0;
    uint32_t bytes = 0;
    uint32_t loop_start = 0;
    uint32_t loop_length = 0;
    uint32_t play_start = 0;
    uint32_t play_length = 0;
    uint32_t owned = 0;
    uint8_t playing = 0;
    uint8_t looping = 0;
    uint8_t paused = 0;
    uint8_t sync = 0;
    uint8_t active = 0;
    uint8_t ending = 0;
    uint8_t hold = 0;
    uint8_t starved = 0;
    uint8_t flushing = 0;
    uint8_t releasing = 0;
    uint8_t released = 0;
    double pos = 0;
    uint32_t frequency = 0;
    uint32_t max_packets = 1;
    uint32_t callback = 0;
    uint32_t context = 0;
    std::deque<Packet> packets;
    float volume = 1.0f;
    float headroom = 1.0f;
    uint8_t bin_count = 0;
    uint8_t bins[8] = {};
    int32_t bin_volume[32] = {};
    std::vector<float> curve;
    uint8_t mixin = 0;
    uint32_t output = 0;
    std::vector<float> input;
    uint8_t is3d = 0;
    uint32_t mode = 0;
    float at[3] = {0, 0, 0};
    float min_distance = 1.0f;
    float max_distance = 1e9f;
    uint8_t calc = 0;
    float att = 1.0f;
    float pan_sin = 0;
    uint8_t panned = 0;
    float pan_cos = 1.0f;
    float pair_b = 1.0f;
    float pair_a = 1.0f;
    int32_t dist = 0;
    int32_t cone = 0;
    int32_t direct = 0;
    double energy = 0;
    double level = 0;
    int64_t last_in = 0;
    int64_t last_out = 0;
    int64_t made = 0;
    int64_t cached_block = -1;
    uint64_t started = 0;  // the synchronised start that last let it go, by g_starts; 0 none
    int16_t block[65 * 8] = {};
};

// One completion waiting to be delivered to a stream's callback.
struct Done {
    uint32_t stream = 0;
    uint32_t callback = 0;
    uint32_t context = 0;
    uint32_t packet_context = 0;
    uint32_t status = 0;
};

// Shared state. Created once at start-up and never destroyed: the audio, sample-clock and
// completion threads keep using it while static destructors run at exit.
// The lock of every guest sound call and of the mixer, which takes it once per voice and lets a
// waiting call in between two voices.
extern threads::WaitedLock& g_lock;
extern std::map<uint32_t, Voice>& g_voices;
extern std::deque<Done>& g_done;
// Notified once per completion queued in g_done; the completion thread waits on it.
extern std::condition_variable_any& g_done_cv;
extern uint8_t g_bin_headroom[32];
extern float g_listener[3];
extern float g_front[3];
extern float g_top[3];
extern uint32_t g_ds;
// Synchronised starts so far: each one counts up and marks the voices it lets go with the new
// count, so the mixer holds those that a start let go after its block began.
extern uint64_t g_starts;
extern bool g_trace;  // XBE_TRACE_AUDIOHLE present at start-up
// Steady-clock milliseconds of the last mix, DoWork call and callback run; 0 = never.
extern std::atomic<int64_t> g_mixed;
extern std::atomic<int64_t> g_pumped;
extern std::atomic<int64_t> g_ran;

// Steady-clock milliseconds.
int64_t NowMs();

// The voice of a guest object, or null. g_lock held.
Voice* Find(uint32_t object);

// The target names another voice of the store that is a mix-in buffer. g_lock held.
bool FeedsMixin(const Voice& voice, uint32_t target);

// Starts audio output, the sample clock and the completion thread, once per run. Called without
// g_lock: starting the host output may be slow, and every guest sound call waits for g_lock.
void Start();
// Logs the game's sound library functions that still run their own code. First device
// creation only, with g_lock held.
void AuditExports();

// Allocates and zeroes a guest object and adds its voice (made now). When the heap has no room
// nothing is created: a line is logged, 0 is written to the u32 at out and the result is null.
// g_lock held.
Voice* NewVoice(uint32_t object_bytes, const char* kind, uint32_t out);
// Buffer creation from a descriptor; writes the object's address (0 when it could not be
// allocated) to the u32 at out. Returns kOk or kOutOfMemory.
uint32_t NewBuffer(uint32_t descriptor, uint32_t out);
// Shared with the stream replacements; g_lock held.
void ReadFormat(Voice& voice, uint32_t format);
void SetBins(Voice& voice, uint32_t list);
void SetBinVolumes(Voice& voice, uint32_t list);
void SetOut(Voice& voice, uint32_t target);
// Allocates sample memory of the voice and takes it as its data; on failure the buffer is left
// at 0 bytes and a line is logged. g_lock held.
void TakeNewSamples(Voice& voice, uint32_t bytes);
// Headroom by creation flags: 600 mB unless the voice is 3D, a mix-in or feeds effects.
float CreationHeadroom(uint32_t flags);
// The whole frames in a byte count of the voice's format: Xbox ADPCM packs 64 frames into 36
// bytes per channel, other formats take align bytes a frame. In 64 bits: 64 frames per 36 bytes
// outgrow 32 bits for large counts.
uint64_t FramesFromBytes(const Voice& voice, uint64_t bytes);

// Stream creation from a descriptor; writes the object's address (0 when it could not be
// allocated) to the u32 at out. Returns kOk or kOutOfMemory.
uint32_t NewStream(uint32_t descriptor, uint32_t out);
// Reports one packet's completion: its guest words, then a Done for the stream's callback or a
// signal of the packet's event. g_lock held; the mixer calls it with status 0.
void Complete(Voice& voice, const Packet& packet, uint32_t status);
// Completes a stream's packets as flushed at once; their completions, and the stream's earlier
// undelivered ones, go to the calling thread's list that the stream method delivers before it
// returns. g_lock held, on a guest thread.
void FlushStream(Voice& voice);
// Finishes every pending asynchronous flush. g_lock held.
void FinishFlushes();
// Takes the calling thread's flushed completions, leaving its list empty. g_lock held.
std::deque<Done> TakeFlushed();
// Calls each completion's callback on the context, in order, without g_lock.
void Deliver(X86Context& context, const std::deque<Done>& batch);
// The completion thread "audiohle": delivers completions while the game does not call DoWork.
void CompletionThread(X86Context& context);

// Millibel conversions: a volume (v < -9999 is silence, v above kLoudestMillibels is taken as
// that), a headroom attenuation (h > 9999 is silence) and a logged gain (-10000 for silence and
// for a gain that is not finite).
constexpr int32_t kLoudestMillibels = 2000;
float VolumeGain(int32_t millibels);
float HeadroomGain(uint32_t millibels);
int32_t GainMillibels(float gain);

// The call trace of a buffer ("buf") or stream ("str") method: argument 1 is the object; the
// first three further arguments are shown where the call has them (argument_count counts the
// object). Quiet methods are left out unless XBE_TRACE_AUDIOHLE is "all".
void Trace(const char* kind, const char* method, uint32_t argument_count, const kernel::Args& args);
extern const char* const kQuiet[10];

}  // namespace audiohle
