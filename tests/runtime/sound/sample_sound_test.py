#!/usr/bin/env python3
"""The sample title's sound thread end to end, on the test X server: the game program runs with
SDL's disk driver writing its output to a file and the mixer's raw dump (XBE_AUDIO_RAW) beside
it, until the thread prints "sample: sound done". Both files are read with numpy: they agree,
and each segment, found by its tone, is what independent oracles give for the samples
default.xbe holds: numpy.interp for the PCM buffer and the stream, sox's decoding of the ADPCM
bytes (rewrapped as an IMA ADPCM WAV), the 3D voice on the right only at the distance gain,
the effect path on the right only at its 2:1 mixer gain, and silence between them. The log
shows the stream's completions, the flushed packets and the signalled events; F3 lists the
stream the thread keeps; with "speakers" = "5.1" the voice behind the listener is on the back
pair only."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "title", "tools"))
sys.dont_write_bytecode = True  # the title's tools are imported from the source tree
from game_program import (Run, display_test_arguments, kill_leftovers,  # noqa: E402
                          portable_game)
import sample_sound as S  # noqa: E402

ARGS = None
DONE = "DbgPrint: sample: sound done"
RATE = 48000
HEADROOM = 10 ** (-600 / 2000)  # 0.501187: the level of a voice created without 3D or effects
GAP = 48  # zero frames that end a segment: a tone never stays at zero this long


def xbe_bytes(xbe, address, size):
    """size bytes at a guest address, read from the image file through its section headers."""
    with open(xbe, "rb") as f:
        image = f.read()
    base, = struct.unpack_from("<I", image, 0x104)
    count, headers = struct.unpack_from("<II", image, 0x11C)
    for i in range(count):
        _, va, vsize, raw, raw_size = struct.unpack_from("<5I", image, headers - base + 56 * i)
        if va <= address and address + size <= va + raw_size:
            return image[raw + address - va:raw + address - va + size]
    raise AssertionError("%08X is in no section of %s" % (address, xbe))


def sox_adpcm(data, channels, rate, folder):
    """sox's decoding of Xbox ADPCM bytes rewrapped as an IMA ADPCM WAV (blocks of 36 bytes per
    channel, 65 samples each), as floats [frames, channels]; the mixer plays the first 64 samples
    of each block."""
    align = 36 * channels
    fmt = struct.pack("<HHIIHHHH", 0x11, channels, rate, rate * align // 65, align, 4, 2, 65)
    body = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    wav = os.path.join(folder, "adpcm.wav")
    with open(wav, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)
    out = os.path.join(folder, "adpcm.f32")
    subprocess.run(["sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", out],
                   check=True)
    decoded = np.fromfile(out, dtype="<f4").reshape(-1, 65, channels)
    return decoded[:, :64, :].reshape(-1, channels).astype(np.float64)


def resampled(samples, rate, frames, looping=False):
    """numpy.interp of the samples at the output rate, for frames output frames."""
    x = np.arange(frames) * (rate / RATE)
    if looping:
        reps = int(x[-1] // len(samples)) + 2
        samples = np.tile(samples, reps)
    return np.interp(x, np.arange(len(samples)), samples)


def pcm16(frequency, rate, frames):
    return np.array(S.pcm16(S.tone(frequency, rate, frames))) / 32768.0


def pcm8(frequency, rate, frames):
    return (np.frombuffer(S.pcm8(S.tone(frequency, rate, frames)), np.uint8) - 128.0) / 128.0


def segments(mix):
    """The runs of sound of an interleaved mix [frames, channels]: (start, frames) pairs,
    split where every channel stays zero for GAP frames or more."""
    loud = np.flatnonzero(np.abs(mix).max(axis=1) > 0)
    if len(loud) == 0:
        return []
    breaks = np.flatnonzero(np.diff(loud) > GAP)
    starts = [loud[0]] + list(loud[breaks + 1])
    ends = list(loud[breaks]) + [loud[-1]]
    return [(int(s), int(e - s + 1)) for s, e in zip(starts, ends)]


def peak(signal):
    """The strongest frequency of a signal, in Hz."""
    spectrum = np.abs(np.fft.rfft(signal * np.hanning(len(signal))))
    return float(np.argmax(spectrum) * RATE / len(signal))


class SampleSound(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sample-sound-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.addCleanup(kill_leftovers)
        portable_game(self.folder, ARGS.game, ARGS.assets)
        self.raw = os.path.join(self.folder, "raw.f32")
        self.disk = os.path.join(self.folder, "disk.f32")

    def play(self, settings=""):
        with open(os.path.join(self.folder, "settings.toml"), "w") as f:
            f.write(settings)
        run = Run(self.folder, env={"SDL_AUDIO_DRIVER": "disk",
                                    "SDL_AUDIO_DISK_OUTPUT_FILE": self.disk,
                                    "XBE_AUDIO_RAW": self.raw, "XBE_TRACE_UI": "1"})
        run.wait_for(DONE)
        return run

    def mix(self, path, channels):
        """A mix file as [frames, channels]; the program is stopped while it writes, so a last
        frame may be cut short and is left out."""
        data = np.fromfile(path, dtype="<f4")
        data = data[:len(data) - len(data) % channels]
        return data.reshape(-1, channels).astype(np.float64)

    def found(self, mix, channels):
        """The segments by their tones, in order; every stretch between them is silence."""
        runs = segments(mix)
        tones = []
        for start, frames in runs:
            piece = mix[start:start + frames]
            tones.append(tuple(round(peak(piece[:, c])) if np.abs(piece[:, c]).max() > 0 else 0
                               for c in channels))
        return runs, tones

    def test_segments_and_log_in_stereo(self):
        run = self.play()
        log = run.log()
        raw = self.mix(self.raw, 2)
        self.assertIn("audiohle: the mix goes to %s, 2 channels" % self.raw, log)
        runs, tones = self.found(raw, (0, 1))
        # The PCM tone, the ADPCM pair, the stream, the event stream, the 3D voice on the right,
        # the one behind, the effect path on the right: nothing else sounds.
        self.assertEqual(tones, [(500, 500), (700, 1100), (900, 900), (1300, 1300), (0, 600),
                                 (800, 800), (0, 1000)], runs)
        for (start, frames), (next_start, _) in zip(runs, runs[1:]):
            self.assertGreaterEqual(next_start - (start + frames), 480, runs)

        def check(index, expected_left, expected_right, tolerance, what):
            start, frames = runs[index]
            got = raw[start:start + frames]
            for side, expected in ((0, expected_left), (1, expected_right)):
                error = np.abs(got[:, side] - expected[:frames]).max()
                self.assertLess(error, tolerance, "%s, channel %d" % (what, side))

        # 1. The looping PCM buffer, on both channels, past its end at least once.
        start, frames = runs[0]
        self.assertGreater(frames, S.PCM_FRAMES * RATE // S.PCM_RATE)
        pcm = HEADROOM * resampled(pcm16(S.PCM_TONE, S.PCM_RATE, S.PCM_FRAMES), S.PCM_RATE,
                                   frames, looping=True)
        check(0, pcm, pcm, 1e-5, "looping PCM")

        # 2. The ADPCM buffer: sox's decoding of the bytes in default.xbe, each tone on its side.
        adpcm_bytes = S.ADPCM_FRAMES // 64 * 72
        decoded = sox_adpcm(xbe_bytes(os.path.join(ARGS.assets, "default.xbe"),
                                      S.ADDRESSES["SoundAdpcmSamples"], adpcm_bytes),
                            2, S.ADPCM_RATE, self.folder)
        self.assertEqual(runs[1][1], S.ADPCM_FRAMES)
        check(1, HEADROOM * decoded[:, 0], HEADROOM * decoded[:, 1], 1e-6, "ADPCM")

        # 3. The stream: its 16 packets joined, no gap at a boundary; then the event stream.
        joined = pcm8(S.STREAM_TONE, S.STREAM_RATE, S.STREAM_PACKETS * S.PACKET_BYTES)
        frames = int(np.ceil(len(joined) * RATE / S.STREAM_RATE))
        self.assertLessEqual(abs(runs[2][1] - frames), 1, runs[2])
        stream = HEADROOM * resampled(joined, S.STREAM_RATE, runs[2][1])
        check(2, stream, stream, 1e-5, "stream")
        events = pcm8(S.EVENT_TONE, S.STREAM_RATE, S.EVENT_PACKETS * S.EVENT_BYTES)
        frames = int(np.ceil(len(events) * RATE / S.STREAM_RATE))
        self.assertLessEqual(abs(runs[3][1] - frames), 1, runs[3])
        events = HEADROOM * resampled(events, S.STREAM_RATE, runs[3][1])
        check(3, events, events, 1e-5, "event stream")

        # 4. The 3D voice 5 units to the right, minimum distance 1: the right only, at 0.2.
        right = 0.2 * resampled(pcm16(S.RIGHT_TONE, S.RIGHT_RATE, S.RIGHT_FRAMES), S.RIGHT_RATE,
                                runs[4][1])
        check(4, np.zeros(runs[4][1]), right, 1e-5, "3D right")

        # 5. The effect path: bin 10 through the 2:1 mixer's first gain into bin 1, the right.
        gain = S.FX_GAINS[0] * 2.0 ** -23
        fx = HEADROOM * gain * resampled(pcm16(S.FX_TONE, S.FX_RATE, S.FX_FRAMES), S.FX_RATE,
                                         runs[6][1])
        check(6, np.zeros(runs[6][1]), fx, 1e-5, "effect path")

        # What the thread printed of its streams.
        lines = [l.split("DbgPrint: ", 1)[1] for l in log.splitlines() if "DbgPrint: sample: " in l]
        for line in ["sample: stream completions 16 with status 0, 0 flushed, 0 other, after ",
                     "sample: flush gave 3 callbacks with status 80004004 before it returned",
                     "sample: event of packet 0: wait gave 00000000",
                     "sample: event of packet 1: wait gave 00000000",
                     "sample: effects image FXMIX loaded with 1 effects",
                     "sample: sound done"]:
            self.assertTrue(any(l.startswith(line) for l in lines), (line, lines))

    def test_disk_output_agrees_with_the_raw_dump(self):
        run = self.play()
        run.stop()
        disk = self.mix(self.disk, 2)
        raw = self.mix(self.raw, 2)
        runs = segments(raw)
        self.assertEqual(len(runs), 7, runs)
        # The disk file may open before the first block: it is aligned on the first sound.
        first = np.flatnonzero(np.abs(disk).max(axis=1) > 0)
        self.assertGreater(len(first), 0)
        offset = int(first[0]) - runs[0][0]
        self.assertGreaterEqual(offset, 0)
        common = min(len(disk) - offset, len(raw))
        self.assertGreater(common, runs[-1][0] + runs[-1][1])
        np.testing.assert_allclose(disk[offset:offset + common], raw[:common], rtol=0, atol=1e-6)

    def test_f3_dump_lists_the_kept_stream(self):
        run = self.play()
        kept = re.search(r"sample: stream ([0-9A-F]{8}) kept", run.log())
        self.assertIsNotNone(kept, run.log())
        window = None
        deadline = time.monotonic() + 60
        while window is None and time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--pid", str(run.process.pid),
                                    "--name", "Bracken Port"], capture_output=True,
                                   text=True).stdout.split()
            window = found[0] if found else None
            time.sleep(0.1)
        self.assertIsNotNone(window)
        # The sample's pause scene opens the overlay, which keeps the keyboard: Escape closes
        # it, so that F3 reaches the thread dump.
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], check=True)
        run.wait_for("[4] ui: message 100 wparam 1B lparam 0\n")
        subprocess.run(["xdotool", "key", "--window", window, "F3"], check=True)
        run.wait_for("[4] ui: message 100 wparam 72 lparam 0\n")
        # Its two packets played to the end: nothing queued, no flag set, one reference, no
        # callback.
        pattern = r"audiohle:  %s str 0/4 pk refs 1 cb 00000000 made " % kept.group(1)
        deadline = time.monotonic() + 60
        while not re.search(pattern, run.log()) and time.monotonic() < deadline:
            time.sleep(0.1)
        dump = [l for l in run.log().splitlines() if "audiohle:  " in l]
        self.assertTrue(any(re.search(pattern, l) for l in dump), dump)

    def test_five_one_puts_the_voice_behind_on_the_back_pair(self):
        run = self.play('speakers = "5.1"\n')
        self.assertIn("audiohle: the mix goes to %s, 6 channels" % self.raw, run.log())
        run.stop()
        for path in (self.raw, self.disk):
            mix = self.mix(path, 6)
            runs, tones = self.found(mix, range(6))
            behind = [r for r, t in zip(runs, tones) if S.BEHIND_TONE in t]
            self.assertEqual(len(behind), 1, (path, tones))
            start, frames = behind[0]
            piece = mix[start:start + frames]
            self.assertEqual(np.abs(piece[:, :4]).max(), 0, path)
            self.assertGreater(np.abs(piece[:, 4]).max(), 0.01, path)
            self.assertGreater(np.abs(piece[:, 5]).max(), 0.01, path)


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
