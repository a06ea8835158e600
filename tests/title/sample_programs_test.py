#!/usr/bin/env python3
"""The sample's programs show inside the game program, on an X server of its own, with Mesa's
lavapipe and the Vulkan validation layer: the sample draws three quads with a chip vertex
program (two by handle, one from the chip's program store) and a pixel shader of its 240-byte
definition. The window's pixels, grabbed with ImageMagick, must be those the reference
interpreters of the chip's vertex programs and register combiners (tests/core/gpu) give for the
same words on the drawn vertices: each vertex run through its program, the values handed on
interpolated to the pixel's centre, the combiners run on them. The clear colour is left
around the quads, and the validation layer said nothing."""

import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "runtime"))
sys.path.insert(0, os.path.join(ROOT, "tests", "core", "gpu"))
sys.path.insert(0, os.path.join(ROOT, "title", "tools"))
import gpu_combiner_test as rc  # noqa: E402
import gpu_vertex_program_test as vp  # noqa: E402
import sample_program as S  # noqa: E402
from game_program import WAIT, Run, display_test_arguments, game_folder  # noqa: E402

ARGS = None
SETTINGS = 'display_mode = "windowed"\nwidth = %d\nheight = %d\n' % (S.PROGRAMS_WIDTH,
                                                                      S.PROGRAMS_HEIGHT)
DRAWN = "DbgPrint: programs: %d frames drawn" % S.PROGRAMS_REPORT_FRAMES
# A pixel's colour is within this of the interpreters' (in 8-bit steps): the pixel is written
# as 8 bits, rounded from values the interpreters keep unrounded.
TOLERANCE = 1.0
EDGE_MARGIN = 1.5  # pixels whose centre lies nearer a triangle's edge are not compared


def constants():
    """The vertex constants as the draws see them: the viewport's scale and offset (set with
    the viewport, a 0-1 depth range), the show's own and the one its declaration loads."""
    c = [[0.0] * 4 for _ in range(192)]
    half_w, half_h = S.PROGRAMS_WIDTH / 2, S.PROGRAMS_HEIGHT / 2
    depth_max = 16777215.0  # the show's 24-bit depth buffer
    c[58] = [half_w, -half_h, depth_max, 0.0]
    c[59] = [half_w, half_h, 0.0, 0.0]
    for k, value in enumerate(S.PROGRAMS_CONSTANT_VALUES):
        c[S.PROGRAMS_FIRST_CONSTANT + k] = list(value)
    c[S.PROGRAMS_DECLARED_CONSTANT] = list(S.PROGRAMS_DECLARED)
    return c


def argb(value):
    byte = lambda x: int(round(min(max(x, 0.0), 1.0) * 255))
    return byte(value[3]) << 24 | byte(value[0]) << 16 | byte(value[1]) << 8 | byte(value[2])


def combiner_setup():
    """The definition's words as the combiner registers, and the factor colours with the
    pixel constant placed by the definition's constant mappings."""
    d = S.PROGRAMS_DEFINITION_WORDS
    setup = rc.Setup()
    setup.alpha_in, setup.alpha_out = d[0:8], d[26:34]
    setup.colour_in, setup.colour_out = d[34:42], d[45:53]
    setup.final0, setup.final1 = d[8], d[9]
    setup.clip, setup.control, setup.stages, setup.dot, setup.other = d[42], d[53], d[54], d[55], d[56]
    factors = [0] * 18
    for stage in range(8):
        factors[2 * stage], factors[2 * stage + 1] = d[10 + stage], d[18 + stage]
    factors[16], factors[17] = d[43], d[44]
    constant = argb(S.PROGRAMS_PIXEL_CONSTANT_VALUE)
    for stage in range(8):
        for k, mapping in enumerate((d[57], d[58])):
            if mapping >> (4 * stage) & 15 == S.PROGRAMS_PIXEL_CONSTANT_INDEX:
                factors[2 * stage + k] = constant
    for k in range(2):
        if d[59] >> (4 * k) & 15 == S.PROGRAMS_PIXEL_CONSTANT_INDEX:
            factors[16 + k] = constant
    return setup, factors


def drawn_vertices():
    """Each drawn vertex: (screen x, screen y, w, the values its program hands on)."""
    programs = [S.PROGRAMS_PROGRAM_A_WORDS] * (S.PROGRAMS_QUADS - 1) + [S.PROGRAMS_PROGRAM_B_WORDS]
    c = constants()
    out = []
    for quad, words in enumerate(programs):
        for values in S.PROGRAMS_VERTEX_VALUES[6 * quad:6 * quad + 6]:
            inputs = [[0.0, 0.0, 0.0, 1.0] for _ in range(16)]
            inputs[0] = list(values[0:3]) + [1.0]
            inputs[3] = list(values[3:7])
            inputs[9] = list(values[7:11])
            position = []
            handed_on = vp.run(words[1:], inputs, c, position)
            out.append((position[0], position[1], position[3], handed_on))
    return out


def expected_pixels():
    """{(x, y): (r, g, b)} for pixels well inside the drawn triangles, each 0-255 unrounded."""
    setup, factors = combiner_setup()
    vertices = drawn_vertices()
    pixels = {}
    for t in range(0, len(vertices), 3):
        tri = vertices[t:t + 3]
        (x0, y0, _, _), (x1, y1, _, _), (x2, y2, _, _) = tri
        area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
        edges = [((x1, y1), (x2, y2)), ((x2, y2), (x0, y0)), ((x0, y0), (x1, y1))]
        lengths = [((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2) ** 0.5 for a, b in edges]
        for py in range(int(min(y0, y1, y2)), int(max(y0, y1, y2)) + 1, 7):
            for px in range(int(min(x0, x1, x2)), int(max(x0, x1, x2)) + 1, 7):
                cx, cy = px + 0.5, py + 0.5
                # Barycentric weights: each the signed area opposite its vertex.
                lam = [((b[0] - cx) * (c_[1] - cy) - (c_[0] - cx) * (b[1] - cy)) / area
                       for b, c_ in (edges[0], edges[1], edges[2])]
                if min(l * abs(area) / length for l, length in zip(lam, lengths)) < EDGE_MARGIN:
                    continue
                # Perspective-correct: the weights over each vertex's w.
                over_w = [l / v[2] for l, v in zip(lam, tri)]
                total = sum(over_w)
                values = [sum(k * v[3][n] for k, v in zip(over_w, tri)) / total
                          for n in range(34)]
                d0, d1, b0, b1 = values[0:4], values[4:8], values[8:12], values[12:16]
                tex = [values[16 + 4 * k:20 + 4 * k] for k in range(4)]
                fog = [values[32], 0.0, 0.0, 0.0]
                colour = rc.run(setup, factors, 0, [d0, d1] + tex + [fog, b0, b1])
                pixels[(px, py)] = tuple(255.0 * x for x in colour[:3])
    return pixels


def background_pixels():
    """Pixels outside every quad, with room around them."""
    inside = []
    for quad in range(S.PROGRAMS_QUADS):
        corners = S.PROGRAMS_VERTEX_VALUES[6 * quad:6 * quad + 6]
        inside.append((min(v[0] for v in corners), max(v[0] for v in corners),
                       min(v[1] for v in corners), max(v[1] for v in corners)))
    out = []
    for py in range(3, S.PROGRAMS_HEIGHT, 29):
        for px in range(3, S.PROGRAMS_WIDTH, 31):
            # The matrix keeps -1..1 on the screen: back to the vertices' space.
            x = (px + 0.5) / (S.PROGRAMS_WIDTH / 2) - 1
            y = 1 - (py + 0.5) / (S.PROGRAMS_HEIGHT / 2)
            if all(not (l - 0.02 <= x <= r + 0.02 and b - 0.02 <= y <= t + 0.02)
                   for l, r, b, t in inside):
                out.append((px, py))
    return out


def grab(window):
    """The window's pixels as rows of (r, g, b)."""
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    width = S.PROGRAMS_WIDTH
    return [[tuple(raw[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(len(raw) // (3 * width))]


def mismatches(picture, expected, background):
    clear = ((S.PROGRAMS_CLEAR_COLOUR >> 16) & 255, (S.PROGRAMS_CLEAR_COLOUR >> 8) & 255,
             S.PROGRAMS_CLEAR_COLOUR & 255)
    if len(picture) != S.PROGRAMS_HEIGHT:
        return ["the grab has %d rows" % len(picture)]
    bad = []
    for (x, y), want in sorted(expected.items()):
        got = picture[y][x]
        if any(abs(g - w) > TOLERANCE for g, w in zip(got, want)):
            bad.append("(%d, %d): got %s, want %s" % (x, y, got,
                                                      tuple(round(w, 2) for w in want)))
    for x, y in background:
        if picture[y][x] != clear:
            bad.append("(%d, %d): got %s, want the clear colour %s" % (x, y, picture[y][x], clear))
    return bad


class ProgramsShow(unittest.TestCase):
    def setUp(self):
        self.folder = game_folder(self, "programs-show-", ARGS, SETTINGS)

    def test_window_shows_what_the_interpreters_compute(self):
        expected = expected_pixels()
        background = background_pixels()
        # Every quad is compared at many pixels, and the background around them.
        self.assertGreater(len(expected), 300)
        self.assertGreater(len(background), 50)
        run = Run(self.folder, shim=ARGS.shim,
                  env={"VARROW_SAMPLE_PROGRAMS": "1", "XBE_VULKAN_DEBUG": "1", "XBE_TRACE_UI": "1"})
        self.addCleanup(run.stop)
        run.wait_for(DRAWN)
        run.wait_for("DbgPrint: sample: main thread ends")
        log = run.log()
        self.assertIn("DbgPrint: programs: shaders ", log)
        self.assertRegex(log, r"programs: shaders [0-9A-F]+ [0-9A-F]+ and [0-9A-F]+, results 0 0 0 0\n")
        self.assertIn("d3d: vertex shader ", log)
        window = run.window("^Bracken Port")
        # The sample's pause scene opens the overlay over the picture: Escape closes it.
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], check=True)
        run.wait_for("[4] ui: message 100 wparam 1B lparam 0\n")
        # The picture is compared until it agrees (the overlay may take a frame to go).
        deadline = time.monotonic() + WAIT
        while True:
            bad = mismatches(grab(window), expected, background)
            if not bad or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(bad[:20], [], "%d of %d pixels differ" % (len(bad), len(expected) + len(background)))
        log = run.log()
        self.assertIn("vulkan: validation on", log)
        # The validation layer's messages are logged as warnings and errors.
        self.assertEqual(re.findall(r"(?m)^\S+ \[[23]\] vulkan: .*$", log), [])


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--shim", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
