#!/usr/bin/env python3
"""The relaunch end to end, on the test X server: a copy of the game program whose sample title
persists a marked display and reboots into itself with a launch data page (relaunch_title.cpp)
re-executes itself in the same process with "--relaunched" and its instance, port and join
arguments; the next boot takes over the launch data and the display and deletes both files; a
normal boot deletes a display.bin it finds; without the executable the title table names, the
relaunch ends the program with exit code 1. Every run keeps its folders beside the program
(portable.txt), with HOME and the XDG folders in the test's own folder."""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import WAIT, Run, log_lines  # noqa: E402

ARGS = None


def start(folder, executable="Game", args=(), relaunch=True):
    """The program in folder, told to relaunch itself unless relaunch is False."""
    return Run(folder, executable, args, shim=ARGS.shim,
               env={"VARROW_TEST_RELAUNCH": "1"} if relaunch else None)


class Relaunch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="relaunch-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        open(os.path.join(self.folder, "portable.txt"), "w").close()
        shutil.copytree(ARGS.assets, os.path.join(self.folder, "assets"))
        self.hdd = os.path.join(self.folder, "hdd")

    def stale_display(self):
        """A display left by some earlier run: a boot that is no relaunch deletes it unread."""
        os.makedirs(self.hdd, exist_ok=True)
        with open(os.path.join(self.hdd, "display.bin"), "wb") as f:
            f.write(struct.pack("<7I", 0x50535044, 0, 0, 0, 4, 0, 5) + b"pppp" + b"stale")

    def install(self, name):
        shutil.copy2(ARGS.game, os.path.join(self.folder, name))

    def test_the_program_relaunches_itself_with_its_launch_data_and_display(self):
        # The data folder does not exist yet: the launch data and display still get across.
        self.install("Game")
        run = start(self.folder, args=["--instance", "1", "--port", "4000",
                                       "--join", "127.0.0.1:3074"])
        run.wait_for("DbgPrint: launch data: carried across the relaunch\n")
        run.wait_for("DbgPrint: Bracken Port sample title is running\n")
        # Stop only once the title's own threads are done, so no line of theirs can follow the
        # exit line however slowly they run: the main thread has ended and the picture thread
        # has made its device and presented (it then draws without a word).
        run.wait_for("DbgPrint: sample: main thread ends with status 0\n")
        run.wait_for("DbgPrint: sample: scene drawn\n")
        self.assertEqual(run.command_line(), [
            os.path.join(self.folder, "Game").encode(), b"--relaunched",
            b"--instance", b"1", b"--port", b"4000", b"--join", b"127.0.0.1:3074"])
        self.assertEqual(run.stop(), 0)
        log = log_lines(run.log())
        first = log.index("[1] HalReturnToFirmware(2): the title asked to leave")
        expected_order = [
            "[1] relaunching into \\Device\\CdRom0\\default.xbe",
            "[4] Relaunched: default.xbe",
            "[1] boot: launch data from the previous run, type 1",
            "[1] boot: display kept from the previous run, 64 bytes, marked",
            "[1] DbgPrint: launch data: carried across the relaunch",
        ]
        at = first
        for line in expected_order:
            self.assertIn(line, log[at:], "\n".join(log))
            at = log.index(line, at)
        self.assertTrue(any(l.startswith('[1] relaunch test: kept picture "title.xpr", saved '
                                         'data at ') and not l.endswith("00000000")
                            for l in log), "\n".join(log))
        self.assertNotIn("display kept from the previous run, 4 bytes", run.log())
        self.assertEqual(log.count("[4] Relaunched: default.xbe"), 1)
        self.assertEqual(log[-1], "[4] Exit (0)")
        self.assertFalse(os.path.exists(os.path.join(self.hdd, "launch.bin")))
        self.assertFalse(os.path.exists(os.path.join(self.hdd, "display.bin")))

    def test_a_normal_boot_deletes_the_display_unread(self):
        self.install("Game")
        self.stale_display()
        run = start(self.folder, relaunch=False)
        run.wait_for("DbgPrint: Bracken Port sample title is running\n")
        self.assertEqual(run.stop(), 0)
        self.assertNotIn("display kept", run.log())
        self.assertNotIn("Relaunched", run.log())
        self.assertFalse(os.path.exists(os.path.join(self.hdd, "display.bin")))

    def test_without_the_named_executable_the_relaunch_ends_with_exit_code_1(self):
        self.install("Game-copy")
        self.stale_display()
        run = start(self.folder, executable="Game-copy")
        self.assertEqual(run.process.wait(timeout=WAIT), 1, run.log())
        run.stop()
        log = log_lines(run.log())
        self.assertIn("[1] relaunching into \\Device\\CdRom0\\default.xbe", log)
        self.assertEqual(log[-1], "[3] relaunch: cannot start %s (2)" %
                         os.path.join(self.folder, "Game"))
        # The launch data page is written before the attempt; the next start would find it.
        self.assertEqual(os.path.getsize(os.path.join(self.hdd, "launch.bin")), 4096)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shim", default="")
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
