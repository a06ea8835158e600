// The stream replacements through the guest-call kit: the play states and status word as a
// table of event sequences, packets and their report words, flushes delivered on the calling
// thread, Release with packets queued, event handles, GetInfo and the frames of every method.
#include <string>
#include <vector>

#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/wait.h"
#include "core/mem/mem.h"
#include "tests/runtime/sound/audiohle_streams_kit.h"

namespace audiohle_test {
namespace {

using Streams = StreamTest;

enum Event { kProcess, kPlay, kDiscontinuity, kFlush, kFlushEx0, kFlushEx1, kFlushEx4, kPause0, kPause1,
             kPause2, kPause3, kDoWork, kSyncStart };

// Lists the set flags in a fixed order, separated by single spaces, so every expected string in
// StateTable must name its flags in this order; a voice with no flags set gives the empty string,
// and active plus starved gives "active starved".
std::string Flags(const Voice& v) {
    std::string s;
    auto add = [&](bool on, const char* name) {
        // The first name goes in without a leading space.
        if (on) s += s.empty() ? name : std::string(" ") + name;
    };
    add(v.active, "active");
    add(v.paused, "paused");
    add(v.sync, "sync");
    add(v.hold, "hold");
    add(v.starved, "starved");
    add(v.ending, "ending");
    add(v.flushing, "flushing");
    add(v.releasing, "releasing");
    add(v.released, "released");
    return s;
}

// Each row gets a fresh stream with its own maximum, runs its events in order, then checks the
// status word, the queue length, the flags and the stored maximum, and releases the stream so no
// row sees another row's state.
TEST_F(Streams, StateTable) {
    struct Row {
        const char* what;
        uint32_t max_packets;
        std::vector<Event> events;
        uint32_t status;
        size_t queued;
        const char* flags;
    };
    const Row rows[] = {
        {"new, a maximum of 0 read as 1", 0, {}, 0x1, 0, ""},
        {"one packet fills a maximum of 0", 0, {kProcess}, 0x10000, 1, "active"},
        {"more packets than the maximum are kept", 1, {kProcess, kProcess, kProcess}, 0x10000, 3, "active"},
        {"last packet played", 2, {kProcess, kPlay}, 0x60001, 0, "active starved"},
        {"a packet after starving", 2, {kProcess, kPlay, kProcess}, 0x10001, 1, "active"},
        {"discontinuity with packets", 2, {kProcess, kProcess, kDiscontinuity}, 0x10000, 2, "active ending"},
        {"discontinuity's packets played", 2, {kProcess, kProcess, kDiscontinuity, kPlay, kPlay}, 0x1, 0, ""},
        {"discontinuity on an active empty stream", 2, {kProcess, kPlay, kDiscontinuity}, 0x1, 0, ""},
        {"discontinuity on a new stream", 2, {kDiscontinuity}, 0x1, 0, ""},
        {"flush", 2, {kProcess, kProcess, kFlush}, 0x1, 0, ""},
        {"flushex 0 flushes at once", 2, {kProcess, kFlushEx0}, 0x1, 0, ""},
        {"flushex 4 waits", 2, {kProcess, kProcess, kFlushEx4, kPlay}, 0x10000, 2, "active flushing releasing"},
        {"flushex 4 after dowork", 2, {kProcess, kProcess, kFlushEx4, kDoWork}, 0x80001, 0, "released"},
        {"next packet clears released", 2, {kProcess, kFlushEx4, kDoWork, kProcess}, 0x10001, 1, "active"},
        {"flushex 1 after dowork", 2, {kProcess, kFlushEx1, kDoWork}, 0x1, 0, ""},
        {"flushex 4 on an inactive stream", 2, {kFlushEx4, kDoWork}, 0x1, 0, ""},
        {"pause 3 before the first packet", 2, {kPause3}, 0x1, 0, "hold"},
        {"pause 3 then process: held", 2, {kPause3, kProcess, kPlay}, 0x10001, 1, "active hold"},
        {"pause 3, process, pause 0 plays", 2, {kPause3, kProcess, kPause0, kPlay}, 0x60001, 0, "active starved"},
        {"pause 3 and pause 0 without packets", 2, {kPause3, kPause0}, 0x10001, 0, "active"},
        {"pause 1", 2, {kProcess, kPause1, kPlay}, 0x20001, 1, "active paused"},
        {"pause 2 waits for the synchronised start", 2, {kProcess, kPause2, kPlay}, 0x20001, 1, "active sync"},
        {"synchronised start", 2, {kProcess, kPause2, kSyncStart}, 0x10001, 1, "active"},
        {"pause 3 on an active stream pauses nothing", 2, {kProcess, kPause3}, 0x10001, 1, "active"},
        {"flush while paused", 2, {kProcess, kPause1, kFlush}, 0x1, 0, ""},
        {"flush keeps a hold", 2, {kPause3, kFlush}, 0x1, 0, "hold"},
    };
    for (const Row& row : rows) {
        // Tags every failure in this iteration with the row's description, since all rows share
        // the same checks.
        SCOPED_TRACE(row.what);
        const uint32_t s = Stream(row.max_packets);
        for (Event e : row.events) {
            switch (e) {
                case kProcess: Submit(s); break;
                case kPlay: PlayHead(s); break;
                case kDiscontinuity: EXPECT_EQ(Call(sub_004C43F8, {s}), 0u); break;
                case kFlush: EXPECT_EQ(Call(sub_004C4445, {s}), 0u); break;
                case kFlushEx0: EXPECT_EQ(Call(sub_004C45A9, {s, 0, 0, 0}), 0u); break;
                case kFlushEx1: EXPECT_EQ(Call(sub_004C45A9, {s, 0, 0, 1}), 0u); break;
                // Only this FlushEx event passes nonzero middle arguments (5 and 6); the rows
                // check only its effect on state.
                case kFlushEx4: EXPECT_EQ(Call(sub_004C45A9, {s, 5, 6, 4}), 0u); break;
                case kPause0: EXPECT_EQ(Call(sub_004C4558, {s, 0}), 0u); break;
                case kPause1: EXPECT_EQ(Call(sub_004C4558, {s, 1}), 0u); break;
                case kPause2: EXPECT_EQ(Call(sub_004C4558, {s, 2}), 0u); break;
                case kPause3: EXPECT_EQ(Call(sub_004C4558, {s, 3}), 0u); break;
                // The fixture's DoWork holds the completion thread again afterwards, so later
                // events in the row still see undelivered completions.
                case kDoWork: DoWork(); break;
                case kSyncStart: EXPECT_EQ(Call(sub_004C5008, {0}), 0u); break;
            }
        }
        // Read through GetStatus before Look copies the voice, so both checks see the same state.
        EXPECT_EQ(Status(s), row.status);
        const Voice v = Look(s);
        EXPECT_EQ(v.packets.size(), row.queued);
        EXPECT_EQ(Flags(v), row.flags);
        // A maximum of 0 is stored as 1, hence the max with 1.
        EXPECT_EQ(v.max_packets, std::max<uint32_t>(row.max_packets, 1));
        // Every row ends with the final Release, which must report a count of 0.
        EXPECT_EQ(Call(sub_004C4343, {s}, "Release"), 0u);
    }
}

// Creates through the device entry with four arguments and checks the guest object itself: two
// header words, zeros in every other word up to 124, and an allocation of exactly 128 bytes.
TEST_F(Streams, CreationObjectAndFields) {
    const uint32_t out = g_.Alloc(4), d = g_.Alloc(24);
    // The tag 0x69 reappears as v.tag and the 72 as GetInfo's second word below.
    const uint32_t format = Format(0x69, 2, 44100, 72, 4);
    g_.Write32(d, 0x10 | 0x2000);
    g_.Write32(d + 4, 7);
    g_.Write32(d + 8, format);
    g_.Write32(d + 12, 0x401000);
    g_.Write32(d + 16, 0xC0FFEE);
    // A single bin entry gives bin_count 1 and sets only bin_volume[4] to -300.
    g_.Write32(d + 20, Bins({{4, -300}}));
    EXPECT_EQ(Call(sub_004C67B9, {0, d, out, 0}, "device create stream"), 0u);
    const uint32_t s = g_.Read32(out);
    EXPECT_EQ(g_.Read32(s), 0x586038u);
    EXPECT_EQ(g_.Read32(s + 4), 0x586028u);
    for (uint32_t i = 8; i < 128; i += 4) EXPECT_EQ(g_.Read32(s + i), 0u);
    EXPECT_EQ(mem::AllocationSize(s), 128u);
    Voice v = Look(s);
    EXPECT_EQ(v.stream, 1);
    EXPECT_EQ(v.max_packets, 7u);
    EXPECT_EQ(v.tag, 0x69);
    EXPECT_EQ(v.callback, 0x401000u);
    EXPECT_EQ(v.context, 0xC0FFEEu);
    EXPECT_EQ(v.bin_count, 1);
    EXPECT_EQ(v.bin_volume[4], -300);
    // Set by the 0x10 flag; the 0x2000 flag leaves mixin at 0, as the later 2D case also shows.
    EXPECT_EQ(v.is3d, 1);
    EXPECT_EQ(v.mixin, 0);
    EXPECT_EQ(v.headroom, 1.0f);
    // GetInfo: Xbox ADPCM takes whole blocks.
    const uint32_t info = g_.Alloc(16);
    EXPECT_EQ(Call(sub_004C4391, {s, info}, "GetInfo"), 0u);
    EXPECT_EQ(g_.Read32(info), 3u);
    EXPECT_EQ(g_.Read32(info + 4), 72u);
    EXPECT_EQ(g_.Read32(info + 8), 0u);
    EXPECT_EQ(g_.Read32(info + 12), 0u);
    // After SetFormat, GetInfo's second word follows the new format's last argument (4) instead of
    // 72.
    EXPECT_EQ(Call(sub_004C5FDA, {s, Format(1, 2, 48000, 4)}, "SetFormat"), 0u);
    EXPECT_EQ(Call(sub_004C4391, {s, info}, "GetInfo"), 0u);
    EXPECT_EQ(g_.Read32(info + 4), 4u);
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);

    // A 2D stream without flags plays at 600 mB of headroom; the mix-in flag does not count.
    g_.Write32(d, 0x2000);
    EXPECT_EQ(Call(sub_004C69EA, {d, out}, "create stream"), 0u);
    // 600 mB is 6 dB, so the gain is 10^(-600/2000), about 0.501187; the 3D stream above kept 1.0.
    EXPECT_FLOAT_EQ(Look(g_.Read32(out)).headroom, 0.501187f);
    EXPECT_EQ(Call(sub_004C4343, {g_.Read32(out)}), 0u);
}

// A new format drops what was queued in the old one (every packet completes as flushed) and
// the frequency set for the old one: the voice plays at the new format's rate. Buffers forget
// their frequency the same way.
TEST_F(Streams, SetFormatFlushesAndForgetsTheFrequency) {
    // No callback, so completions are only checked through the report words.
    const uint32_t s = Stream(4, 0, 0, 0, Format(1, 2, 48000, 4));
    const PacketWords first = Submit(s, 64), second = Submit(s, 64);
    EXPECT_EQ(Call(sub_FFFF0004, {s, 22050}, "SetFrequency"), 0u);
    EXPECT_EQ(Look(s).frequency, 22050u);
    EXPECT_EQ(Call(sub_004C5FDA, {s, Format(1, 1, 32000, 2)}, "SetFormat"), 0u);
    Voice v = Look(s);
    EXPECT_TRUE(v.packets.empty());
    // The frequency set before SetFormat is dropped to 0, and the rate and channel count come from
    // the new format (32000, 1).
    EXPECT_EQ(v.frequency, 0u);
    EXPECT_EQ(v.rate, 32000u);
    EXPECT_EQ(v.channels, 1);
    for (const PacketWords& p : {first, second}) {
        // Both queued packets are completed by SetFormat as flushed, reporting 0 bytes.
        EXPECT_EQ(g_.Read32(p.status), kFlushed);
        EXPECT_EQ(g_.Read32(p.completed), 0u);
    }
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);

    // Buffers use their own SetFrequency and SetFormat entries, but forget the frequency the same
    // way.
    const uint32_t b = Buffer(0, 64, Format(1, 2, 48000, 4));
    EXPECT_EQ(Call(sub_FFFF004F, {b, 11025}, "SetFrequency"), 0u);
    EXPECT_EQ(Look(b).frequency, 11025u);
    EXPECT_EQ(Call(sub_004C602C, {b, Format(1, 1, 44100, 2)}, "SetFormat"), 0u);
    EXPECT_EQ(Look(b).frequency, 0u);
    EXPECT_EQ(Look(b).rate, 44100u);
    Release(b);
}

// At submission the completed word is cleared to 0 and the status word set to 0x8000000A;
// completion replaces both.
TEST_F(Streams, PacketWordsAtSubmissionAndCompletion) {
    const uint32_t s = Stream(1);
    const auto played = Submit(s, 300);
    EXPECT_EQ(g_.Read32(played.completed), 0u);
    EXPECT_EQ(g_.Read32(played.status), 0x8000000Au);
    // The maximum is 1, yet this second packet is still queued, as StateTable also shows.
    const auto flushed = Submit(s, 500);
    // A record without report words gets none.
    const uint32_t bare = g_.Alloc(20);
    g_.Write32(bare + 4, 64);
    EXPECT_EQ(Call(sub_004C44E1, {s, bare, 0}), 0u);
    // A null record is accepted with 0 but never queued: the count of 3 is played, flushed and
    // bare.
    EXPECT_EQ(Call(sub_004C44E1, {s, 0, 0}, "Process null"), 0u);
    EXPECT_EQ(Look(s).packets.size(), 3u);
    // Submission stamps last_in, and playing stamps last_out below.
    EXPECT_EQ(Look(s).last_in > 0, true);
    // ASSERT, because the completed-size and status checks after it assume the head packet played.
    ASSERT_TRUE(PlayHead(s));
    EXPECT_EQ(g_.Read32(played.completed), 300u);
    EXPECT_EQ(g_.Read32(played.status), 0u);
    EXPECT_GT(Look(s).last_out, 0);
    // Completes the two remaining packets, flushed and bare; only flushed has words to check.
    EXPECT_EQ(Call(sub_004C4445, {s}, "Flush"), 0u);
    EXPECT_EQ(g_.Read32(flushed.completed), 0u);  // flushed packets report 0 bytes
    EXPECT_EQ(g_.Read32(flushed.status), kFlushed);
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
}

// The audio thread completes packets whose report words the game has given back in the
// meantime: words on pages that are no longer committed are skipped.
TEST_F(Streams, CompletionSkipsWordsOutsideCommittedMemory) {
    // Both packets' report words sit on one committed page, which is released before either packet
    // completes.
    const uint32_t s = Stream(1);
    uint32_t page = 0, size = 0x1000;
    ASSERT_EQ(mem::AllocateVirtual(page, size, mem::kMemReserve | mem::kMemCommit, mem::kPageReadWrite), 0u);
    std::vector<PacketWords> packets;
    for (uint32_t i = 0; i < 2; ++i) {
        auto p = Packet(64, 0);
        g_.Write32(p.record + 8, page + 8 * i);
        g_.Write32(p.record + 12, page + 8 * i + 4);
        EXPECT_EQ(Call(sub_004C44E1, {s, p.record, 0}), 0u);
        // Submission already wrote the pending status onto that page while it was committed.
        EXPECT_EQ(g_.Read32(page + 8 * i + 4), 0x8000000Au);
    }
    const auto kept = Submit(s, 96);
    // size is reset to 0 before the release call.
    size = 0;
    ASSERT_EQ(mem::FreeVirtual(page, size, mem::kMemRelease), 0u);
    // Completes the first packet, whose report words are on the released page; the test only needs
    // this to return without faulting.
    EXPECT_TRUE(PlayHead(s));
    EXPECT_EQ(Call(sub_004C4445, {s}, "Flush"), 0u);
    EXPECT_EQ(Look(s).packets.size(), 0u);
    // The packet with ordinary report words still gets its flushed status.
    EXPECT_EQ(g_.Read32(kept.status), kFlushed);
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
}

// SetUp holds the completion thread, so every callback seen here must come from Flush itself, with
// the stream still in the store.
TEST_F(Streams, FlushCallsBackOnTheCallingThreadBeforeItReturns) {
    guest_kit::HostFunctions hosts;
    Recorder recorder(hosts);
    const uint32_t s = Stream(4, recorder.address(), 0x51);
    recorder.set_stream(s);
    std::vector<PacketWords> packets;
    for (uint32_t i = 0; i < 3; ++i) packets.push_back(Submit(s, 100, 0x100 + i));
    EXPECT_EQ(Call(sub_004C4445, {s}, "Flush"), 0u);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].context, 0x51u);
        EXPECT_EQ(calls[i].packet_context, 0x100 + i);
        EXPECT_EQ(calls[i].status, kFlushed);
        EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
        EXPECT_TRUE(calls[i].stream_known);
        EXPECT_EQ(g_.Read32(packets[i].completed), 0u);
    }
    {
        std::lock_guard lock(audiohle::g_lock);
        EXPECT_TRUE(audiohle::g_done.empty());
    }
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
}

// Completions played but not yet delivered go with the flush too, in their order.
TEST_F(Streams, FlushTakesTheStreamsWaitingCompletions) {
    // Two streams with separate recorders, so a flush of one can be shown to leave the other's
    // waiting completion alone.
    guest_kit::HostFunctions hosts;
    Recorder mine(hosts), other(hosts);
    const uint32_t s = Stream(4, mine.address(), 1), t = Stream(4, other.address(), 2);
    Submit(s, 64, 10);
    Submit(t, 64, 20);
    Submit(s, 64, 11);
    // Packet 10 completes with status 0 but stays waiting, because the completion thread is held.
    PlayHead(s);
    PlayHead(t);
    // Delivers s's waiting 10 first and then the flushed 11; t's 20 is left waiting.
    EXPECT_EQ(Call(sub_004C4445, {s}, "Flush"), 0u);
    const auto calls = mine.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].packet_context, 10u);
    EXPECT_EQ(calls[0].status, 0u);
    EXPECT_EQ(calls[1].packet_context, 11u);
    EXPECT_EQ(calls[1].status, kFlushed);
    EXPECT_EQ(other.count(), 0u);
    // DoWork delivers the completion that Flush left behind for t.
    DoWork();
    ASSERT_EQ(other.count(), 1u);
    EXPECT_EQ(other.calls()[0].packet_context, 20u);
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
    EXPECT_EQ(Call(sub_004C4343, {t}), 0u);
}

TEST_F(Streams, ReleaseDeliversAfterTheStreamIsGone) {
    guest_kit::HostFunctions hosts;
    Recorder recorder(hosts);
    const uint32_t s = Stream(4, recorder.address(), 0x77);
    recorder.set_stream(s);
    Submit(s, 64, 1);
    Submit(s, 64, 2);
    // AddRef returns the new count, 2; the first Release drops it back to 1 without delivering
    // anything.
    EXPECT_EQ(Call(sub_004C42FC, {s}, "AddRef"), 2u);
    EXPECT_EQ(Call(sub_004C4343, {s}, "Release"), 1u);
    EXPECT_EQ(recorder.count(), 0u);
    // Only the final Release completes the queued packets, and it delivers them after the stream
    // has left the store, hence stream_known is false.
    EXPECT_EQ(Call(sub_004C4343, {s}, "final Release"), 0u);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].stream_known);
    EXPECT_EQ(calls[0].packet_context, 1u);
    EXPECT_EQ(calls[1].packet_context, 2u);
    EXPECT_EQ(calls[1].status, kFlushed);
    // The 128-byte guest object is freed by then.
    EXPECT_EQ(mem::AllocationSize(s), 0u);
    // After the final Release the address fails with the same code as the unknown streams in
    // MethodsOfUnknownStreams.
    EXPECT_EQ(Call(sub_004C44E1, {s, 0, 0}, "Process after Release"), 0x80004005u);
    EXPECT_EQ(Call(sub_004C4343, {s}, "Release again"), 0x80004005u);
}

// Without a callback each packet's context is taken as an event handle; the waiter thread waits on
// the four events in turn and counts each wait that returns 0.
TEST_F(Streams, WithoutCallbackEachPacketSignalsItsEvent) {
    const uint32_t s = Stream(4);
    std::vector<std::shared_ptr<kernel::Object>> events;
    std::vector<uint32_t> handles;
    for (int i = 0; i < 4; ++i) {
        events.push_back(std::make_shared<kernel::Object>(kernel::kKindEvent));
        handles.push_back(kernel::NewHandle(events.back()));
    }
    std::atomic<int> woken{0};
    auto waiter = kernel::StartHostThread("event waiter", [&](X86Context&) {
        for (auto& event : events)
            if (kernel::Wait({event}, false, kernel::kNoTimeout, false) == 0) ++woken;
    });
    ASSERT_TRUE(waiter);
    for (uint32_t h : handles) Submit(s, 64, h);
    Submit(s, 64, 0xFFF0);  // a handle that names nothing is ignored
    // Two packets complete by playing and the other three by the flush, covering both completion
    // paths.
    PlayHead(s);
    PlayHead(s);
    EXPECT_EQ(Call(sub_004C4445, {s}, "Flush"), 0u);
    // Waiting on the thread returns once it has passed all four events, so woken is final when
    // read.
    EXPECT_EQ(kernel::Wait({waiter}, false, kernel::kNoTimeout, false), 0u);
    EXPECT_EQ(woken.load(), 4);
    for (uint32_t h : handles) kernel::CloseHandle(h);
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
}

// Calls every stream method on a 128-byte allocation that is not a stream, with zeros for the
// remaining arguments; CallPopping is given the argument count of each method.
TEST_F(Streams, MethodsOfUnknownStreams) {
    struct Frame {
        GuestFunction fn;
        uint32_t arguments, result;
        const char* name;
    };
    // Every method fails on an unknown object except SetOutputBuffer, which returns 0.
    const Frame frames[] = {
        {sub_004C42FC, 1, 0x80004005, "AddRef"},        {sub_004C4343, 1, 0x80004005, "Release"},
        {sub_004C5FDA, 2, 0x80004005, "SetFormat"},     {sub_004C4391, 2, 0x80004005, "GetInfo"},
        {sub_004C4490, 2, 0x80004005, "GetStatus"},     {sub_004C44E1, 3, 0x80004005, "Process"},
        {sub_004C43F8, 1, 0x80004005, "Discontinuity"}, {sub_004C4445, 1, 0x80004005, "Flush"},
        {sub_004C45A9, 4, 0x80004005, "FlushEx"},       {sub_004C4558, 2, 0x80004005, "Pause"},
        {sub_004C4CB7, 2, 0x80004005, "SetVolume"},     {sub_FFFF0004, 2, 0x80004005, "SetFrequency"},
        {sub_004C4DAD, 2, 0x80004005, "SetFilter"},     {sub_004C4DFF, 2, 0x80004005, "SetHeadroom"},
        {sub_004C4E51, 2, 0x80004005, "SetMixBinVolumes"}, {sub_004C5959, 2, 0x80004005, "SetMixBins"},
        {sub_FFFF0006, 3, 0x80004005, "SetMaxDistance"}, {sub_FFFF0007, 3, 0x80004005, "SetMinDistance"},
        {sub_FFFF0008, 5, 0x80004005, "SetPosition"},   {sub_FFFF0009, 5, 0x80004005, "SetVelocity"},
        {sub_FFFF0005, 3, 0x80004005, "SetI3DL2Source"}, {sub_004C5A03, 2, 0, "SetOutputBuffer"},
    };
    const uint32_t unknown = g_.Alloc(128);
    for (const Frame& f : frames) {
        // Sized to the method's argument count, with the object first.
        std::vector<uint32_t> args(f.arguments, 0);
        args[0] = unknown;
        EXPECT_EQ(g_.CallPopping(f.fn, args, f.arguments, f.name), f.result) << f.name;
    }
    // A known stream: the setters shared with buffers, and DoWork's frame.
    const uint32_t mixin = Buffer(0x2000, 0);
    const uint32_t s = Stream(2, 0, 0, 0, Format(1, 2, 48000, 4));
    // The lowest volume, -10000, is stored as a gain of exactly 0.
    EXPECT_EQ(Call(sub_004C4CB7, {s, uint32_t(-10000)}), 0u);
    EXPECT_EQ(Call(sub_FFFF0004, {s, 32000}), 0u);
    EXPECT_EQ(Call(sub_004C4DFF, {s, 600}), 0u);
    // FloatBits passes each coordinate as its float bit pattern; only the y value is checked below
    // (at[1] is 2).
    EXPECT_EQ(Call(sub_FFFF0008, {s, FloatBits(1), FloatBits(2), FloatBits(3), 0}), 0u);
    EXPECT_EQ(Call(sub_FFFF0007, {s, FloatBits(4), 0}), 0u);
    EXPECT_EQ(Call(sub_FFFF0006, {s, FloatBits(5), 0}), 0u);
    EXPECT_EQ(Call(sub_004C4DAD, {s, 0}), 0u);
    EXPECT_EQ(Call(sub_FFFF0009, {s, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(Call(sub_FFFF0005, {s, 0, 0}), 0u);
    EXPECT_EQ(Call(sub_004C5A03, {s, mixin}), 0u);
    // Setting bin 0 alone yields bins {0, 31, 31} and bin_count 3.
    EXPECT_EQ(Call(sub_004C5959, {s, Bins({{0, -7}})}), 0u);
    EXPECT_EQ(Call(sub_004C4E51, {s, Bins({{9, -8}})}), 0u);
    const Voice v = Look(s);
    EXPECT_EQ(v.volume, 0.f);
    EXPECT_EQ(v.frequency, 32000u);
    EXPECT_FLOAT_EQ(v.headroom, 0.501187f);
    EXPECT_EQ(v.at[1], 2.f);
    EXPECT_EQ(v.min_distance, 4.f);
    EXPECT_EQ(v.max_distance, 5.f);
    EXPECT_EQ(v.output, mixin);
    EXPECT_EQ(std::vector<uint8_t>(v.bins, v.bins + v.bin_count), (std::vector<uint8_t>{0, 31, 31}));
    EXPECT_EQ(v.bin_volume[9], -8);
    // DoWork takes no arguments and returns 0; the completion thread is held again afterwards, as
    // the fixture's DoWork does.
    EXPECT_EQ(g_.CallPopping(sub_004C5248, std::vector<uint32_t>{}, 0, "DoWork"), 0u);
    HoldCompletionThread();
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
    Release(mixin);
}

}  // namespace
}  // namespace audiohle_test
