#!/usr/bin/env python3
"""The game program's default.xbe under an X server, found as the launcher finds it: the
regular file named default.xbe in any letter case, the first in byte order when several are,
loose or on a disc image. A pipe in its place is passed over at once: start-up ends with the missing-game message
instead of waiting for a writer. Message boxes are recorded by the preloaded stand-in."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import game_program  # noqa: E402
from game_program import kill_leftovers, link_or_copy  # noqa: E402

ARGS = None

MISSING_GAME = ("Put the game in the assets folder: its disc image (.iso), or default.xbe "
                "with its folders beside it.")


def sha1sum(path):
    out = subprocess.run(["sha1sum", path], check=True, capture_output=True, text=True).stdout
    return out.split()[0]


class GameFiles(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="game-files-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.addCleanup(kill_leftovers)

    def place(self, name, entries):
        """The program with portable.txt and the sample's assets, whose default.xbe is
        replaced by entries: stored name -> "sample", "other" (another release) or "pipe"."""
        home = os.path.join(self.folder, name)
        os.makedirs(home)
        link_or_copy(ARGS.game, os.path.join(home, "Game"))
        open(os.path.join(home, "portable.txt"), "w").close()
        assets = os.path.join(home, "assets")
        shutil.copytree(ARGS.assets, assets)
        sample = os.path.join(home, "sample.xbe")
        os.rename(os.path.join(assets, "default.xbe"), sample)
        for stored, kind in entries.items():
            target = os.path.join(assets, stored)
            if kind == "sample":
                shutil.copy2(sample, target)
            elif kind == "other":
                subprocess.run([sys.executable, ARGS.make_xbe, "--region", "other", target],
                               check=True)
            else:
                os.mkfifo(target)
        return home, sha1sum(sample)

    def test_the_sample_is_found_in_any_letter_case(self):
        rows = [
            ("capitals", {"DEFAULT.XBE": "sample"}),
            ("mixed case", {"Default.Xbe": "sample"}),
            # The first in byte order: capitals come before small letters.
            ("several, first in byte order", {"DEFAULT.XBE": "sample", "default.xbe": "other"}),
            # Not a regular file: passed over for the next name.
            ("a pipe first", {"DEFAULT.XBE": "pipe", "default.xbe": "sample"}),
        ]
        for name, entries in rows:
            with self.subTest(name):
                home, digest = self.place(name.replace(" ", "_").replace(",", ""), entries)
                run = game_program.Run(home, shim=ARGS.shim)
                run.wait_for("[4] Game: default.xbe in %s, sha1 %s\n" %
                             (os.path.join(home, "assets"), digest))
                run.wait_for("boot: ")
                self.assertEqual(run.stop(), 0, run.printed())
                self.assertEqual(run.message_boxes(), [])

    def test_on_a_disc_image_the_first_name_in_byte_order_is_taken(self):
        # The names are given in place (--rename), so the reader meets default.xbe, another
        # release, before DEFAULT.XBE, the sample.
        home, digest = self.place("disc", {})
        assets = os.path.join(home, "assets")
        source = os.path.join(self.folder, "disc-source")
        shutil.move(assets, source)
        subprocess.run([sys.executable, ARGS.make_xbe, "--region", "other",
                        os.path.join(source, "x1")], check=True)
        shutil.copy2(os.path.join(home, "sample.xbe"), os.path.join(source, "x2"))
        os.makedirs(assets)
        image = os.path.join(assets, "game.iso")
        subprocess.run([sys.executable, ARGS.make_xiso, "--quiet", source, image,
                        "--rename", "x1", "default.xbe", "--rename", "x2", "DEFAULT.XBE"],
                       check=True)
        run = game_program.Run(home, shim=ARGS.shim)
        run.wait_for("[4] Game: default.xbe in %s, sha1 %s\n" % (image, digest))
        run.wait_for("boot: ")
        self.assertEqual(run.stop(), 0, run.printed())
        self.assertEqual(run.message_boxes(), [])

    def test_a_pipe_in_place_of_default_xbe_is_not_waited_on(self):
        home, _ = self.place("pipe", {"default.xbe": "pipe"})
        run = game_program.Run(home, shim=ARGS.shim)
        try:
            status = run.finish()  # waits at most game_program.WAIT, a guard against hangs
        except subprocess.TimeoutExpired:
            self.fail("start-up still waits on the pipe:\n" + run.log())
        self.assertEqual(status, 1, run.printed())
        self.assertEqual(run.message_boxes(), [["simple", "16", "Bracken Port", MISSING_GAME]])


def main():
    global ARGS
    ARGS, rest = game_program.display_test_arguments(
        "--game", "--shim", "--assets", "--make-xbe", "--make-xiso", "--work")
    unittest.main(argv=[sys.argv[0], "-v", *rest])
    return 0


if __name__ == "__main__":
    sys.exit(main())
