// Stream creation and the stream methods: packets, flushes, pausing and the status word.
#include <algorithm>
#include <cstdlib>

#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_guest.h"
#include "runtime/sound/voices/audiohle_params.h"
#include "runtime/sound/voices/audiohle_replaced.h"

namespace audiohle {
namespace {

// Size in bytes of the guest object that NewVoice allocates and zeroes for each stream; the two
// method-table words below fill its first eight bytes.
constexpr uint32_t kStreamObjectBytes = 128;
// The method tables the game's code expects in the first two words of a stream object.
constexpr uint32_t kStreamTable = 0x586038;
constexpr uint32_t kStreamTable2 = 0x586028;
// Creation flag bit that makes the stream 3D (is3d).
constexpr uint32_t kFlag3d = 0x10;
// Written to a packet's status word when Process queues it, and stays there until Complete
// overwrites it with the final status.
constexpr uint32_t kPending = 0x8000000A;

// The word GetStatus reports. Bit 0x1 means the queue has room for another packet, with
// max_packets taken as at least 1. An active stream adds 0x60000 when starved and no flush is
// pending, 0x20000 when paused or waiting for a synchronised start, and 0x10000 otherwise. A
// released stream adds 0x80000. Example: max_packets 4, two packets queued, active and running
// gives 0x1 + 0x10000 = 0x10001.
uint32_t StatusWord(const Voice& v) {
    uint32_t word = v.packets.size() < std::max<uint32_t>(1, v.max_packets) ? 0x1 : 0;
    // A stream with an asynchronous flush pending never reports starved; it falls to the
    // paused/running values instead.
    if (v.active && v.starved && !v.flushing)
        word += 0x60000;
    else if (v.active)
        word += (v.paused || v.sync) ? 0x20000 : 0x10000;
    if (v.released) word += 0x80000;
    return word;
}

// The stream XBE_TRACE_VOICE names (hexadecimal), 0 for none; read once.
uint32_t TracedVoice() {
    // Initialised once, on the first call, by the function-local static. Text that strtoul cannot
    // read as hex gives 0, the same as an unset variable.
    static const uint32_t object = [] {
        const char* text = std::getenv("XBE_TRACE_VOICE");
        return text ? uint32_t(std::strtoul(text, nullptr, 16)) : 0u;
    }();
    return object;
}

}  // namespace

// Start runs before g_lock is taken, as it requires. Descriptor words: flags at +0, packet limit
// at +4, format address at +8, callback at +12, callback context at +16, mix-bin list at +20.
uint32_t NewStream(uint32_t descriptor, uint32_t out) {
    Start();
    std::lock_guard lock(g_lock);
    Voice* created = NewVoice(kStreamObjectBytes, "stream", out);
    // NewVoice has already logged the failure and written 0 to out.
    if (!created) return kOutOfMemory;
    Voice& v = *created;
    const uint32_t object = v.object;
    guest::Write32(object, kStreamTable);
    guest::Write32(object + 4, kStreamTable2);
    v.stream = 1;
    const uint32_t flags = guest::Read32(descriptor);
    // A packet limit of 0 becomes 1, so StatusWord always has a limit to compare against.
    v.max_packets = std::max<uint32_t>(1, guest::Read32(descriptor + 4));
    ReadFormat(v, guest::Read32(descriptor + 8));
    v.callback = guest::Read32(descriptor + 12);
    v.context = guest::Read32(descriptor + 16);
    // The output is still 0 here, so FeedsMixin is false and no submix bins are added.
    SetBins(v, guest::Read32(descriptor + 20));
    if (g_trace)
        logx::Write(4, "audiohle: %08X new stream flags %X packets %u callback %08X context %08X",
                    object, flags, v.max_packets, v.callback, v.context);
    v.is3d = (flags & kFlag3d) ? 1 : 0;
    v.headroom = CreationHeadroom(flags & ~0x2000u);  // a stream is never a mix-in
    // The object reaches the game only after every field is set.
    guest::Write32(out, object);
    return kOk;
}

}  // namespace audiohle

using namespace audiohle;

// This entry reads the descriptor and out from arguments 1 and 2; sub_004C67B9 reads them from
// arguments 2 and 3.
void sub_004C69EA(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    Return(context, NewStream(args[1], args[2]), 2);
}

void sub_004C67B9(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    Return(context, NewStream(args[2], args[3]), 4);
}

void sub_004C42FC(X86Context& context, uint8_t*) {
    // Answers the new reference count.
    StreamMethod(context, "AddRef", 1, [](Voice& v, const kernel::Args&) { return uint32_t(++v.refs); });
}

void sub_004C4343(X86Context& context, uint8_t*) {
    // At the last reference, FlushStream completes the queued packets as flushed. It also moves
    // this stream's undelivered completions off g_done before the voice disappears.
    StreamMethod(context, "Release", 1, [](Voice& v, const kernel::Args&) -> uint32_t {
        const int32_t refs = --v.refs;
        if (refs > 0) return uint32_t(refs);
        // The address is copied because erasing the map entry destroys v.
        const uint32_t object = v.object;
        FlushStream(v);
        g_voices.erase(object);
        mem::FreeSystem(object);
        return 0;
    });
}

void sub_004C5FDA(X86Context& context, uint8_t*) {
    // Queued packets are completed as flushed before the format changes.
    StreamMethod(context, "SetFormat", 2, [](Voice& v, const kernel::Args& a) {
        FlushStream(v);
        return params::Format(v, a);
    });
}

void sub_004C4391(X86Context& context, uint8_t*) {
    // Writes four words: 3, then the size unit and two zeros. The unit is 36 bytes per channel for
    // Xbox ADPCM (one 64-frame block each) and align for other formats. Stereo ADPCM gives 72.
    StreamMethod(context, "GetInfo", 2, [](Voice& v, const kernel::Args& a) {
        const uint32_t info = a[2];
        guest::Write32(info, 3);
        guest::Write32(info + 4, v.tag == kTagXboxAdpcm ? 36u * v.channels : v.align);
        guest::Write32(info + 8, 0);
        guest::Write32(info + 12, 0);
        return kOk;
    });
}

void sub_004C4490(X86Context& context, uint8_t*) {
    StreamMethod(context, "GetStatus", 2, [](Voice& v, const kernel::Args& a) {
        const uint32_t word = StatusWord(v);
        guest::Write32(a[2], word);
        // Logged only for the stream named by XBE_TRACE_VOICE.
        if (TracedVoice() == v.object)
            logx::Write(4, "audiohle: %08X GetStatus -> %X (%zu packets)", v.object, word, v.packets.size());
        return kOk;
    });
}

void sub_004C44E1(X86Context& context, uint8_t*) {
    // Packet record: data at +0, size at +4, completed-size word address at +8, status word
    // address at +12, context at +16. A null record is answered kOk with nothing queued. The
    // game's words are reset to 0 and pending before queueing, and used starts at 0.
    StreamMethod(context, "Process", 3, [](Voice& v, const kernel::Args& a) {
        const uint32_t record = a[2];
        if (record == 0) return kOk;
        Packet packet;
        packet.data = guest::Read32(record);
        packet.size = guest::Read32(record + 4);
        packet.completed = guest::Read32(record + 8);
        packet.status = guest::Read32(record + 12);
        packet.context = guest::Read32(record + 16);
        if (packet.completed) guest::Write32(packet.completed, 0);
        if (packet.status) guest::Write32(packet.status, kPending);
        if (g_trace)
            logx::Write(4, "audiohle: %08X packet %08X %X%s", v.object, packet.data, packet.size,
                        v.active ? "" : " (starts)");
        v.packets.push_back(packet);
        v.last_in = NowMs();
        // Queueing a packet starts the stream. It also clears ending, starved and released, so an
        // ended or released stream plays again.
        v.active = 1;
        v.ending = 0;
        v.starved = 0;
        v.released = 0;
        return kOk;
    });
}

void sub_004C43F8(X86Context& context, uint8_t*) {
    // With packets queued, the stream is marked ending and its queue plays out. An active stream
    // with an empty queue is flushed at once, which stops it. An inactive, empty stream is left
    // alone.
    StreamMethod(context, "Discontinuity", 1, [](Voice& v, const kernel::Args&) {
        if (!v.packets.empty())
            v.ending = 1;
        else if (v.active)
            FlushStream(v);
        return kOk;
    });
}

void sub_004C4445(X86Context& context, uint8_t*) {
    StreamMethod(context, "Flush", 1, [](Voice& v, const kernel::Args&) {
        FlushStream(v);
        return kOk;
    });
}

void sub_004C45A9(X86Context& context, uint8_t*) {
    // Flags 0 flush at once. Other flags only mark an active stream for an asynchronous flush,
    // which FinishFlushes completes from TakeDone. Bit 2 asks for the released state afterwards,
    // so flags 5 set releasing to 1. An inactive stream with non-zero flags is left alone.
    StreamMethod(context, "FlushEx", 4, [](Voice& v, const kernel::Args& a) {
        const uint32_t flags = a[4];
        if (flags == 0) {
            FlushStream(v);
        } else if (v.active) {
            v.flushing = 1;
            v.releasing = (flags >> 2) & 1;
        }
        return kOk;
    });
}

void sub_004C4558(X86Context& context, uint8_t*) {
    // Mode 3 on an inactive stream only sets hold. Mode 0 after a hold makes the stream active and
    // not starved. Mode 1 pauses and mode 2 waits for a synchronised start. Every call except the
    // hold clears hold; mode 3 on an active stream falls through and clears paused and sync.
    StreamMethod(context, "Pause", 2, [](Voice& v, const kernel::Args& a) {
        const uint32_t mode = a[2];
        if (mode == 3 && !v.active) {
            v.hold = 1;  // paused before the first packet
            return kOk;
        }
        if (mode == 0 && v.hold) {
            v.active = 1;
            v.starved = 0;
        }
        v.hold = 0;
        v.paused = mode == 1;
        v.sync = mode == 2;
        return kOk;
    });
}

// The stream setters share the params handlers with the buffer setters.
void sub_004C4CB7(X86Context& context, uint8_t*) { StreamMethod(context, "SetVolume", 2, params::Volume); }
void sub_FFFF0004(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetFrequency", 2, params::Frequency);
}
void sub_004C4DAD(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetFilter", 2, params::Unchanged);
}
void sub_004C4DFF(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetHeadroom", 2, params::Headroom);
}
void sub_004C4E51(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetMixBinVolumes", 2, params::BinVolumes);
}
void sub_004C5959(X86Context& context, uint8_t*) { StreamMethod(context, "SetMixBins", 2, params::Bins); }
void sub_FFFF0006(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetMaxDistance", 3, params::MaxDistance);
}
void sub_FFFF0007(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetMinDistance", 3, params::MinDistance);
}
void sub_FFFF0008(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetPosition", 5, params::Position);
}
void sub_FFFF0009(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetVelocity", 5, params::Unchanged);
}
void sub_FFFF0005(X86Context& context, uint8_t*) {
    StreamMethod(context, "SetI3DL2Source", 3, params::Unchanged);
}

// Links the stream to an output buffer; answers 0 even for an unknown stream, and flushes
// nothing, so it has no completions to deliver.
void sub_004C5A03(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    {
        std::lock_guard lock(g_lock);
        Voice* v = Find(args[1]);
        // Traced even when the stream is unknown.
        Trace("str", "SetOutputBuffer", 2, args);
        if (v) SetOut(*v, args[2]);
    }
    // Returned after g_lock is released.
    Return(context, kOk, 2);
}
