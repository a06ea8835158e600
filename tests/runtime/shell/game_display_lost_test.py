#!/usr/bin/env python3
"""The game program when its X server goes away while the game draws: the program ends by
itself, through its orderly stop (the exit line in its log), and without a sanitizer report,
as the guest threads still run when the connection is lost. The test starts an X server of its
own (Xvfb) and kills it once the sample has presented its first picture."""

import argparse
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import game_program  # noqa: E402
from game_program import kill_leftovers  # noqa: E402

ARGS = None
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer", "SUMMARY: ")


def start_xvfb():
    """An X server of the test's own; returns (process, display name)."""
    read_fd, write_fd = os.pipe()
    # -noreset: a server that resets when its last client leaves drops a client that connects
    # during the reset; this test ends the server by killing it.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            byte = pipe.read(1)
            if not byte:
                break
            number += byte
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        raise AssertionError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


class DisplayLost(unittest.TestCase):
    def tearDown(self):
        kill_leftovers()

    def test_killed_x_server_ends_the_game_orderly(self):
        xvfb, display = start_xvfb()
        self.addCleanup(lambda: (xvfb.poll() is None and xvfb.kill(), xvfb.wait()))
        folder = game_program.game_folder(self, "lost", ARGS)
        run = game_program.Run(folder, env={"DISPLAY": display, "SDL_VIDEO_DRIVER": "x11"})
        run.wait_for("DbgPrint: sample: scene drawn\n")
        # Let the picture thread draw a few more frames, then take the server away under it.
        time.sleep(1.0)
        self.assertIsNone(run.process.poll(), "the game ended before its X server did")
        xvfb.send_signal(signal.SIGKILL)
        xvfb.wait()
        # Waited for while the program works towards its end, however slowly a busy machine
        # lets it: one that stays without doing anything fails as stuck.
        status = run.wait_end()
        printed = run.printed()
        run.output.close()
        for report in SANITIZER_REPORTS:
            self.assertNotIn(report, printed)
        self.assertNotEqual(status, 0, printed)
        self.assertGreater(status, 0, "ended by a signal:\n" + printed)
        self.assertIn("Exit (%d)" % status, run.log(), printed)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--game", "--assets", "--work"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest])
