// The sample title's sound thread, in converted form only (like the game's scenes, the image
// holds no code bytes for it): it calls the game's DirectSound functions as the game would and
// plays five segments in turn, each a tone of its own frequency with silent gaps between them
// (title/tools/sample_sound.py lays out the records and samples it uses). Every outcome is
// printed through DbgPrint; the thread ends with "sample: sound done" and keeps its last stream.
#include <array>
#include <bit>
#include <cstddef>

#include "core/dispatch/dispatch.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/guest_print.h"
#include "title/sample_layout.h"

using sample::CallThrough;
using sample::Print;
using sample::Push;
using sample::Read32;
using sample::Write32;

// The game's DirectSound functions the thread calls (the sound layer replaces them).
void sub_004C69A3(X86Context& ctx, uint8_t* base);  // create device
void sub_004C6795(X86Context& ctx, uint8_t* base);  // device: create buffer
void sub_004C67B9(X86Context& ctx, uint8_t* base);  // device: create stream
void sub_004C5248(X86Context& ctx, uint8_t* base);  // DoWork
void sub_004C3960(X86Context& ctx, uint8_t* base);  // buffer: Release
void sub_004C6048(X86Context& ctx, uint8_t* base);  // buffer: SetBufferData
void sub_004C50E4(X86Context& ctx, uint8_t* base);  // buffer: Play
void sub_004C5108(X86Context& ctx, uint8_t* base);  // buffer: Stop
void sub_004C5164(X86Context& ctx, uint8_t* base);  // buffer: GetStatus
void sub_FFFF0052(X86Context& ctx, uint8_t* base);  // buffer: SetMinDistance
void sub_FFFF0053(X86Context& ctx, uint8_t* base);  // buffer: SetPosition
void sub_004C4343(X86Context& ctx, uint8_t* base);  // stream: Release
void sub_004C4490(X86Context& ctx, uint8_t* base);  // stream: GetStatus
void sub_004C44E1(X86Context& ctx, uint8_t* base);  // stream: Process
void sub_004C43F8(X86Context& ctx, uint8_t* base);  // stream: Discontinuity
void sub_004C4445(X86Context& ctx, uint8_t* base);  // stream: Flush
void sub_004C4558(X86Context& ctx, uint8_t* base);  // stream: Pause
void sub_004C5271(X86Context& ctx, uint8_t* base);  // load the effects image by name
void sub_004C4FBE(X86Context& ctx, uint8_t* base);  // SetEffectData
void sub_00011200(X86Context& ctx, uint8_t* base);  // StartThread (title/sample_code.cpp)

static_assert(sample::kSoundStart == 0x00021000 && sample::kSoundThread == 0x00021100 &&
              sample::kSoundStreamCallback == 0x00021800,
              "sample_sound.py moved a function: rename it here");

namespace {

using Function = void (*)(X86Context&, uint8_t*);

// A stdcall call: the words pushed last to first, the return address, the function (which
// removes its own arguments); gives eax.
template <typename... Words>
uint32_t Call(X86Context& ctx, uint8_t* base, Function function, uint32_t return_address,
              Words... words) {
    const std::array<uint32_t, sizeof...(Words)> list{uint32_t(words)...};
    for (size_t i = list.size(); i-- > 0;) Push(ctx, base, list[i]);
    Push(ctx, base, return_address);
    function(ctx, base);
    return ctx.eax;
}

// KeDelayExecutionThread for the relative time-out at interval.
void Sleep(X86Context& ctx, uint8_t* base, uint32_t interval, uint32_t return_address) {
    Push(ctx, base, interval);
    Push(ctx, base, 0);  // not alertable
    Push(ctx, base, 0);  // kernel mode
    CallThrough(ctx, base, sample::kThunkKeDelayExecutionThread, return_address);
}

uint32_t F32(float value) { return std::bit_cast<uint32_t>(value); }

// A buffer from its descriptor given the samples at data (bytes long); its address.
uint32_t NewBuffer(X86Context& ctx, uint8_t* base, uint32_t descriptor, uint32_t data,
                   uint32_t bytes) {
    Call(ctx, base, &sub_004C6795, 0x00021120, Read32(base, sample::kSoundDevice), descriptor,
         sample::kSoundBuffer, 0);
    const uint32_t buffer = Read32(base, sample::kSoundBuffer);
    Call(ctx, base, &sub_004C6048, 0x00021130, buffer, data, bytes);
    return buffer;
}

// Plays a buffer once and polls its status every 10 ms until it has stopped; releases it and
// prints how many polls it took.
void PlayToEnd(X86Context& ctx, uint8_t* base, uint32_t buffer, uint32_t name) {
    Call(ctx, base, &sub_004C50E4, 0x00021140, buffer, 0, 0, 0);
    uint32_t polls = 0;
    do {
        Sleep(ctx, base, sample::kSoundPump, 0x00021150);
        Call(ctx, base, &sub_004C5164, 0x00021160, buffer, sample::kSoundStatus);
        ++polls;
    } while (Read32(base, sample::kSoundStatus) != 0 &&
             polls < sample::kSoundWaitMs / sample::kSoundPumpMs);
    Call(ctx, base, &sub_004C3960, 0x00021170, buffer);
    Print(ctx, base, 0x00021180, sample::kTextSoundEnded, name, polls);
}

uint32_t NewStream(X86Context& ctx, uint8_t* base, uint32_t descriptor) {
    Call(ctx, base, &sub_004C67B9, 0x00021190, Read32(base, sample::kSoundDevice), descriptor,
         sample::kSoundStream, 0);
    return Read32(base, sample::kSoundStream);
}

constexpr uint32_t kPacketRecord = 20;
constexpr uint32_t kStreamPlaying = 0x70000;  // the play part of a stream's status word

// 1. A looping mono 16-bit PCM buffer with the default bins, for half a second.
void LoopingBuffer(X86Context& ctx, uint8_t* base) {
    const uint32_t buffer = NewBuffer(ctx, base, sample::kSoundPcmDesc,
                                      sample::kSoundPcmSamples, 2 * sample::kSoundPcmFrames);
    Call(ctx, base, &sub_004C50E4, 0x00021200, buffer, 0, 0, sample::kSoundPlayLooping);
    Sleep(ctx, base, sample::kSoundLoopTime, 0x00021210);
    Call(ctx, base, &sub_004C5108, 0x00021220, buffer);
    Call(ctx, base, &sub_004C3960, 0x00021230, buffer);
    Print(ctx, base, 0x00021240, sample::kTextSoundLooped, sample::kSoundLoopMs,
          sample::kSoundPcmRate);
}

// 2. A stereo Xbox ADPCM buffer, a tone on each side, played to its end.
void AdpcmBuffer(X86Context& ctx, uint8_t* base) {
    const uint32_t bytes = sample::kSoundAdpcmFrames / 64 * 72;
    PlayToEnd(ctx, base, NewBuffer(ctx, base, sample::kSoundAdpcmDesc,
                                   sample::kSoundAdpcmSamples, bytes),
              sample::kNameAdpcm);
}

// 3. Streams: 16 packets with a counting callback while DoWork runs every 10 ms; three
// packets of a stream held by Pause 3, flushed; two packets that signal events.
void Streams(X86Context& ctx, uint8_t* base) {
    for (uint32_t word : {sample::kSoundPlayed, sample::kSoundFlushed, sample::kSoundOther})
        Write32(base, word, 0);
    uint32_t stream = NewStream(ctx, base, sample::kSoundStreamDesc);
    for (uint32_t i = 0; i < sample::kSoundStreamPackets; ++i)
        Call(ctx, base, &sub_004C44E1, 0x00021300, stream,
             sample::kSoundStreamRecords + kPacketRecord * i, 0);
    Call(ctx, base, &sub_004C43F8, 0x00021310, stream);
    uint32_t pumps = 0;
    for (;;) {
        Call(ctx, base, &sub_004C5248, 0x00021320);
        ++pumps;
        Call(ctx, base, &sub_004C4490, 0x00021330, stream, sample::kSoundStatus);
        const uint32_t completions = Read32(base, sample::kSoundPlayed) +
                                     Read32(base, sample::kSoundFlushed) +
                                     Read32(base, sample::kSoundOther);
        const bool stopped = (Read32(base, sample::kSoundStatus) & kStreamPlaying) == 0;
        if ((stopped && completions >= sample::kSoundStreamPackets) ||
            pumps >= sample::kSoundWaitMs / sample::kSoundPumpMs)
            break;
        Sleep(ctx, base, sample::kSoundPump, 0x00021340);
    }
    Print(ctx, base, 0x00021350, sample::kTextSoundStreamDone, Read32(base, sample::kSoundPlayed),
          Read32(base, sample::kSoundFlushed), Read32(base, sample::kSoundOther), pumps);
    Call(ctx, base, &sub_004C4343, 0x00021360, stream);

    // Held before its first packet, then flushed: the callbacks run before Flush returns.
    stream = NewStream(ctx, base, sample::kSoundStreamDesc);
    Call(ctx, base, &sub_004C4558, 0x00021370, stream, 3);
    for (uint32_t i = 0; i < sample::kSoundHeldPackets; ++i)
        Call(ctx, base, &sub_004C44E1, 0x00021380, stream,
             sample::kSoundHeldRecords + kPacketRecord * i, 0);
    const uint32_t before = Read32(base, sample::kSoundFlushed);
    Call(ctx, base, &sub_004C4445, 0x00021390, stream);
    Print(ctx, base, 0x000213A0, sample::kTextSoundFlushed,
          Read32(base, sample::kSoundFlushed) - before, sample::kSoundStatusFlushed);
    Call(ctx, base, &sub_004C4343, 0x000213B0, stream);

    // Without callback: each packet carries an event the thread waits on. This stream is kept.
    for (uint32_t i = 0; i < sample::kSoundEventPackets; ++i) {
        const uint32_t handle_at = sample::kSoundEventHandles + 4 * i;
        Push(ctx, base, 0);  // not signalled
        Push(ctx, base, 0);  // notification event
        Push(ctx, base, 0);  // no name
        Push(ctx, base, handle_at);
        CallThrough(ctx, base, sample::kThunkNtCreateEvent, 0x000213C0);
        Write32(base, sample::kSoundEventRecords + kPacketRecord * i + 16,
                Read32(base, handle_at));
    }
    stream = NewStream(ctx, base, sample::kSoundEventStreamDesc);
    for (uint32_t i = 0; i < sample::kSoundEventPackets; ++i)
        Call(ctx, base, &sub_004C44E1, 0x000213D0, stream,
             sample::kSoundEventRecords + kPacketRecord * i, 0);
    Call(ctx, base, &sub_004C43F8, 0x000213E0, stream);
    for (uint32_t i = 0; i < sample::kSoundEventPackets; ++i) {
        const uint32_t handle = Read32(base, sample::kSoundEventHandles + 4 * i);
        Push(ctx, base, sample::kSoundWaitTime);
        Push(ctx, base, 0);  // not alertable
        Push(ctx, base, handle);
        CallThrough(ctx, base, sample::kThunkNtWaitForSingleObject, 0x000213F0);
        Print(ctx, base, 0x00021400, sample::kTextSoundEvent, i, ctx.eax);
        Push(ctx, base, handle);
        CallThrough(ctx, base, sample::kThunkNtClose, 0x00021410);
    }
    Print(ctx, base, 0x00021420, sample::kTextSoundKept, stream);
}

// 4. 3D buffers: 5 units to the right with minimum distance 1, then 5 units behind on the
// mix bins 0, 1, 4 and 5.
void Buffers3d(X86Context& ctx, uint8_t* base) {
    uint32_t buffer = NewBuffer(ctx, base, sample::kSoundRightDesc, sample::kSoundRightSamples,
                                2 * sample::kSoundRightFrames);
    Call(ctx, base, &sub_FFFF0052, 0x00021500, buffer, F32(1.0f), 0);
    Call(ctx, base, &sub_FFFF0053, 0x00021510, buffer, F32(5.0f), F32(0.0f), F32(0.0f), 0);
    PlayToEnd(ctx, base, buffer, sample::kNameRight);
    Sleep(ctx, base, sample::kSoundGap, 0x00021520);
    buffer = NewBuffer(ctx, base, sample::kSoundBehindDesc, sample::kSoundBehindSamples,
                       2 * sample::kSoundBehindFrames);
    Call(ctx, base, &sub_FFFF0052, 0x00021530, buffer, F32(1.0f), 0);
    Call(ctx, base, &sub_FFFF0053, 0x00021540, buffer, F32(0.0f), F32(0.0f), F32(-5.0f), 0);
    PlayToEnd(ctx, base, buffer, sample::kNameBehind);
}

// 5. The effects image from its own section of the image (flag bit 0: by section name), the
// 2:1 mixer's gains, and a buffer that feeds only bin 10.
void EffectPath(X86Context& ctx, uint8_t* base) {
    Call(ctx, base, &sub_004C5271, 0x00021600, sample::kSoundFxName, 0, 1,
         sample::kSoundPosition);
    const uint32_t descriptor = Read32(base, sample::kSoundPosition);
    Print(ctx, base, 0x00021610, sample::kTextSoundFx, sample::kSoundFxName,
          descriptor != 0 ? Read32(base, descriptor) : 0);
    Call(ctx, base, &sub_004C4FBE, 0x00021620, Read32(base, sample::kSoundDevice), 0,
         sample::kSoundFxGainsOffset, sample::kSoundFxGains, 8, 0);
    PlayToEnd(ctx, base, NewBuffer(ctx, base, sample::kSoundFxDesc, sample::kSoundFxSamples,
                                   2 * sample::kSoundFxFrames),
              sample::kNameFx);
}

}  // namespace

// Starts the sound thread (called by the main thread, from the scenes' function).
GUEST_FUNCTION(00021000) {
    Push(ctx, base, sample::kSoundThread);
    Push(ctx, base, 0x00021008);
    sub_00011200(ctx, base);
    ctx.esp += 4;  // ret
}

// The sound thread's start routine (stdcall: context): the five segments with gaps between
// them; returns 0.
GUEST_FUNCTION(00021100) {
    Print(ctx, base, 0x00021104, sample::kTextSoundStarts);
    Call(ctx, base, &sub_004C69A3, 0x00021108, 0, sample::kSoundDevice, 0);
    using Segment = void (*)(X86Context&, uint8_t*);
    const Segment segments[] = {&LoopingBuffer, &AdpcmBuffer, &Streams, &Buffers3d, &EffectPath};
    for (Segment segment : segments) {
        segment(ctx, base);
        Sleep(ctx, base, sample::kSoundGap, 0x0002110C);
    }
    Print(ctx, base, 0x00021110, sample::kTextSoundDone);
    ctx.eax = 0;
    ctx.esp += 4 + 4;  // ret 4
}

// The streams' completion callback (stdcall: stream context, packet context, status): counts
// played, flushed and other completions.
GUEST_FUNCTION(00021800) {
    const uint32_t status = Read32(base, ctx.esp + 12);
    const uint32_t counter = status == 0                        ? sample::kSoundPlayed
                             : status == sample::kSoundStatusFlushed ? sample::kSoundFlushed
                                                                : sample::kSoundOther;
    Write32(base, counter, Read32(base, counter) + 1);
    ctx.eax = 0;
    ctx.esp += 4 + 12;  // ret 12
}

namespace {

const dispatch::Entry kSoundFunctions[] = {
    {0x00021000, &sub_00021000},
    {0x00021100, &sub_00021100},
    {0x00021800, &sub_00021800},
};

const bool g_registered =
    (dispatch::RegisterTable(kSoundFunctions, sizeof(kSoundFunctions) / sizeof(kSoundFunctions[0])),
     true);

}  // namespace
