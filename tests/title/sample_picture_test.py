#!/usr/bin/env python3
"""The sample title's default picture, drawn by the game program through the Direct3D layer,
the threaded backend and the Vulkan renderer on lavapipe, with the validation layer on.

The picture is a grid of 4 x 3 cells of 160 x 160 pixels, one scene each (title/sample_picture.cpp).
Every cell is compared with a picture computed here with numpy from what the sample asks for:
flat triangles by the pixel-centre rule (each triangle is chosen so that no edge passes through a
pixel centre, which the oracle checks, so no tie rule is involved), point-sampled textures texel
by texel, the blend by the blending equation within a small tolerance. The window is grabbed
with ffmpeg's x11grab; the first frame also comes back through the game's PersistDisplay, which
reads the front buffer into guest memory and writes it to display.bin. The overlay's frame-rate
text is drawn over the window's top-left cell and not into the persisted frame."""

import glob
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))
from game_program import WAIT, Run, display_test_arguments, portable_game  # noqa: E402

ARGS = None
DRAWN = "DbgPrint: sample: scene drawn"
MAIN_ENDS = "sample: main thread ends"
WIDTH, HEIGHT, CELL = 640, 480, 160
SETTINGS = ('display_mode = "windowed"\nwidth = 640\nheight = 480\naspect = "4:3"\n'
            'vignette = false\nfps_overlay = true\n')


def rgb(word):
    return np.array([(word >> 16) & 255, (word >> 8) & 255, word & 255], np.int32)


def covered(points, width, height):
    """Pixels whose centres lie strictly inside the triangle (either winding), in twice the
    pixel units so that centres are odd integers; fails when an edge meets a centre."""
    ys, xs = np.mgrid[0:height, 0:width]
    cx, cy = 2 * xs + 1, 2 * ys + 1
    p = [(2 * x, 2 * y) for x, y in points]
    edges = []
    for (ax, ay), (bx, by) in zip(p, p[1:] + p[:1]):
        e = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
        assert not (e == 0).any(), "an edge of %s passes through a pixel centre" % (points,)
        edges.append(e)
    inside_cw = (edges[0] > 0) & (edges[1] > 0) & (edges[2] > 0)
    inside_ccw = (edges[0] < 0) & (edges[1] < 0) & (edges[2] < 0)
    return inside_cw | inside_ccw


def put(picture, mask, colour, x0=0, y0=0):
    h, w = mask.shape
    region = picture[y0:y0 + h, x0:x0 + w]
    region[mask] = rgb(colour)


def square(picture, x0, y0, x1, y1, colour):
    picture[y0:y1, x0:x1] = rgb(colour)


TRIANGLE = [(16, 16), (145, 24), (40, 144)]
BACKGROUND = 0xFF203040


def texel(x, y):
    return 0xFF000000 | (32 * x + 16) << 16 | (32 * y + 16) << 8 | (0xE0 if (x + y) & 1 else 0x20)


def expected_picture():
    """The whole 640 x 480 picture the sample asks for, as int32 RGB, and a mask of the pixels
    that blending makes (compared within a tolerance)."""
    pic = np.zeros((HEIGHT, WIDTH, 3), np.int32)
    pic[:, :] = rgb(BACKGROUND)
    blended = np.zeros((HEIGHT, WIDTH), bool)
    # Row 0: the same triangle drawn from memory, as an inline array and in immediate mode.
    for column, colour in ((1, 0xFFE02020), (2, 0xFF20E020), (3, 0xFF2040F0)):
        put(pic, covered(TRIANGLE, CELL, CELL), colour, column * CELL, 0)
    # (0, 1): the 8 x 8 texture, each texel a 16 x 16 block.
    for y in range(8):
        for x in range(8):
            square(pic, 16 + 16 * x, CELL + 16 + 16 * y, 32 + 16 * x, CELL + 32 + 16 * y, texel(x, y))
    # (1, 1): the 64 x 64 target, cleared and drawn into, shown at twice its size.
    target = np.zeros((64, 64, 3), np.int32)
    target[:, :] = rgb(0xFF808000)
    put(target, covered([(8, 8), (57, 12), (20, 56)], 64, 64), 0xFFE020E0)
    pic[CELL + 16:CELL + 144, CELL + 16:CELL + 144] = target.repeat(2, 0).repeat(2, 1)
    # (2, 1): a half-transparent square blended over an opaque one and the background.
    x, y = 2 * CELL, CELL
    square(pic, x + 16, y + 16, x + 112, y + 144, 0xFF4080C0)
    alpha = 0x80
    over = pic[y + 48:y + 112, x + 64:x + 152]
    pic[y + 48:y + 112, x + 64:x + 152] = (rgb(0xFFFFFF00) * alpha + over * (255 - alpha) + 127) // 255
    blended[y + 48:y + 112, x + 64:x + 152] = True
    # (3, 1): the clockwise triangle stays, the counter-clockwise one is culled.
    x = 3 * CELL
    put(pic, covered([(8, 16), (73, 24), (20, 144)], CELL, CELL), 0xFFF0A020, x, CELL)
    # (0, 2): a square over the whole cell, cut by the scissor rectangle.
    square(pic, 40, 2 * CELL + 40, 120, 2 * CELL + 100, 0xFFC0C0C0)
    # (1, 2): the triangle placed by a viewport at (170, 330), 140 x 140.
    put(pic, covered([(4, 4), (133, 12), (28, 132)], 140, 140), 0xFF80F080, CELL + 10, 2 * CELL + 10)
    # (2, 2): the indexed square; (3, 2): the cleared rectangle.
    square(pic, 2 * CELL + 24, 2 * CELL + 24, 2 * CELL + 136, 2 * CELL + 136, 0xFFA0A0F0)
    square(pic, 3 * CELL + 20, 2 * CELL + 20, 3 * CELL + 140, 2 * CELL + 140, 0xFF00C0C0)
    return pic, blended


CELLS = {
    (0, 0): "clear", (1, 0): "triangle from memory", (2, 0): "inline array",
    (3, 0): "immediate mode", (0, 1): "swizzled texture", (1, 1): "render to texture",
    (2, 1): "blending", (3, 1): "culling", (0, 2): "scissor", (1, 2): "viewport",
    (2, 2): "indexed vertex buffer", (3, 2): "rectangle clear",
}


def cell_faults(actual, expected, blended, cells):
    """The cells that differ: exact outside blended pixels, 2 steps inside them."""
    faults = []
    for (column, row) in cells:
        ys = slice(row * CELL, (row + 1) * CELL)
        xs = slice(column * CELL, (column + 1) * CELL)
        diff = np.abs(actual[ys, xs] - expected[ys, xs]).max(axis=2)
        limit = np.where(blended[ys, xs], 2, 0)
        wrong = diff > limit
        if wrong.any():
            yy, xx = np.argwhere(wrong)[0]
            faults.append("%s: %d pixels differ, first at (%d, %d): %s, expected %s" % (
                CELLS[(column, row)], wrong.sum(), column * CELL + xx, row * CELL + yy,
                actual[row * CELL + yy, column * CELL + xx].tolist(),
                expected[row * CELL + yy, column * CELL + xx].tolist()))
    return faults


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
        self.folder = tempfile.mkdtemp(prefix="sample-picture-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        portable_game(self.folder, ARGS.game, ARGS.assets)
        with open(os.path.join(self.folder, "settings.toml"), "w") as f:
            f.write(SETTINGS)

    def window(self, run):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--pid", str(run.process.pid), "--name",
                                    "^Bracken Port$"], capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        raise AssertionError("no game window:\n" + run.log())

    def grab(self, window):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, check=True).stdout
        place = dict(line.split("=") for line in geometry.split())
        self.assertEqual((int(place["WIDTH"]), int(place["HEIGHT"])), (WIDTH, HEIGHT))
        raw = subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
             "%dx%d" % (WIDTH, HEIGHT), "-i", "%s+%s,%s" % (os.environ["DISPLAY"], place["X"],
                                                            place["Y"]),
             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            capture_output=True, check=True).stdout
        self.assertEqual(len(raw), WIDTH * HEIGHT * 3)
        return np.frombuffer(raw, np.uint8).reshape(HEIGHT, WIDTH, 3).astype(np.int32)

    def test_every_scene_matches_in_the_window_and_the_persisted_frame(self):
        run = Run(self.folder, env={
            "VARROW_PERSIST_PICTURE": "1",
            "XBE_VULKAN_DEBUG": "1",
            "VK_ICD_FILENAMES": "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
            "VK_LAYER_ENABLES": "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"})
        self.addCleanup(run.stop)
        run.wait_for(DRAWN)
        expected, blended = expected_picture()

        # The persisted first frame holds every scene, and no overlay.
        frame = persisted_frame(self.folder)
        self.assertEqual(cell_faults(frame, expected, blended, CELLS), [])

        # The pause scene leaves the overlay's window open: Escape closes it once the main
        # thread is done. Then every cell but the overlay's corner matches in the window.
        run.wait_for(MAIN_ENDS)
        window = self.window(run)
        others = [cell for cell in CELLS if cell != (0, 0)]
        deadline = time.monotonic() + WAIT
        while True:
            subprocess.run(["xdotool", "key", "--window", window, "Escape"], check=True)
            time.sleep(0.5)
            shown = self.grab(window)
            faults = cell_faults(shown, expected, blended, others)
            if not faults or time.monotonic() > deadline:
                break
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
