#!/usr/bin/env python3
"""The boot inside the game program, on the test X server, over the sample title: what it logs
about the image, its libraries and kernel imports (one of which has no implementation), the
main guest thread it starts, and the launch.bin and display.bin a relaunch leaves behind (taken
over, then deleted). The sample's main thread then reports through DbgPrint what it found: the
tick count, the interrupt level exports and the image name as the boot set them up, the count
its worker threads made through one critical section, and the status it ends with. Every run
keeps its folders beside the program (portable.txt) with HOME and the XDG folders in the test's
own folder."""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import Run, log_lines, portable_game  # noqa: E402

ARGS = None
# The sound thread's lines, printed while the main thread runs.
SOUND_LINES = tuple("[1] DbgPrint: sample: " + word for word in (
    "sound ", "looping ", "ADPCM ", "stream ", "flush ", "event ", "3D ", "effects ", "effect "))


class SampleBoot(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="boot-sample-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        portable_game(self.folder, ARGS.game, ARGS.assets)
        self.hdd = os.path.join(self.folder, "hdd")

    def test_boot_logs_the_image_and_starts_the_main_thread(self):
        # A display.bin without launch.bin is deleted unread.
        os.makedirs(self.hdd)
        with open(os.path.join(self.hdd, "display.bin"), "wb") as f:
            f.write(struct.pack("<7I", 0x50535044, 0, 0, 0, 4, 1, 0) + b"pppp")
        run = Run(self.folder, shim=ARGS.shim, env={"VARROW_SAMPLE_LINK": "1"})
        run.wait_for("boot: kernel imports resolved, ")
        run.wait_for("start 00011000, stack 65536, TLS 20")
        run.wait_for("DbgPrint: sample: main thread ends with status ")
        run.wait_for("DbgPrint: sample: sound done")
        # The link round's thread prints beside the others, in no order with their lines: its
        # first line (listening, or the call that failed) is waited for, not assumed.
        run.wait_for("DbgPrint: sample: link: ")
        self.assertEqual(run.stop(), 0)
        lines = log_lines(run.log())
        for line in ["[1] boot: title 42500001, entry 00011000, 10 sections",
                     "[1] boot: library XBOXKRNL 1.0.5849",
                     "[1] boot: library XAPILIB  1.0.5849",
                     "[1] boot: library D3D8     1.0.5849",
                     "[1] boot: library DSOUND   1.0.5849"]:
            self.assertIn(line, lines)
        # The sample imports HalReadSMCTrayState, which it never calls and the runtime lacks.
        missing = [l for l in lines if "has no implementation" in l]
        self.assertEqual(missing,
                         ["[2] boot: kernel import 9 (HalReadSMCTrayState) has no implementation"])
        resolved = [l for l in lines if l.startswith("[1] boot: kernel imports resolved, ")]
        self.assertEqual(resolved, ["[1] boot: kernel imports resolved, 1 missing"])
        self.assertNotIn("boot: launch data", run.log())
        self.assertFalse(os.path.exists(os.path.join(self.hdd, "display.bin")))

        # What the sample's main thread reports, in order, and nothing of a failure; the sound
        # thread's lines come between them, in their own order, up to "sample: sound done", and
        # the system link round's thread and the default picture's thread print beside them.
        printed = [l for l in lines if l.startswith("[1] DbgPrint: sample: ")
                   and not l.startswith("[1] DbgPrint: sample: link: ")
                   and l != "[1] DbgPrint: sample: scene drawn"]
        sound = [l for l in printed if l.startswith(SOUND_LINES)]
        self.assertEqual([l for l in printed if l not in sound],
                         ["[1] DbgPrint: sample: boot checks passed",
                          "[1] DbgPrint: sample: counter 4000 of 4000",
                          "[1] DbgPrint: sample: main thread ends with status 0"],
                         run.log())
        self.assertEqual([l.split(": ")[2].split(" ")[0] for l in sound],
                         ["sound", "looping", "ADPCM", "stream", "flush", "event", "event",
                          "stream", "3D", "3D", "effects", "effect", "sound"], run.log())
        self.assertEqual(sound[-1], "[1] DbgPrint: sample: sound done")
        linked = [l for l in lines if l.startswith("[1] DbgPrint: sample: link: ")
                  and " heard " not in l]
        self.assertEqual(linked, ["[1] DbgPrint: sample: link: listening on port 1000"], run.log())
        # The main thread, four workers with one start routine, the thread that naps, the
        # system link round's thread, the sound thread and the default picture's thread.
        created = [l.split(" start ", 1)[1].split(",")[0] for l in lines
                   if l.startswith("[1] kernel: thread ") and " created, start " in l]
        self.assertEqual(len(created), 9, run.log())
        self.assertEqual(created[0], "00011000")
        self.assertEqual(len(set(created[1:5])), 1, created)
        self.assertNotIn(created[5], created[:5])
        self.assertEqual(created[6], "00022000")
        self.assertEqual(created[7], "00021100")
        self.assertEqual(created[8], "00023000")
        self.assertNotIn("ended at dispatch level", run.log())

    def test_the_link_round_runs_only_when_asked(self):
        # Without VARROW_SAMPLE_LINK its thread starts and ends at once: no socket, no port, no
        # hello on the network.
        run = Run(self.folder, shim=ARGS.shim)
        run.wait_for("DbgPrint: sample: main thread ends with status ")
        run.wait_for("DbgPrint: sample: sound done")
        self.assertEqual(run.stop(), 0)
        self.assertIn("start 00022000", run.log())
        self.assertNotIn("sample: link: ", run.log())
        self.assertNotIn("nethle: system link on UDP", run.log())

    def test_relaunch_data_is_taken_over_and_deleted(self):
        os.makedirs(self.hdd)
        page = struct.pack("<II", 2, 0x42500001) + b"\\Device\\CdRom0\\default.xbe\0"
        with open(os.path.join(self.hdd, "launch.bin"), "wb") as f:
            f.write(page + bytes(4096 - len(page)))
        pixels = bytes(range(256)) * 4
        with open(os.path.join(self.hdd, "display.bin"), "wb") as f:
            f.write(struct.pack("<7I", 0x50535044, 0x00040001, 0x12, 0x34, len(pixels), 0, 5))
            f.write(pixels + b"intro")
        run = Run(self.folder, shim=ARGS.shim)
        run.wait_for("boot: launch data from the previous run, type 2\n")
        run.wait_for("boot: display kept from the previous run, 1024 bytes\n")
        run.wait_for("start 00011000, stack 65536, TLS 20")
        self.assertEqual(run.stop(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.hdd, "launch.bin")))
        self.assertFalse(os.path.exists(os.path.join(self.hdd, "display.bin")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
