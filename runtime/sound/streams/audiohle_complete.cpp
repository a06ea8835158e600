// Packet completions, the two kinds of flush and the delivery of completions to the game's
// callbacks.
#include <chrono>

#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/object.h"
#include "core/logx/logx.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_guest.h"

namespace audiohle {
namespace {

constexpr uint32_t kFlushed = 0x80004004;

// Completions flushed by a stream method on this thread, delivered at the method's end.
thread_local std::deque<Done> t_flushed;

// Completes every queued packet as flushed and empties the queue.
void CompleteQueued(Voice& voice) {
    for (const Packet& packet : voice.packets) Complete(voice, packet, kFlushed);
    voice.packets.clear();
    voice.pos = 0;
}

// The state of a stream whose queue was thrown away.
void Stop(Voice& voice) {
    voice.starved = 0;
    voice.sync = 0;
    if (voice.active) {
        voice.paused = 0;
        voice.active = 0;
        voice.ending = 0;
    }
}

}  // namespace

void Complete(Voice& voice, const Packet& packet, uint32_t status) {
    voice.last_out = NowMs();
    // The audio thread runs this: a packet record the game freed or never had must not kill it.
    if (packet.completed && guest::Writable32(packet.completed))
        guest::Write32(packet.completed, status == 0 ? packet.size : packet.used);
    if (packet.status && guest::Writable32(packet.status)) guest::Write32(packet.status, status);
    if (voice.callback) {
        g_done.push_back({voice.object, voice.callback, voice.context, packet.context, status});
        g_done_cv.notify_one();
    } else if (packet.context) {
        if (auto event = kernel::FromHandle(packet.context)) kernel::SetEvent(event);
    }
}

void FlushStream(Voice& voice) {
    CompleteQueued(voice);
    voice.released = 0;
    voice.flushing = 0;
    voice.releasing = 0;
    for (auto it = g_done.begin(); it != g_done.end();) {
        if (it->stream == voice.object) {
            t_flushed.push_back(*it);
            it = g_done.erase(it);
        } else {
            ++it;
        }
    }
    Stop(voice);
}

void FinishFlushes() {
    for (auto& [object, voice] : g_voices) {
        if (!voice.flushing) continue;
        if (g_trace)
            logx::Write(4, "audiohle: %08X flush done, %zu packets", object, voice.packets.size());
        CompleteQueued(voice);
        voice.flushing = 0;
        voice.released = voice.releasing;
        voice.releasing = 0;
        Stop(voice);
    }
}

std::deque<Done> TakeFlushed() {
    std::deque<Done> taken;
    taken.swap(t_flushed);
    return taken;
}

void Deliver(X86Context& context, const std::deque<Done>& batch) {
    for (const Done& done : batch) {
        const uint32_t words[3] = {done.context, done.packet_context, done.status};
        kernel::CallGuest(context, done.callback, words, 3);
        g_ran = NowMs();
    }
}

}  // namespace audiohle
