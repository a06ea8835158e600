#!/usr/bin/env python3
"""The first-person camera inside the game program, over the sample title's play level (level 1,
single player), on an X server of its own with a window manager and the Vulkan validation layers
on: player 1 plays on the keyboard and Q, the left trigger's default key, is pressed with
xdotool. The view comes on and goes off again, and while it is on the model trace
(XBE_TRACE_POVCAM) shows Varrow's body and worn item drawn hidden and the item in his hand moved
into view, and a grab of the window (ImageMagick) shows none of his body's colour and the held
item's low in the middle; with "povcam_toggle = false" the trigger reaches the game and nothing
changes. Every run keeps its folders beside the program."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import (WAIT, Run, display_test_arguments, game_folder,  # noqa: E402
                          write_settings)

ARGS = None
PLAYS = "DbgPrint: play: level 1 plays"
ON = "[4] povcam: first-person view on"
OFF = "[4] povcam: first-person view off"
# The sample level's colours (title/sample_level.cpp): Varrow's body and the item in his hand.
BODY = bytes.fromhex("D02020")
HELD = bytes.fromhex("2040F0")
# The second viewport (480, 20, 140 x 105 of 640 x 480) keeps its own camera and shows the body.
CORNER = (480 / 640, 20 / 480, 620 / 640, 125 / 480)


def grab(window):
    """The window's picture as (width, height, RGB bytes), through ImageMagick."""
    out = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    magic, width, height, _, pixels = out.split(maxsplit=4)
    assert magic == b"P6", magic
    return int(width), int(height), pixels


def colour_spread(picture, colour):
    """How many pixels of the main view (the corner viewport left out) have the colour, and their
    mean position as fractions of the width and height (None when there are none)."""
    width, height, pixels = picture
    left, top, right, bottom = (int(CORNER[0] * width), int(CORNER[1] * height),
                                int(CORNER[2] * width), int(CORNER[3] * height))
    count = sx = sy = 0
    at = pixels.find(colour)
    while at >= 0:
        if at % 3 == 0:
            y, x = divmod(at // 3, width)
            if not (left <= x < right and top <= y < bottom):
                count += 1
                sx += x
                sy += y
            at = pixels.find(colour, at + 3)
        else:
            at = pixels.find(colour, at + 1)
    if count == 0:
        return 0, None
    return count, (sx / count / width, sy / count / height)


class Level(unittest.TestCase):
    def setUp(self):
        self.folder = game_folder(self, "povcam-level-", ARGS)

    def start(self, settings):
        write_settings(self.folder, settings)
        run = Run(self.folder, shim=ARGS.shim,
                  env={"VARROW_SAMPLE_LEVEL": "1", "XBE_TRACE_POVCAM": "",
                       "XBE_VULKAN_DEBUG": "1"})
        self.addCleanup(run.stop)
        run.wait_for(PLAYS)
        self.window = run.window()
        return run

    def settled_grab(self):
        """A grab once the frames after a change have been drawn: two grabs a second apart agree."""
        previous = grab(self.window)
        for _ in range(int(WAIT)):
            time.sleep(1)
            current = grab(self.window)
            if current == previous:
                return current
            previous = current
        return previous

    def wait_for_picture(self, problem):
        """Grabs until problem(picture) finds nothing wrong; fails with its last finding and keeps
        the last grab beside the run."""
        deadline = time.monotonic() + WAIT
        while True:
            picture = grab(self.window)
            found = problem(picture)
            if found is None:
                return
            if time.monotonic() > deadline:
                subprocess.run(["import", "-window", self.window,
                                os.path.join(ARGS.work, "last-grab.png")], check=False)
                self.fail(found)
            time.sleep(0.5)

    def assert_first_person_picture(self):
        def problem(picture):
            body, _ = colour_spread(picture, BODY)
            held, centre = colour_spread(picture, HELD)
            if body != 0:
                return "the body is still in the first-person picture (%d pixels)" % body
            if held == 0:
                return "no held item in the first-person picture"
            if not (0.35 < centre[0] < 0.65 and centre[1] > 0.55):
                return "the held item is not low in the middle: %r" % (centre,)
            return None
        self.wait_for_picture(problem)

    def wait_for_body(self, message):
        self.wait_for_picture(lambda picture: None if colour_spread(picture, BODY)[0] > 0
                              else message)

    def press_q(self, run, expected_count, line):
        """Holds Q long enough for several frames' pad reads, until line has appeared
        expected_count times (the window manager may take a moment to give the focus)."""
        for _ in range(20):
            subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=False,
                           capture_output=True)
            subprocess.run(["xdotool", "keydown", "--window", self.window, "q"], check=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "keyup", "--window", self.window, "q"], check=True)
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                if run.log().count(line) >= expected_count:
                    return
                time.sleep(0.05)
        raise AssertionError("pressing Q never logged %r:\n%s" % (line, run.log()))

    def test_q_toggles_the_first_person_view(self):
        run = self.start("povcam_toggle = true\n")
        self.wait_for_body("no body in the third-person picture")
        self.assertNotIn(ON, run.log())
        self.press_q(run, 1, ON)
        # While the view is on, Varrow's own draw is hidden: his body (the first model, no
        # attachment), the worn item (model 29) and the held item moved 22 ahead and 12 down.
        run.wait_for("moved out of the lens")
        run.wait_for("): worn, hidden,")
        log = run.log()
        self.assertRegex(log, r"povcam: model [0-9A-F]{8} \(1D \?\) drawn within Varrow's "
                              r"\(from 00078120, attached from 0007FAE0\): worn, hidden, ")
        self.assertRegex(log, r"povcam: model [0-9A-F]{8} \(7 \?\) drawn within Varrow's "
                              r"\(from 00078120, attached from 00077F60\): held, 1 bones, "
                              r"nearest 1[0-9]\.[0-9] from the eye, [0-9.]+ from the head, "
                              r"1 moved out of the lens")
        self.assertNotIn(OFF, log)
        self.assert_first_person_picture()
        self.press_q(run, 1, OFF)
        self.assertEqual(run.log().count(ON), 1)
        self.wait_for_body("the body did not come back")
        # The validation layers ran and found nothing to warn about.
        self.assertIn("vulkan: validation on", run.log())
        self.assertNotRegex(run.log(), r"\[[23]\] vulkan: ")

    def test_setting_off_leaves_the_trigger_to_the_game(self):
        run = self.start("povcam_toggle = false\n")
        self.wait_for_body("no body in the third-person picture")
        before = self.settled_grab()
        self.press_q(run, 1, "[4] povcam: LT on port 0: gameplay 0 (level 1, load 0), cutscene 0, "
                             "busy 0 0, menu 0")
        log = run.log()
        self.assertNotIn("first-person view", log)
        self.assertNotIn("povcam: model ", log)
        after = self.settled_grab()
        for colour in (BODY, HELD):
            self.assertEqual(colour_spread(after, colour), colour_spread(before, colour))


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--shim", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
