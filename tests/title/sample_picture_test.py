#!/usr/bin/env python3
"""The sample title's default picture, drawn by the game program through the Direct3D layer,
the threaded backend and the Vulkan renderer on lavapipe, with the validation layer on.

Every cell of the 4 x 3 grid of scenes is compared with the picture numpy computes from what the
sample asks for (sample_picture_oracle.py). The window is grabbed with ffmpeg's x11grab; the
first frame also comes back through the game's PersistDisplay, which reads the front buffer into
guest memory and writes it to display.bin. The overlay's frame-rate
text is drawn over the window's top-left cell and not into the persisted frame."""

import glob
import os
import re
import struct
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))
from game_program import WAIT, Run, display_test_arguments, game_folder  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sample_picture_oracle import (BACKGROUND, CELL, CELLS, HEIGHT, SETTINGS,  # noqa: E402
                                   WIDTH, cell_faults, expected_picture, rgb, shown_in_window)

ARGS = None
DRAWN = "DbgPrint: sample: scene drawn"
MAIN_ENDS = "sample: main thread ends"


def persisted_frame(folder):
    """The persisted front buffer (display.bin): header words, then B, G, R, A rows."""
    found = glob.glob(os.path.join(folder, "**", "display.bin"), recursive=True)
    assert len(found) == 1, "display.bin: %s" % found
    with open(found[0], "rb") as f:
        data = f.read()
    magic, _, _, size, count, _, name_length = struct.unpack("<7I", data[:28])
    assert magic == 0x50535044
    width, height = (size & 0xFFF) + 1, ((size >> 12) & 0xFFF) + 1
    pitch = ((size >> 24) + 1) * 64
    assert (width, height) == (WIDTH, HEIGHT) and count == pitch * height
    assert len(data) == 28 + count + name_length
    rows = np.frombuffer(data[28:28 + count], np.uint8).reshape(height, pitch)
    pixels = rows[:, :width * 4].reshape(height, width, 4)
    return pixels[:, :, [2, 1, 0]].astype(np.int32)


class Picture(unittest.TestCase):
    def setUp(self):
        self.folder = game_folder(self, "sample-picture-", ARGS, SETTINGS)

    def test_every_scene_matches_in_the_window_and_the_persisted_frame(self):
        run = Run(self.folder, env={
            "VARROW_PERSIST_PICTURE": "1",
            "XBE_FRAME_LOG": "1",
            "XBE_VULKAN_DEBUG": "1",
            "VK_ICD_FILENAMES": "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
            "VK_LAYER_ENABLES": "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"})
        self.addCleanup(run.stop)
        run.wait_for(DRAWN)
        expected, blended = expected_picture()

        # The persisted first frame holds every scene, and no overlay.
        frame = persisted_frame(self.folder)
        self.assertEqual(cell_faults(frame, expected, blended, CELLS), [])

        run.wait_for(MAIN_ENDS)
        # Each frame's log line counts the sample's draws: ten scenes, twelve draws (the
        # render-to-texture and blending scenes draw twice), one of them blended, none counted.
        frames = re.findall(r"frame (\d+): (\d+) draws, (\d+) opaque, (\d+) counted, (\d+) reports left",
                            run.log())
        self.assertGreater(len(frames), 0, "no frame log line")
        self.assertEqual({tuple(f[1:]) for f in frames}, {("12", "11", "0", "0")}, frames[:5])
        self.assertEqual([int(f[0]) for f in frames], list(range(1, len(frames) + 1)))

        # The pause scene leaves the overlay's window open: Escape closes it once the main
        # thread is done. Then every cell but the overlay's corner matches in the window.
        shown, faults = shown_in_window(run.window(), WAIT)
        self.assertEqual(faults, [])

        # The overlay's frame-rate text lies in the top-left corner; below it the clear shows.
        corner = shown[:CELL, :CELL]
        text = corner[:80, :120]
        self.assertGreater(int((np.abs(text - rgb(BACKGROUND)).max(axis=2) > 0).sum()), 200)
        self.assertGreater(int((text.min(axis=2) > 180).sum()), 20, "no light text pixels")
        self.assertTrue((corner[80:] == rgb(BACKGROUND)).all())

        log = run.log()
        self.assertIn("vulkan: validation on", log)
        self.assertEqual(re.findall(r"\[[23]\] vulkan: .*", log), [])
        self.assertEqual(log.count(DRAWN), 1)


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
