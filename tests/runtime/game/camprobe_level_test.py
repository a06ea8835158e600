#!/usr/bin/env python3
"""The camera probe inside the game program, over the sample title's play level, on an X server
of its own with a window manager: with XBE_CAMPROBE=1 the right stick is held each way with the
arrow keys and F7 is pressed, by xdotool. The sample's look yaw (title/tools/sample_program.py:
LOOK_YAW, reached through the word at ACTIONS_LOOK) is the first yaw candidate, and that word is
listed as its static pointer."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "title", "tools"))
from game_program import (WAIT, Run, display_test_arguments, game_folder,  # noqa: E402
                          write_settings)
import sample_program  # noqa: E402

ARGS = None
PLAYS = "DbgPrint: play: level 1 plays"
WATCHING = re.compile(r"camprobe: watching \d+ pages")
PITCH = "camprobe: pitch (stick y) candidates"


class Probe(unittest.TestCase):
    def setUp(self):
        self.folder = game_folder(self, "camprobe-level-", ARGS)

    def hold(self, window, key, seconds):
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False,
                       capture_output=True)
        subprocess.run(["xdotool", "keydown", "--window", window, key], check=True)
        time.sleep(seconds)
        subprocess.run(["xdotool", "keyup", "--window", window, key], check=True)

    def wait_for_regex(self, run, pattern):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if pattern.search(run.log()):
                return
            time.sleep(0.1)
        raise AssertionError("never logged %r:\n%s" % (pattern.pattern, run.log()))

    def test_yaw_word_leads_with_its_static_pointer(self):
        write_settings(self.folder, "povcam_toggle = true\n")
        run = Run(self.folder, shim=ARGS.shim,
                  env={"VARROW_SAMPLE_LEVEL": "1", "XBE_CAMPROBE": "1"})
        self.addCleanup(run.stop)
        run.wait_for(PLAYS)
        run.wait_for("camprobe: on; F6 starts over, F7 logs the candidates, F8 probes them")
        self.wait_for_regex(run, WATCHING)
        window = run.window()
        # Frames are slow in a sanitizer build: each hold spans several of them. On a loaded
        # machine the game may yet draw no frame through a whole hold, so that nothing follows
        # the stick: the probe then starts over (F6) and the stick is held again.
        for attempt in range(3):
            if attempt:
                watching = len(WATCHING.findall(run.log()))
                self.hold(window, "F6", 1.5)
                deadline = time.monotonic() + WAIT
                while (time.monotonic() < deadline and
                       len(WATCHING.findall(run.log())) == watching):
                    time.sleep(0.2)
            dumps = run.log().count(PITCH)
            for key in ("Right", "Left", "Right", "Left", "Up", "Down"):
                self.hold(window, key, 4)
            for _ in range(20):
                self.hold(window, "F7", 1.5)
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and run.log().count(PITCH) == dumps:
                    time.sleep(0.2)
                if run.log().count(PITCH) > dumps:
                    break
            lines = [line.split(" ", 1)[1] for line in run.log().splitlines()
                     if "camprobe:" in line]
            # The last dump's yaw candidates.
            start = max(i for i, line in enumerate(lines) if "yaw (stick x) candidates" in line)
            end = max(i for i, line in enumerate(lines) if PITCH in line)
            yaw = lines[start + 1:end]
            if yaw:
                break
        self.assertTrue(yaw, "\n".join(lines))
        # The sample's yaw word leads every word that does not follow the stick. Only the level's
        # own records, which turn with the same stick (its turn record and view matrices), may
        # score level with it or, by a frame, above it.
        first = "[4] camprobe:   %08X = " % sample_program.LOOK_YAW
        at = next((i for i, line in enumerate(yaw) if line.startswith(first)), None)
        self.assertIsNotNone(at, "\n".join(yaw))
        level_records = range(sample_program.GAME_LEVEL, sample_program.GAME_LEVEL + 0x4000)
        for line in yaw[:at]:
            address = int(line.split("camprobe:", 1)[1].split("=")[0], 16)
            self.assertIn(address, level_records, "\n".join(yaw))
        pointer = "[4] camprobe:     [0x%06X] = %08X, +0x%X" % (
            sample_program.ACTIONS_LOOK, sample_program.LOOK_RECORD,
            sample_program.LOOK_YAW - sample_program.LOOK_RECORD)
        # The static pointers follow the candidates; this one leads to the first.
        self.assertIn(pointer, yaw, "\n".join(yaw))


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--shim", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
