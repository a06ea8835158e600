"""The sample title's sound: the data of the sound thread the main thread starts (its code is in
converted form only, title/sample_sound.cpp, at addresses where the image has no code bytes).

The thread plays five segments in turn, each a tone of its own frequency, with silent gaps:
  1. a looping mono 16-bit PCM buffer at 24,000 Hz with the default bins, for half a second;
  2. a stereo Xbox ADPCM buffer at 48,000 Hz, a different tone on each side, played to its end;
  3. an 8-bit PCM stream at 22,050 Hz fed 16 packets cut from one tone, with a callback that
     counts completions while the thread calls DoWork every 10 ms; a stream held by Pause 3
     whose three packets are flushed; a stream without callback whose packets signal events;
  4. a 3D buffer 5 units to the listener's right (minimum distance 1), then one 5 units behind
     with the mix bins 0, 1, 4 and 5;
  5. the effects image loaded by name from its own section: a 2:1 mixer adding bins 10 and 11
     into bin 1, its gains set through SetEffectData, and a buffer whose only bin is 10.
Every outcome is printed through DbgPrint; the thread ends with "sample: sound done" and keeps
its last stream. Everything here lies in sections after the earlier ones, so no earlier address
moves.
"""

import math
import struct

from ima_adpcm import encode as adpcm_encode

SOUND = 0x00040000  # the sound thread's records, samples, variables and texts
SOUND_SIZE = 0x20000
FX_IMAGE = 0x00060000  # the effects image, a section of its own named FX_NAME
FX_NAME = "FXMIX"

SOUND_START = 0x00021000  # starts the sound thread (called by the scenes' function)
SOUND_THREAD = 0x00021100  # the thread's start routine
STREAM_CALLBACK = 0x00021800  # the streams' completion callback (stdcall, three words)

TAG_PCM = 1
TAG_ADPCM = 0x69
FLAG_3D = 0x10
PLAY_LOOPING = 1
STATUS_FLUSHED = 0x80004004

GAP_MS = 300
LOOP_MS = 500
PUMP_MS = 10
WAIT_MS = 5000  # generous: the program may run under sanitizers on a busy machine

# (name, rate, tone in Hz, frames): each segment's tone, at its own frequency.
PCM_RATE, PCM_TONE, PCM_FRAMES = 24000, 500, 2400  # 50 whole periods: the loop is seamless
ADPCM_RATE, ADPCM_TONES, ADPCM_FRAMES = 48000, (700, 1100), 64 * 225
STREAM_RATE, STREAM_TONE, STREAM_PACKETS, PACKET_BYTES = 22050, 900, 16, 882
HELD_PACKETS, HELD_BYTES = 3, 256
EVENT_TONE, EVENT_PACKETS, EVENT_BYTES = 1300, 2, 2205
RIGHT_RATE, RIGHT_TONE, RIGHT_FRAMES = 32000, 600, 8000
BEHIND_RATE, BEHIND_TONE, BEHIND_FRAMES = 32000, 800, 8000
FX_RATE, FX_TONE, FX_FRAMES = 16000, 1000, 4000
FX_GAINS = (0x400000, 0x200000)  # 0.5 for bin 10, 0.25 for bin 11 (24-bit fractions)
FX_GAINS_OFFSET = 32  # bytes into the mixer's state: its two gain words
BEHIND_BINS = (0, 1, 4, 5)
FX_BIN = 10
AMPLITUDE = 0.5


def tone(frequency, rate, frames):
    """A cosine, so that the first frame is loud and a segment's start is plain to find."""
    return [AMPLITUDE * math.cos(2 * math.pi * frequency * i / rate)
            for i in range(frames)]


def pcm16(values):
    return [max(-32768, min(32767, round(v * 32767))) for v in values]


def pcm8(values):
    """Unsigned 8-bit PCM, 128 the zero line."""
    return bytes(max(0, min(255, 128 + round(v * 127))) for v in values)


def wave_format(tag, channels, rate, align, bits):
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)


def effects_image():
    """One 2:1 mixer: inputs bins 10 and 11, output bin 1, adding to what bin 1 holds (flag bit
    1); its gains are left 0 for SetEffectData. Data word j lands at X index 128 + j."""
    bins = 0x1400
    state = [0, 0, 0, 0, 2, bins + 32 * FX_BIN, bins + 32 * (FX_BIN + 1), bins + 32 * 1, 0, 0]
    image = bytearray(0x818)
    struct.pack_into("<4I", image, 0x800, 0, 0, 0, len(state))
    image += struct.pack("<%dI" % len(state), *state)
    image += struct.pack("<II", 1, 0)  # one effect
    image += struct.pack("<8I", 0, 168, 0x818, 112, 0, 0, 0, 0)  # the 2:1 mixer's sizes
    return bytes(image)


def items():
    """The sound thread's data: [(name, address, bytes)], in address order."""
    out = []
    at = SOUND

    def place(name, body):
        nonlocal at
        out.append((name, at, body))
        at += len(body) + (-len(body)) % 16
        return out[-1][1]

    def interval(ms):
        return struct.pack("<q", -ms * 10000)  # relative, in 100 ns units

    # Variables the thread and the callback write.
    for name in ("Device", "Buffer", "Stream", "Status", "Position", "Completed", "Played",
                 "Flushed", "Other", "Events", "EventHandles"):
        place("Sound" + name, bytes(16))
    place("SoundPacketWords", bytes(8 * (STREAM_PACKETS + HELD_PACKETS + EVENT_PACKETS)))
    place("SoundGap", interval(GAP_MS))
    place("SoundLoopTime", interval(LOOP_MS))
    place("SoundPump", interval(PUMP_MS))
    place("SoundWaitTime", interval(WAIT_MS))

    # Samples.
    pcm = pcm16(tone(PCM_TONE, PCM_RATE, PCM_FRAMES))
    pcm_at = place("SoundPcmSamples", struct.pack("<%dh" % len(pcm), *pcm))
    left = pcm16(tone(ADPCM_TONES[0], ADPCM_RATE, ADPCM_FRAMES))
    right = pcm16(tone(ADPCM_TONES[1], ADPCM_RATE, ADPCM_FRAMES))
    adpcm = adpcm_encode([left, right])
    adpcm_at = place("SoundAdpcmSamples", adpcm)
    stream = pcm8(tone(STREAM_TONE, STREAM_RATE, STREAM_PACKETS * PACKET_BYTES))
    stream_at = place("SoundStreamSamples", stream)
    held = pcm8(tone(STREAM_TONE, STREAM_RATE, HELD_PACKETS * HELD_BYTES))
    held_at = place("SoundHeldSamples", held)
    events = pcm8(tone(EVENT_TONE, STREAM_RATE, EVENT_PACKETS * EVENT_BYTES))
    events_at = place("SoundEventSamples", events)
    right_tone = pcm16(tone(RIGHT_TONE, RIGHT_RATE, RIGHT_FRAMES))
    right_at = place("SoundRightSamples", struct.pack("<%dh" % len(right_tone), *right_tone))
    behind = pcm16(tone(BEHIND_TONE, BEHIND_RATE, BEHIND_FRAMES))
    behind_at = place("SoundBehindSamples", struct.pack("<%dh" % len(behind), *behind))
    fx = pcm16(tone(FX_TONE, FX_RATE, FX_FRAMES))
    fx_at = place("SoundFxSamples", struct.pack("<%dh" % len(fx), *fx))

    # Wave formats, mix-bin lists, descriptors and packet records.
    mono16 = {rate: place("SoundFormat%d" % rate, wave_format(TAG_PCM, 1, rate, 2, 16))
              for rate in sorted({PCM_RATE, RIGHT_RATE, FX_RATE})}
    adpcm_format = place("SoundFormatAdpcm", wave_format(TAG_ADPCM, 2, ADPCM_RATE, 72, 4))
    mono8 = place("SoundFormat8Bit", wave_format(TAG_PCM, 1, STREAM_RATE, 1, 8))
    behind_pairs = place("SoundBehindPairs", b"".join(struct.pack("<Ii", b, 0)
                                                      for b in BEHIND_BINS))
    behind_bins = place("SoundBehindBins", struct.pack("<II", len(BEHIND_BINS), behind_pairs))
    fx_pairs = place("SoundFxPairs", struct.pack("<Ii", FX_BIN, 0))
    fx_bins = place("SoundFxBins", struct.pack("<II", 1, fx_pairs))

    def buffer_descriptor(flags, wave, bins=0):
        return struct.pack("<6I", 24, flags, 0, wave, bins, 0)  # no bytes: SetBufferData

    place("SoundPcmDesc", buffer_descriptor(0, mono16[PCM_RATE]))
    place("SoundAdpcmDesc", buffer_descriptor(0, adpcm_format))
    place("SoundRightDesc", buffer_descriptor(FLAG_3D, mono16[RIGHT_RATE]))
    place("SoundBehindDesc", buffer_descriptor(FLAG_3D, mono16[BEHIND_RATE], behind_bins))
    place("SoundFxDesc", buffer_descriptor(0, mono16[FX_RATE], fx_bins))
    place("SoundStreamDesc", struct.pack("<6I", 0, 4, mono8, STREAM_CALLBACK, 0x5EED, 0))
    place("SoundEventStreamDesc", struct.pack("<6I", 0, 4, mono8, 0, 0, 0))

    words = {name: address for name, address, _ in out}
    packet_words = words["SoundPacketWords"]

    def packets(name, data_at, size, count, first, contexts):
        body = b""
        for i in range(count):
            completed = packet_words + 8 * (first + i)
            body += struct.pack("<5I", data_at + size * i, size, completed, completed + 4,
                                contexts[i])
        return place(name, body)

    packets("SoundStreamRecords", stream_at, PACKET_BYTES, STREAM_PACKETS, 0,
            [0x100 + i for i in range(STREAM_PACKETS)])
    packets("SoundHeldRecords", held_at, HELD_BYTES, HELD_PACKETS, STREAM_PACKETS,
            [0x200 + i for i in range(HELD_PACKETS)])
    # The event stream's packet contexts are the event handles, filled in by the thread.
    packets("SoundEventRecords", events_at, EVENT_BYTES, EVENT_PACKETS,
            STREAM_PACKETS + HELD_PACKETS, [0] * EVENT_PACKETS)
    place("SoundFxGains", struct.pack("<2I", *FX_GAINS))
    place("SoundFxName", FX_NAME.encode() + b"\0")

    for name, text in [
            ("TextSoundStarts", "sample: sound thread starts\n"),
            ("TextSoundLooped", "sample: looping PCM buffer played %u ms at %u Hz\n"),
            ("TextSoundEnded", "sample: %s buffer played to its end after %u polls\n"),
            ("TextSoundStreamDone", "sample: stream completions %u with status 0, %u flushed, "
                                    "%u other, after %u DoWork calls\n"),
            ("TextSoundFlushed", "sample: flush gave %u callbacks with status %08X before it "
                                 "returned\n"),
            ("TextSoundEvent", "sample: event of packet %u: wait gave %08X\n"),
            ("TextSoundKept", "sample: stream %08X kept\n"),
            ("TextSoundFx", "sample: effects image %s loaded with %u effects\n"),
            ("TextSoundDone", "sample: sound done\n"),
            ("NameAdpcm", "ADPCM"), ("NameRight", "3D right"), ("NameBehind", "3D behind"),
            ("NameFx", "effect path")]:
        place(name, text.encode() + b"\0")
    assert at <= SOUND + SOUND_SIZE
    return out


ITEMS = items()
ADDRESSES = {name: address for name, address, _ in ITEMS}


def sections():
    """The sound's sections: [(name, address, size, bytes)]; the effects image's section is
    named as the thread asks for it by name."""
    body = bytearray()
    for _, address, data in ITEMS:
        at = address - SOUND
        body[len(body):at] = bytes(at - len(body))
        body[at:at + len(data)] = data
    image = effects_image()
    return [(b".sound", SOUND, SOUND_SIZE, bytes(body)),
            (FX_NAME.encode(), FX_IMAGE, len(image), image)]


def layout():
    """Addresses and numbers for the layout header: [(name, value, is_address)]."""
    out = [("SoundStart", SOUND_START, True), ("SoundThread", SOUND_THREAD, True),
           ("SoundStreamCallback", STREAM_CALLBACK, True)]
    out += [(name, address, True) for name, address, _ in ITEMS]
    for name in ("PCM_FRAMES", "ADPCM_FRAMES", "STREAM_PACKETS", "PACKET_BYTES", "HELD_PACKETS",
                 "HELD_BYTES", "EVENT_PACKETS", "EVENT_BYTES", "RIGHT_FRAMES", "BEHIND_FRAMES",
                 "FX_FRAMES", "FX_GAINS_OFFSET", "LOOP_MS", "PUMP_MS", "PCM_RATE", "FLAG_3D",
                 "PLAY_LOOPING", "STATUS_FLUSHED", "WAIT_MS"):
        out.append(("Sound" + name.title().replace("_", ""), globals()[name], False))
    return out
