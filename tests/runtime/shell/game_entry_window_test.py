#!/usr/bin/env python3
"""The game program end to end under an X server: start-up beside the sample's assets folder
(loose files or a disc image), the window and its title per instance, the F3 thread dump, the
mouse wheel as a Windows message, the exit line on SIGTERM, and the start-up failures with
their messages. Message boxes are recorded by a preloaded stand-in for SDL's message boxes
(they would otherwise wait for a click); the overlay's message hook logs what it receives
because XBE_TRACE_UI is set. Every run keeps its folders beside the program (portable.txt),
with HOME and the XDG folders pointed into the test's own folder as well."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import game_program  # noqa: E402
from game_program import WAIT, kill_leftovers, link_or_copy  # noqa: E402

ARGS = None

MISSING_GAME = ("Put the game in the assets folder: its disc image (.iso), or default.xbe "
                "with its folders beside it.")
ANOTHER_RELEASE = (" is a different release of the game than this build was made from, and "
                   "will most likely crash.\\n\\nStart it anyway?")


def sha1sum(path):
    out = subprocess.run(["sha1sum", path], check=True, capture_output=True, text=True).stdout
    return out.split()[0]


class Run(game_program.Run):
    """One start of the game program in a folder of its own, with the message box stand-in
    (answering with answer, when given) and the overlay's message trace."""

    def __init__(self, folder, args=(), env=None, answer=None):
        environment = {"XBE_TRACE_UI": "1"}
        if answer:
            environment["VARROW_TEST_MSGBOX_ANSWER"] = answer
        environment.update(env or {})
        super().__init__(folder, args=args, shim=ARGS.shim, env=environment)

    def window(self, title):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            found = subprocess.run(
                ["xdotool", "search", "--pid", str(self.process.pid), "--name",
                 "^" + title.replace("[", "\\[").replace("]", "\\]") + "$"],
                capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        raise AssertionError("no window titled %r" % title)


class GameProgram(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="game-entry-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.addCleanup(kill_leftovers)

    def place(self, where="", assets="loose"):
        """The program (in folder/where) with portable.txt and an assets folder beside it."""
        home = os.path.join(self.folder, where)
        os.makedirs(home, exist_ok=True)
        link_or_copy(ARGS.game, os.path.join(home, "Game"))
        open(os.path.join(home, "portable.txt"), "w").close()
        target = os.path.join(home, "assets")
        if assets == "loose":
            shutil.copytree(ARGS.assets, target)
        elif assets == "iso":
            os.makedirs(target)
            link_or_copy(ARGS.iso, os.path.join(target, "sample.iso"))
        elif assets == "other":
            os.makedirs(target)
            subprocess.run([sys.executable, ARGS.make_xbe, "--region", "other",
                            os.path.join(target, "default.xbe")], check=True)
        return home

    def test_loose_files_window_keys_wheel_and_exit(self):
        home = self.place()
        digest = sha1sum(os.path.join(home, "assets", "default.xbe"))
        run = Run(home)
        run.wait_for("[4] Game: default.xbe in %s, sha1 %s\n" %
                     (os.path.join(home, "assets"), digest))
        window = run.window("Bracken Port")
        run.wait_for("boot: ")

        # The sample's pause scene picks the runtime's settings entry, which opens the overlay,
        # and the open overlay keeps the keyboard: once the scenes are done, Escape closes it.
        run.wait_for("sample: main thread ends")
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], check=True)
        run.wait_for("[4] ui: message 100 wparam 1B lparam 0\n")

        # F3 dumps the threads: the I/O and sound lines come after the key reached the hook.
        subprocess.run(["xdotool", "key", "--window", window, "F3"], check=True)
        run.wait_for("[4] ui: message 100 wparam 72 lparam 0\n")
        # The dump's I/O line follows its thread lines, on the same thread; an "audiohle: " line
        # would not do: the sample's sound thread may load its effects just then.
        run.wait_for("kernel: no I/O pending\n", after="ui: message 100 wparam 72")
        run.wait_for("audiohle: ", after="kernel: no I/O pending")
        # The sample keeps a guest thread for good (it naps forever): the dump shows it.
        dump = run.log().split("ui: message 100 wparam 72", 1)[1]
        self.assertRegex(dump, r"\[3\] thread [0-9A-F]+\n")

        # One wheel notch is one message with 120 in the high half of wparam. The click goes
        # through the X server's test extension to whatever is under the pointer, so it is
        # repeated (with the window raised again) until it lands.
        for _ in range(20):
            subprocess.run(["xdotool", "windowraise", window, "mousemove", "--window", window,
                            "40", "40", "click", "4"], check=True)
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and "message 20A" not in run.log():
                time.sleep(0.05)
            if "message 20A" in run.log():
                break
        wheel = [l for l in run.log().splitlines() if "ui: message 20A" in l]
        self.assertTrue(wheel, run.log())
        for line in wheel:
            self.assertTrue(line.endswith("ui: message 20A wparam 780000 lparam 0"), line)

        self.assertEqual(run.stop(), 0, run.printed())
        self.assertTrue(run.log().rstrip("\n").endswith("[4] Exit (0)"), run.log())
        self.assertEqual(run.message_boxes(), [])
        # The program's folders are beside it, not in the (test's) home.
        for root, dirs, files in os.walk(os.path.join(home, "home")):
            self.assertNotIn("Brackenport", dirs, root)

    def test_second_instance_names_its_window_and_log(self):
        home = self.place()
        run = Run(home, ["--instance", "2", "--port", "70000"])
        run.wait_for("[4] Game: default.xbe in ", name="game-2")
        run.window("Bracken Port [2]")
        run.wait_for("boot: ", name="game-2")
        self.assertEqual(run.stop(), 0, run.printed())
        self.assertIn("[4] Exit (0)", run.log("game-2"))
        self.assertFalse(os.path.exists(run.log_path("game")))

    def test_disc_image(self):
        home = self.place(assets="iso")
        run = Run(home)
        run.wait_for("[4] Game: default.xbe in %s, sha1 %s\n" %
                     (os.path.join(home, "assets", "sample.iso"),
                      sha1sum(os.path.join(ARGS.assets, "default.xbe"))))
        run.window("Bracken Port")
        self.assertEqual(run.stop(), 0, run.printed())

    def test_missing_assets_folder(self):
        # Six folders deep, so the search cannot climb out of the test's folder.
        home = self.place(where="a/b/c/d/e/f", assets=None)
        run = Run(home)
        self.assertEqual(run.finish(), 1, run.printed())
        self.assertEqual(run.message_boxes(), [["simple", "16", "Bracken Port", MISSING_GAME]])
        self.assertNotIn("Exit (", run.log())

    def test_bogus_video_driver(self):
        home = self.place()
        run = Run(home, env={"SDL_VIDEO_DRIVER": "bogus"})
        self.assertEqual(run.finish(), 1, run.printed())
        lines = [l for l in run.log().splitlines() if "SDL: no video: " in l]
        self.assertEqual(len(lines), 1, run.log())
        self.assertIn("[3] SDL: no video: ", lines[0])
        error = lines[0].split("SDL: no video: ", 1)[1]
        self.assertTrue(error, lines[0])
        self.assertEqual(run.message_boxes(),
                         [["simple", "16", "Bracken Port",
                           "The game window could not open (%s)." % error]])

    def test_another_release_is_asked_about(self):
        for answer, status in (("No", 1), ("Yes", 0)):
            with self.subTest(answer=answer):
                home = self.place(where=answer, assets="other")
                run = Run(home, answer=answer)
                run.wait_for(", another release\n")
                if answer == "Yes":
                    run.window("Bracken Port")
                    run.wait_for("boot: ")
                    self.assertEqual(run.stop(), status, run.printed())
                else:
                    self.assertEqual(run.finish(), status, run.printed())
                boxes = run.message_boxes()
                self.assertEqual(len(boxes), 1, boxes)
                self.assertEqual(boxes[0][0], "ask")
                self.assertEqual(boxes[0][1], "32")  # a warning
                self.assertEqual(boxes[0][3], "assets" + ANOTHER_RELEASE)


def main():
    global ARGS
    ARGS, rest = game_program.display_test_arguments(
        "--game", "--shim", "--assets", "--iso", "--make-xbe", "--work")
    unittest.main(argv=[sys.argv[0], "-v", *rest])
    return 0


if __name__ == "__main__":
    sys.exit(main())
