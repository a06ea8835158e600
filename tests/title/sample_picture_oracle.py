"""The sample title's default picture as numpy computes it from what the sample asks for, and
the window grab it is compared with; shared by the tests that look at the sample's picture.

The picture is a grid of 4 x 3 cells of 160 x 160 pixels, one scene each (title/sample_picture.cpp):
flat triangles by the pixel-centre rule (each triangle is chosen so that no edge passes through a
pixel centre, which the oracle checks, so no tie rule is involved), point-sampled textures texel
by texel, the blend by the blending equation within a small tolerance."""

import os
import subprocess
import time

import numpy as np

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


def grab_window(window):
    """The window's pixels as int32 RGB, grabbed with ffmpeg's x11grab from the screen (the window
    must be on top); fails unless it is 640 x 480."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                              capture_output=True, text=True, check=True).stdout
    place = dict(line.split("=") for line in geometry.split())
    size = (int(place["WIDTH"]), int(place["HEIGHT"]))
    if size != (WIDTH, HEIGHT):
        raise AssertionError("the window is %dx%d, not %dx%d" % (size + (WIDTH, HEIGHT)))
    raw = subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
         "%dx%d" % (WIDTH, HEIGHT), "-i", "%s+%s,%s" % (os.environ["DISPLAY"], place["X"],
                                                        place["Y"]),
         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, check=True).stdout
    if len(raw) != WIDTH * HEIGHT * 3:
        raise AssertionError("x11grab gave %d bytes" % len(raw))
    return np.frombuffer(raw, np.uint8).reshape(HEIGHT, WIDTH, 3).astype(np.int32)


def shown_in_window(window, wait):
    """Presses Escape in the window and grabs it until every cell but the overlay's top-left
    corner matches (the pause scene leaves the overlay open, Escape closes it) or wait seconds
    have passed. Gives the last grab and its faults."""
    expected, blended = expected_picture()
    others = [cell for cell in CELLS if cell != (0, 0)]
    deadline = time.monotonic() + wait
    while True:
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], check=True)
        time.sleep(0.5)
        shown = grab_window(window)
        faults = cell_faults(shown, expected, blended, others)
        if not faults or time.monotonic() > deadline:
            return shown, faults
