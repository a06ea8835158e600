#!/usr/bin/env python3
"""Frame interpolation in the game program, over the sample title's moving quads
(VARROW_SAMPLE_MOVING), on an X server of its own, with lavapipe and the validation layers.

The game runs at 30 frames a second with 2 and then 4 pictures per frame (settings.toml:
console_timing with frame_rate 60, then 120). The pictures the renderer showed are kept
(XBE_INTERP_RECORD) and saved by F4; each saved picture is read back from its BMP and the quads
are found on it by their colour. For every frame whose pictures and the previous frame's own are
saved: the moving quads moved by their known speeds between the two frames' own pictures, and
in-between picture k of n shows them k/n of the way (within one pixel); the untagged copies,
drawn right after the moving ones with the same state, are in every in-between picture exactly
as in the new frame's own, pixel for pixel (the interpolation's changes to the replayed state
are undone after each draw and pass); and each in-between picture's note says what it blended,
with no replayed draw reading other vertices than its recording."""

import glob
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import (WAIT, Run, display_test_arguments, game_folder,  # noqa: E402
                          write_settings)

ARGS = None
LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
PLAYS = "DbgPrint: moving: quads move by 12 and 6 pixels a frame"
MAIN_ENDS = "sample: main thread ends"
SAVED = re.compile(r"interp: (\d+) pictures saved to (.+)")
ESCAPE_SEEN = re.compile(r"\[4\] ui: message 100 wparam 1B lparam 0\n")
FRAMES_KEPT = 6  # frames of pictures the ring keeps

# The show's layout (title/tools/sample_program.py): speeds in pixels a frame, rows of the
# quads' top edges, their side, the still copy's left edge.
SCREEN_SPEED, OBJECT_SPEED = 12, 6
SIDE = 48
SCREEN_ROW, STILL_ROW, OBJECT_ROW, COPY_ROW = 60, 140, 220, 320
STILL_X = 300
BACKGROUND = (0x10, 0x20, 0x40)
BLENDED_NOTE = "2 matched: 1 blended, 1 moved, 0 hidden, 2 drawn as new"


def read_bmp(path):
    """(width, height, rows of (r, g, b) from the top) of an uncompressed 24- or 32-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM", path
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    assert bits in (24, 32), (path, bits)
    size = bits // 8
    stride = (width * size + 3) & ~3
    rows = []
    for y in range(abs(height)):
        stored = abs(height) - 1 - y if height > 0 else y
        at = offset + stored * stride
        row = data[at:at + width * size]
        rows.append([(row[x * size + 2], row[x * size + 1], row[x * size]) for x in range(width)])
    return width, abs(height), rows


def quad_span(rows, top):
    """The first and last column of the quad whose top edge is at row top, from the middle row
    of the quad: where the picture is bright (the texture is white and yellow on a dark blue
    background)."""
    row = rows[top + SIDE // 2]
    columns = [x for x, pixel in enumerate(row) if pixel[0] > 128]
    return (columns[0], columns[-1]) if columns else None


def band(rows, top):
    return rows[top:top + SIDE]


def pixels_differing(a, b):
    return sum(x != y for row_a, row_b in zip(a, b) for x, y in zip(row_a, row_b))


class Picture:
    def __init__(self, path, note):
        self.path = path
        match = re.match(r"frame (\d+), picture (\d+) of (\d+): (.*)", note)
        assert match, note
        self.frame, self.k, self.n = (int(v) for v in match.groups()[:3])
        self.note = match.group(4)
        self.width, self.height, self.rows = read_bmp(path)

    def left(self, top):
        span = quad_span(self.rows, top)
        assert span is not None, "no quad at row %d in %s (%s)" % (top, self.path, self.note)
        assert span[1] - span[0] + 1 == SIDE, "quad at row %d is %d wide in %s" % (
            top, span[1] - span[0] + 1, self.path)
        return span[0]


class Moving(unittest.TestCase):
    def setUp(self):
        self.folder = game_folder(self, "interp-moving-", ARGS)

    def start(self, frame_rate, n):
        write_settings(self.folder, 'display_mode = "windowed"\nconsole_timing = true\n'
                       'frame_rate = %d\n' % frame_rate)
        run = Run(self.folder, shim=ARGS.shim, env={
            "VARROW_SAMPLE_MOVING": "1", "XBE_INTERP_RECORD": str(FRAMES_KEPT * n),
            "XBE_INTERP_TRACE": "1", "XBE_TRACE_UI": "1", "XBE_VULKAN_DEBUG": "1",
            "VK_ICD_FILENAMES": LAVAPIPE})
        self.addCleanup(run.stop)
        run.wait_for(PLAYS)
        run.wait_for(MAIN_ENDS)
        return run

    def wait_frames(self, run, count):
        """Until the trace has named frame count: the ring is full of generated pictures by then."""
        deadline = time.monotonic() + 4 * WAIT
        while time.monotonic() < deadline:
            frames = [int(v) for v in re.findall(r"interp: frame (\d+):", run.log())]
            if frames and max(frames) >= count:
                return
            time.sleep(0.2)
        raise AssertionError("the trace never reached frame %d:\n%s" % (count, run.log()))

    def press(self, run, window, key, until):
        """Presses key (the window activated first) until the log matches until; the match."""
        for _ in range(20):
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False,
                           capture_output=True)
            subprocess.run(["xdotool", "keydown", "--window", window, key], check=True)
            time.sleep(0.2)
            subprocess.run(["xdotool", "keyup", "--window", window, key], check=True)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                match = until.search(run.log())
                if match:
                    return match
                time.sleep(0.1)
        raise AssertionError("pressing %s never logged %r:\n%s" % (key, until.pattern, run.log()))

    def saved_pictures(self, frame_rate, n):
        run = self.start(frame_rate, n)
        window = run.window()
        self.wait_frames(run, 40)
        # The sample's pause scene leaves the runtime's overlay open: it takes the keys until
        # Escape closes it (the overlay's trace, XBE_TRACE_UI, shows the key reached it).
        self.press(run, window, "Escape", ESCAPE_SEEN)
        count, folder = self.press(run, window, "F4", SAVED).groups()
        log = run.log()
        self.assertIn("vulkan: validation on", log)
        self.assertIsNone(re.search(r"\[[23]\] vulkan: ", log), "validation or renderer messages")
        self.assertNotIn("reads other vertices when drawn again", log)
        self.assertEqual(int(count), FRAMES_KEPT * n, "the ring keeps XBE_INTERP_RECORD pictures")
        with open(os.path.join(folder, "notes.txt"), encoding="utf-8") as f:
            notes = [line.rstrip("\n").split(": ", 1) for line in f]
        self.assertEqual(len(notes), int(count))
        self.assertEqual(sorted(glob.glob(os.path.join(folder, "*.bmp"))),
                         [os.path.join(folder, name) for name, _ in notes])
        return [Picture(os.path.join(folder, name), note) for name, note in notes]

    def check(self, frame_rate, n):
        pictures = self.saved_pictures(frame_rate, n)
        frames = {}
        for p in pictures:
            self.assertEqual((p.width, p.height), (640, 480), p.path)
            frames.setdefault(p.frame, {})[p.k] = p
        checked = 0
        for frame, kept in sorted(frames.items()):
            before = frames.get(frame - 1, {})
            if sorted(kept) != list(range(1, n + 1)) or n not in before:
                continue  # the ring starts or ends within this frame or the one before
            old, new = before[n], kept[n]
            for p in kept.values():
                self.assertEqual(p.n, n, p.path)
            self.assertEqual(new.note, "the frame's own", new.path)
            moves = {}
            for top, speed in ((SCREEN_ROW, SCREEN_SPEED), (OBJECT_ROW, OBJECT_SPEED)):
                moves[top] = (old.left(top), new.left(top))
                self.assertEqual(abs(moves[top][1] - moves[top][0]), speed,
                                 "frame %d, row %d: %s" % (frame, top, moves[top]))
            for k in range(1, n):
                p = kept[k]
                what = "frame %d, picture %d of %d (%s)" % (frame, k, n, p.path)
                self.assertEqual(p.note, BLENDED_NOTE, what)
                for top, (start, end) in moves.items():
                    expected = start + (end - start) * k / n
                    self.assertLessEqual(abs(p.left(top) - expected), 1.0,
                                         "%s, row %d: at %d, not %.2f" % (what, top, p.left(top),
                                                                         expected))
                self.assertEqual(p.left(STILL_ROW), STILL_X, what)
                # The copies come right after the moving quads with nothing changed between:
                # drawn with the state put back, they are the new frame's to the pixel.
                for top, name in ((STILL_ROW, "still"), (COPY_ROW, "untagged")):
                    differing = pixels_differing(band(p.rows, top), band(new.rows, top))
                    self.assertEqual(differing, 0, "%s: %d pixels of the %s copy differ from the "
                                     "frame's own" % (what, differing, name))
                self.assertEqual(p.rows[0][0], BACKGROUND, what)
            checked += 1
        self.assertGreaterEqual(checked, 3, "frames with all their pictures saved")

    def test_two_pictures_a_frame(self):
        self.check(60, 2)

    def test_four_pictures_a_frame(self):
        self.check(120, 4)


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--shim", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
