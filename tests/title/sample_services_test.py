#!/usr/bin/env python3
"""The sample's GPU services show in the game program, on an X server of its own, with Mesa's
lavapipe and the Vulkan validation layer (title/sample_services.cpp): the draws the renderer
treats specially, each checked where the game program shows it.

- Fur: a furred square drawn at shell value 0 and then 1 further right; the fur shading draws a
  shell halfway between them, whose colour comes from a numpy model of the fur row's lighting.
- A point sprite of the fixed-function stage: the point is a square across the whole 2 x 2
  texture, one texel per quarter (a point not substituted would show one texel).
- A quad of the chip drawn as patches when lavapipe reports tessellation (the frame capture
  says "patches"); skipped when it does not.
- A blended water square that takes the extra depth pass ("surface taken" in the capture): the
  opaque square drawn after it, behind it, stays hidden under it.
- The HUD square after the 3D scene: with film grain on, post-processing runs at that first 2D
  draw, the 3D scene is grainy and the HUD's pixels are exactly as drawn.
- The frame log counts the show's draws: 7 a frame, 6 of them opaque; the performance report
  sees the same 7 draws of 29 vertices.

The persisted first frame (display.bin) is compared with the picture numpy makes from the
show's numbers in sample_program.py."""

import glob
import os
import re
import subprocess
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "runtime"))
sys.path.insert(0, os.path.join(ROOT, "title", "tools"))
sys.path.insert(0, HERE)
import sample_program as S  # noqa: E402
from game_program import Run, display_test_arguments, game_folder  # noqa: E402
from sample_picture_test import persisted_frame  # noqa: E402

ARGS = None
WIDTH, HEIGHT = 640, 480
SETTINGS = ('display_mode = "windowed"\nwidth = 640\nheight = 480\naspect = "4:3"\n'
            'vignette = false\nfur_shading = true\n')
DRAWN = "DbgPrint: services: scene drawn"
FRAMES = "DbgPrint: services: %d frames drawn" % S.SERVICES_REPORT_FRAMES
LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
ENV = {"VARROW_SAMPLE_SERVICES": "1", "VARROW_PERSIST_PICTURE": "1", "XBE_FRAME_LOG": "1",
       "XBE_VULKAN_DEBUG": "1", "XBE_POST_TRACE": "1", "VK_ICD_FILENAMES": LAVAPIPE}
DRAWS, OPAQUE, VERTICES = 7, 6, 29  # the show's draws a frame, those not blended, their vertices


def rgb(word):
    return np.array([(word >> 16) & 255, (word >> 8) & 255, word & 255], np.float64)


def unit(v):
    v = np.asarray(v, np.float64)
    n = np.linalg.norm(v, axis=-1, keepdims=True)
    return np.where(n > 0, v / np.where(n > 0, n, 1), 0)


def fur_light(h, n, light_to, eye, alpha):
    """The factor the fur row's lighting multiplies a shell's colour by at shell height h > 0,
    strand direction n, direction to the light, direction to the eye (per pixel, [..., 3]),
    for an opaque flat colour (no alpha test, so no edge; alpha constant over the square, so
    no slope across it). In double precision."""
    sat = lambda x: np.clip(x, 0.0, 1.0)
    nl = float(np.dot(n, light_to))
    wrap = sat(nl * 0.5 + 0.5)
    thick = min((1.0 - h) / max(wrap, 0.4), 1.5)
    trans = np.exp(-np.array([0.14, 0.22, 0.32]) * thick) * 0.6 + 0.4
    surface = h ** 4
    th = np.sum(n * unit(light_to + eye), axis=-1)
    strand = sat(1.0 - th * th) ** 24 * wrap
    rim = (1.0 - sat(np.sum(n * eye, axis=-1))) ** 3 * np.sqrt(wrap)
    across = 1.0 - sat(alpha)
    strand_dir = np.array([0.0, 0.0, np.sqrt(sat(1.0 - across * across))])
    vol = (0.85 + 0.3 * sat(np.dot(unit(strand_dir), light_to) * 0.5 + 0.5)) * (1.0 - 0.1 * across ** 2)
    return vol * (trans * (1.0 + surface * 0.25 * sat(nl)) + (h * (0.35 * strand + 0.3 * rim))[..., None])


def fur_region(x0, x1, y0, y1, h):
    """The lit colour of the furred square's pixels from x0 to x1, y0 to y1 at shell height h."""
    colour = np.array(S.SERVICES_FUR_COLOUR[:3]) * 255
    if h <= 0:
        return np.broadcast_to(colour, (y1 - y0, x1 - x0, 3))
    # The view position the row reads back: the pixel's clip x and y (the projection rows c99
    # and c100 are the identity) at depth -1; the eye looks back along it.
    ys, xs = np.mgrid[y0:y1, x0:x1] + 0.5
    view = np.stack([xs / 320 - 1, 1 - ys / 240, -np.ones_like(xs)], axis=-1)
    eye = unit(-view)
    factor = fur_light(h, unit(S.SERVICES_FUR_NORMAL[:3]), unit(-np.array(S.SERVICES_FUR_LIGHT[:3])),
                       eye, S.SERVICES_FUR_COLOUR[3])
    return colour * factor


def expected_picture():
    """The picture as float RGB (0-255), and the tolerance of each pixel in 8-bit steps."""
    pic = np.zeros((HEIGHT, WIDTH, 3))
    pic[:, :] = rgb(S.SERVICES_BACKGROUND)
    slack = np.zeros((HEIGHT, WIDTH))
    # Fur: the square at shell value 0, the shell at 0.5 (one shell, halfway), the square at 1.
    left, top, side, step = S.SERVICES_FUR_LEFT, S.SERVICES_FUR_TOP, S.SERVICES_FUR_SIDE, S.SERVICES_FUR_STEP
    for h in (0.0, 0.5, 1.0):
        x0 = left + int(step * h)
        pic[top:top + side, x0:x0 + side] = fur_region(x0, x0 + side, top, top + side, h)
        slack[top:top + side, x0:x0 + side] = 1
    # The sprite: one texel per quarter, texel (0, 0) at the top left.
    half = S.SERVICES_SPRITE_SIZE // 2
    for k, texel in enumerate(S.SERVICES_TEXELS):
        x0 = S.SERVICES_SPRITE_X - half + (k & 1) * half
        y0 = S.SERVICES_SPRITE_Y - half + (k >> 1) * half
        pic[y0:y0 + half, x0:x0 + half] = rgb(texel)
    left, top, right, bottom = S.SERVICES_QUAD
    pic[top:bottom, left:right] = rgb(S.SERVICES_QUAD_COLOUR)
    # The water blended over the background; the square behind it only where the water is not.
    left, top, right, bottom = S.SERVICES_BEHIND
    pic[top:bottom, left:right] = rgb(S.SERVICES_BEHIND_COLOUR)
    left, top, right, bottom = S.SERVICES_WATER
    alpha = (S.SERVICES_WATER_COLOUR >> 24) / 255
    pic[top:bottom, left:right] = rgb(S.SERVICES_WATER_COLOUR) * alpha + rgb(S.SERVICES_BACKGROUND) * (1 - alpha)
    slack[top:bottom, left:right] = 2
    left, top, right, bottom = S.SERVICES_HUD
    pic[top:bottom, left:right] = rgb(S.SERVICES_HUD_COLOUR)
    return pic, slack


def faults(actual, expected, slack, region):
    """Where actual differs from expected inside region (left, top, right, bottom) by more than
    the slack, as a short text; empty when it does not."""
    left, top, right, bottom = region
    diff = np.abs(actual[top:bottom, left:right] - np.round(expected[top:bottom, left:right])).max(axis=2)
    wrong = diff > slack[top:bottom, left:right]
    if not wrong.any():
        return ""
    y, x = np.argwhere(wrong)[0]
    return "%d pixels differ, first at (%d, %d): %s, expected %s" % (
        wrong.sum(), left + x, top + y, actual[top + y, left + x].tolist(),
        np.round(expected[top + y, left + x]).tolist())


def capture(folder):
    """The captured frame's draw lines (frame.txt), keyed by their number."""
    found = glob.glob(os.path.join(folder, "**", "frame.txt"), recursive=True)
    assert len(found) >= 1, "no captured frame"
    with open(sorted(found)[0], errors="replace") as f:
        text = f.read()
    return [line for line in text.splitlines() if re.match(r"\d{4} draw ", line)]


def tessellation_reported():
    """Whether lavapipe reports the tessellation stages (vulkaninfo, without a display so that it
    asks for no window surfaces), or why that cannot be told."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["VK_ICD_FILENAMES"] = LAVAPIPE
    try:
        done = subprocess.run(["vulkaninfo"], capture_output=True, text=True, timeout=300, env=env)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "vulkaninfo did not run: %s" % e
    found = re.search(r"^\s*tessellationShader\s*=\s*(\w+)", done.stdout, re.M)
    if found is None:
        return "vulkaninfo said nothing of tessellation (%d): %s" % (done.returncode, done.stderr[-300:])
    return found.group(1) == "true"


def frame_counts(log):
    return re.findall(r"frame (\d+): (\d+) draws, (\d+) opaque, (\d+) counted, (\d+) reports left", log)


class Services(unittest.TestCase):
    """One run with the effects off, its frame captured half a second in."""

    @classmethod
    def setUpClass(cls):
        class Owner:  # the folder goes when the class is done
            addCleanup = cls.addClassCleanup
        cls.folder = game_folder(Owner, "sample-services-", ARGS, SETTINGS)
        run = Run(cls.folder, env=dict(ENV, XBE_CAPTURE_AFTER="0.5", XBE_PERF="1"))
        try:
            run.wait_for(DRAWN)
            run.wait_for(FRAMES)
            run.wait_for("vulkan: frame captured")
            run.wait_for(" frames; a frame: present")
        finally:
            run.stop()
        cls.log = run.log()
        cls.frame = persisted_frame(cls.folder).astype(np.float64)
        cls.draws = capture(cls.folder)

    def test_validation_said_nothing(self):
        self.assertIn("vulkan: validation on", self.log)
        self.assertEqual(re.findall(r"\[[23]\] vulkan: .*", self.log), [])

    def test_every_region_matches_numpy(self):
        expected, slack = expected_picture()
        regions = {
            "fur at shell value 0": (40, 40, 80, 100),
            "the fur shell between the two draws": (80, 40, 120, 100),
            "fur at shell value 1": (120, 40, 180, 100),
            "the point sprite": (208, 48, 272, 112),
            "the quad": S.SERVICES_QUAD,
            "the water over the square behind it": S.SERVICES_WATER,
            "the square behind the water": S.SERVICES_BEHIND,
            "the HUD": S.SERVICES_HUD,
            "the whole picture": (0, 0, WIDTH, HEIGHT),
        }
        found = ["%s: %s" % (name, faults(self.frame, expected, slack, r))
                 for name, r in regions.items() if faults(self.frame, expected, slack, r)]
        self.assertFalse(found, "\n".join(found))

    def test_the_shell_is_lit_as_fur_between_its_neighbours(self):
        # Independent of the model's exact numbers: the shell is neither square's colour.
        # x = 90 lies in the first square and under the shell; x = 150 in the second square.
        shell = self.frame[70, 90]
        self.assertFalse((np.abs(shell - self.frame[70, 60]) <= 1).all(), shell)
        self.assertFalse((np.abs(shell - self.frame[70, 150]) <= 1).all(), shell)
        self.assertEqual(sum(" | shading 1" in d for d in self.draws), 2, self.draws)

    def test_the_capture_names_each_service(self):
        lines = self.draws
        self.assertEqual(len(lines), DRAWS, lines)
        points = [d for d in lines if " primitive 1 " in d]
        water = [d for d in lines if " primitive 6 " in d]
        self.assertEqual(len(points), 1)
        self.assertEqual(len(water), 3)  # the water, the square behind it, the HUD
        self.assertIn(" surface taken depth pass", water[0])
        self.assertNotIn(" surface", water[1])
        # Only the HUD is a screen-space draw.
        self.assertEqual([" screen" in d for d in lines], [False] * (DRAWS - 1) + [True])
        with open(glob.glob(os.path.join(self.folder, "**", "frame.txt"), recursive=True)[0]) as f:
            self.assertIn("points size %g sprite 1" % S.SERVICES_SPRITE_SIZE, f.read())

    def test_the_quad_is_drawn_as_patches(self):
        reported = tessellation_reported()
        if isinstance(reported, str):
            self.skipTest(reported)
        if not reported:
            self.skipTest("lavapipe reports no tessellation here")
        quads = [d for d in self.draws if " primitive 8 " in d]
        self.assertEqual(len(quads), 1, self.draws)
        self.assertIn(" patches", quads[0])

    def test_the_frame_log_and_the_performance_report_count_the_draws(self):
        frames = frame_counts(self.log)
        self.assertGreaterEqual(len(frames), S.SERVICES_REPORT_FRAMES)
        self.assertEqual({tuple(f[1:]) for f in frames}, {(str(DRAWS), str(OPAQUE), "0", "0")},
                         frames[:5])
        self.assertEqual([int(f[0]) for f in frames], list(range(1, len(frames) + 1)))
        perf = re.findall(r"perf: \d+ frames; .*\((\d+\.\d) draws of (\d+) vertices\)", self.log)
        self.assertGreater(len(perf), 0, "no performance report")
        self.assertEqual(perf[0], ("%.1f" % DRAWS, str(VERTICES)))


class PostAtTheHud(unittest.TestCase):
    """Film grain on: post-processing runs at the HUD, the first 2D draw after the 3D scene."""

    def test_the_hud_stays_exactly_as_drawn_over_a_grainy_scene(self):
        folder = game_folder(self, "sample-services-grain-", ARGS, SETTINGS + "film_grain = 60\n")
        run = Run(folder, env=ENV)
        self.addCleanup(run.stop)
        run.wait_for(DRAWN)
        run.stop()
        log = run.log()
        self.assertEqual(re.findall(r"\[[23]\] vulkan: .*", log), [])
        self.assertRegex(log, r"post: picture \d+, applied at a 2D draw")
        self.assertNotIn("applied at the front buffer", log)

        frame = persisted_frame(folder).astype(np.float64)
        expected, slack = expected_picture()
        self.assertEqual(faults(frame, expected, slack, S.SERVICES_HUD), "")
        # The scene under the HUD went through the grain: most background pixels moved.
        background = frame[150:190, 480:640]
        moved = (np.abs(background - rgb(S.SERVICES_BACKGROUND)).max(axis=2) > 0).mean()
        self.assertGreater(moved, 0.5)
        self.assertEqual({tuple(f[1:]) for f in frame_counts(log)},
                         {(str(DRAWS), str(OPAQUE), "0", "0")})


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
