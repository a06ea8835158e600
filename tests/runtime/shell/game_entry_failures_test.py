#!/usr/bin/env python3
"""The game program's start-up failures that come after the game was found, each ending with
its message box and exit code 1 and never reaching the orderly exit: no X server to open video
on, a window SDL cannot create (its Vulkan library cannot be loaded), a boot that fails on a
damaged default.xbe the user chose to start anyway, and a Vulkan loader that finds no GPU.
Message boxes are recorded by the preloaded stand-in for SDL's message boxes."""

import json
import os
import shutil
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import (Run, display_test_arguments, kill_leftovers, link_or_copy,  # noqa: E402
                          log_lines)

ARGS = None
CAPTION = "Bracken Port"
ERROR_BOX = "16"


def unused_tcp_display():
    """A display on 127.0.0.1 whose X port (6000 + n) refuses connections."""
    for number in range(90, 200):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", 6000 + number)) != 0:
                return "127.0.0.1:%d" % number
    raise AssertionError("no free X port on 127.0.0.1")


def bad_magic(image):
    return b"XXXX" + image[4:]


def cut_short(image):
    return image[:0x200]  # the header promises sections well past this


class StartUpFailures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="game-failures-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.addCleanup(kill_leftovers)

    def place(self, name, damage=None):
        """The program in folder/name with portable.txt and the sample's loose files beside it,
        default.xbe passed through damage when given."""
        home = os.path.join(self.folder, name)
        os.makedirs(home)
        link_or_copy(ARGS.game, os.path.join(home, "Game"))
        open(os.path.join(home, "portable.txt"), "w").close()
        shutil.copytree(ARGS.assets, os.path.join(home, "assets"))
        if damage:
            xbe = os.path.join(home, "assets", "default.xbe")
            with open(xbe, "rb") as f:
                image = f.read()
            with open(xbe, "wb") as f:
                f.write(damage(image))
        return home

    def no_gpu_manifest(self):
        """The loader's description of the driver that lists no GPU."""
        path = os.path.join(self.folder, "no_gpu_icd.json")
        with open(path, "w") as f:
            json.dump({"file_format_version": "1.0.0",
                       "ICD": {"library_path": os.path.realpath(ARGS.no_gpu_driver),
                               "api_version": "1.3.0"}}, f)
        return path

    def test_each_failure_ends_with_its_message(self):
        no_gpu = self.no_gpu_manifest()
        see_log = "The game window could not open, see the log: {log}"
        failed = "The game failed to start, see the log: {log}"
        cases = [
            # (name, environment, damage, logged prefix, message with the logged error and
            # the log's path filled in)
            ("no display", {"DISPLAY": unused_tcp_display()}, None,
             "[3] SDL: no video: ", "The game window could not open ({error})."),
            ("no window", {"SDL_VULKAN_LIBRARY": "/nonexistent/libvulkan.so.1"}, None,
             "[3] SDL: no window: ", see_log),
            ("damaged header", {"VARROW_TEST_MSGBOX_ANSWER": "Yes"}, bad_magic,
             "[3] boot: default.xbe: ", failed),
            ("cut short", {"VARROW_TEST_MSGBOX_ANSWER": "Yes"}, cut_short,
             "[3] boot: default.xbe: ", failed),
            # A Vulkan loader whose only driver lists no GPU: the window opens, then the
            # game's device creation ends start-up with what the loader found.
            ("no GPU", {"VK_ICD_FILENAMES": no_gpu, "VK_DRIVER_FILES": no_gpu}, None,
             "[3] d3d: no Vulkan GPU the game can use: ",
             "No Vulkan GPU the game can use: {error}. See the log: {log}"),
        ]
        for name, env, damage, prefix, message in cases:
            with self.subTest(name):
                home = self.place(name.replace(" ", "-"), damage)
                run = Run(home, shim=ARGS.shim, env=env)
                self.assertEqual(run.finish(), 1, run.printed())
                log = run.log()
                lines = [l for l in log_lines(log) if l.startswith(prefix)]
                self.assertEqual(len(lines), 1, log)
                error = lines[0][len(prefix):]
                self.assertTrue(error, lines[0])
                self.assertNotIn("Exit (", log)
                boxes = run.message_boxes()
                self.assertTrue(boxes, log)
                # A damaged image is another release: the user was asked first.
                self.assertEqual([b[0] for b in boxes[:-1]], ["ask"] if damage else [])
                shown = message.format(error=error, log=os.path.realpath(run.log_path()))
                self.assertEqual(boxes[-1], ["simple", ERROR_BOX, CAPTION, shown])


def main():
    global ARGS
    ARGS, rest = display_test_arguments(
        "--game", "--shim", "--no-gpu-driver", "--assets", "--work")
    unittest.main(argv=[sys.argv[0], "-v", *rest])
    return 0


if __name__ == "__main__":
    sys.exit(main())
