#!/usr/bin/env python3
"""The mouse over the game's menus inside the game program, over the sample title's menu show
(VARROW_SAMPLE_MENU), on an X server of its own with a window manager; player 1 plays with the
mouse, the window is wider than the 4:3 picture (pillarbox).

Where an item lies in the window is computed independently of the runtime from the menu trace
(menu_place.py). xdotool then moves, clicks and turns the wheel; the sample prints what its menu
did. Waits are counted in frames the program presents (stamped by the present clock layer loaded
into it): on a busy machine a frame may take seconds, and the menu sees a click only in a frame
whose capture is fresh."""

import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import WAIT, Run, display_test_arguments, game_folder  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_place import (NUMBER, PANEL, PLAYER1_MOUSE, frame_point, panel_from_trace,  # noqa: E402
                        window_point)

ARGS = None
SETTINGS = 'display_mode = "windowed"\nwidth = 1000\nheight = 600\naspect = "4:3"\n' + PLAYER1_MOUSE
LIST_CLICK = "menu mouse: click at "
PAUSE_CLICK = "menu mouse: pause click at "
# Counted in frames the program presents; the pad is read once a frame. A press the menu does not
# see at the first read after it (the capture was stale: a frame of a busy machine outlasted its
# freshness) is never a click while it is held, so a dropped press is released and pressed again.
CLICK_ATTEMPTS = 40
HOLD_FRAMES = 3     # frames a press is held waiting for its click
LATE_FRAMES = 3     # frames more for a click's line written late
RESULT_FRAMES = 30  # frames for what a seen click or notch does
# A notch that comes while the menu counts as gone is dropped as a press is; on a busy machine
# most frames may outlast the menu's freshness, so a notch is sent as often as a click.
WHEEL_ATTEMPTS = CLICK_ATTEMPTS
LAYER = "VK_LAYER_VARROW_present_clock"


def rectangle(line):
    found = re.search(r"%s,%s to %s,%s" % ((NUMBER,) * 4), line)
    return [float(found.group(i)) for i in range(1, 5)]


def present_clock(folder):
    """The environment that loads the present clock layer into the program, stamping each
    present as 8 bytes into a file of its own, and that file."""
    layers = os.path.join(folder, "layers")
    os.makedirs(layers, exist_ok=True)
    with open(os.path.join(layers, "present_clock.json"), "w") as out:
        json.dump({"file_format_version": "1.1.2", "layer": {
            "name": LAYER, "type": "GLOBAL", "library_path": os.environ["VARROW_PRESENT_CLOCK_LIBRARY"],
            "api_version": "1.3.0", "implementation_version": "1",
            "description": "stamps every present"}}, out)
    stamps = os.path.join(folder, "presents.clock")
    open(stamps, "wb").close()
    instance_layers = [l for l in os.environ.get("VK_INSTANCE_LAYERS", "").split(":") if l]
    return {"VK_LAYER_PATH": layers, "VK_INSTANCE_LAYERS": ":".join(instance_layers + [LAYER]),
            "VARROW_PRESENT_CLOCK": stamps}, stamps


class MenuMouse(unittest.TestCase):
    def setUp(self):
        self.folder = game_folder(self, "menu-mouse-", ARGS, SETTINGS)
        clock_env, self.stamps = present_clock(self.folder)
        self.run_ = Run(self.folder, shim=ARGS.shim,
                        env={"VARROW_SAMPLE_MENU": "1", "XBE_TRACE_MENU_MOUSE": "",
                                 "XBE_TRACE_UI": "1", **clock_env})
        self.addCleanup(self.run_.stop)
        self.run_.wait_for("sample: main thread ends")
        self.run_.wait_for(PANEL)
        self.window = self.run_.window()
        # The sample's pause scene opened the overlay, which would keep the mouse from the menu.
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=False,
                       capture_output=True)
        # The pointer rests in the bar beside the picture: over no item until a test moves it.
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "5", "5"], check=True)
        subprocess.run(["xdotool", "key", "--window", self.window, "Escape"], check=True)
        self.run_.wait_for("[4] ui: message 100 wparam 1B lparam 0\n")

    def rest_pointer(self):
        """The pointer to the bar beside the picture, over no item, read by a frame or two."""
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "5", "5"], check=True)
        self.reached(None, 0, 2)

    def size(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", self.window], check=True,
                             capture_output=True, text=True).stdout
        found = re.search(r"Geometry: (\d+)x(\d+)", out)
        return int(found.group(1)), int(found.group(2))

    def log(self):
        return self.run_.log()

    def presents(self):
        return os.path.getsize(self.stamps) // 8

    def reached(self, text, count, frames):
        """Whether the log shows text count times before the program presents `frames` more
        frames (with text None: waits for those frames). A program that presents nothing for WAIT seconds fails the test: a guard against
        a hang, not a measure."""
        start = last = self.presents()
        quiet_since = time.monotonic()
        while True:
            if text is not None and self.log().count(text) >= count:
                return True
            now = self.presents()
            if now - start >= frames:
                return text is not None and self.log().count(text) >= count
            if now != last:
                last, quiet_since = now, time.monotonic()
            elif time.monotonic() - quiet_since > WAIT:
                raise AssertionError("the program presented nothing for %d s:\n%s"
                                     % (WAIT, self.log()))
            if self.run_.process.poll() is not None:
                raise AssertionError("the program ended:\n" + self.log())
            time.sleep(0.02)

    def click_at(self, x, y, result, trace=None):
        """Moves there and clicks until the log shows result once more. The button is held
        until the click is traced (trace) or its result is there, for a few frames at most: the
        pad is read once a frame, and the menu counts as gone when a frame took longer than its
        capture stays fresh (a sanitized build on a busy machine), which drops the press; then
        it is released and pressed again."""
        want = self.log().count(result) + 1
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(round(x)),
                        str(round(y))], check=True)
        # A frame or two reads the pointer where it now is.
        self.reached(None, 0, 2)
        for _ in range(CLICK_ATTEMPTS):
            held = self.log().count(trace or result) + 1
            subprocess.run(["xdotool", "mousedown", "1"], check=True)
            try:
                seen = self.reached(trace or result, held, HOLD_FRAMES)
            finally:
                subprocess.run(["xdotool", "mouseup", "1"], check=True)
            # The release is read before the next press, so that the press is an edge again.
            seen = seen or self.reached(trace or result, held, LATE_FRAMES)
            if seen and self.reached(result, want, RESULT_FRAMES):
                return
        raise AssertionError("clicks at %d,%d never gave %r:\n%s" % (x, y, result, self.log()))

    def click_frame(self, x, y, result, trace=None):
        self.click_at(*window_point(self.size(), x, y), result, trace)

    def click_item(self, item, result):
        self.click_frame(*frame_point(panel_from_trace(self.log()), item), result, LIST_CLICK)

    def wheel(self, button, result):
        """One notch, again when it was dropped (the menu counted as gone when it came). A notch
        that moved the menu (its result's line without the number, e.g. "menu: cursor") was
        taken, however late its line comes: it is never sent again, which would move on past
        the result."""
        want = self.log().count(result) + 1
        moved = result.rsplit(" ", 1)[0] + " "
        for _ in range(WHEEL_ATTEMPTS):
            moves = self.log().count(moved)
            subprocess.run(["xdotool", "click", str(button)], check=True)
            if self.reached(moved, moves + 1, RESULT_FRAMES):
                break
        self.assertTrue(self.reached(result, want, RESULT_FRAMES),
                        "wheel button %d never gave %r:\n%s" % (button, result, self.log()))

    def pause_click_lines(self):
        """The last pause click's line and the six mark lines the pointer writes after it. The
        click's line shows before the marks' lines are written, and other threads' lines may
        come between them: the wait is for the last mark, and only the pointer's lines count."""
        found = []

        def marked():
            log = self.log()
            lines = log[log.rfind(PAUSE_CLICK):].splitlines()
            found[:] = lines[:1] + [l for l in lines[1:] if "menu mouse:   " in l]
            return any("menu mouse:   No: " in l for l in found[1:7])
        if self.run_.wait_while_working(marked, "the pause click's marks"):
            return found
        raise AssertionError("the pause click's marks never came:\n" + self.log())

    def test_list_pause_and_panel(self):
        panel = panel_from_trace(self.log())
        self.assertEqual(sorted(panel[0]), list(range(6)))
        self.assertEqual(sorted(panel[1]), [0, 1])

        # Item 3: the cursor walks there (greyed item 2 skipped) and the item is chosen.
        self.click_item(3, "DbgPrint: menu: chose item 3")
        log = self.log()
        walk = [int(n) for n in re.findall(r"DbgPrint: menu: cursor (\d+)", log)]
        self.assertEqual(walk, [1, 3])
        self.assertRegex(log, r"menu mouse: click at \d+,\d+ in the window, [0-9.]+,[0-9.]+ of "
                              r"640x480, quad 1, [-0-9.]+,[-0-9.]+ in the texture, on item 3")

        # Wheel notches: one up to item 1 (past the greyed one), one down back to 3. The pointer
        # rests over no item meanwhile: over item 3, a frame of a busy machine that outlasts the
        # list's freshness makes the next one take the resting pointer for a move to item 3, and
        # the menu walks there by itself.
        self.rest_pointer()
        self.wheel(4, "DbgPrint: menu: cursor 1")
        self.wheel(5, "DbgPrint: menu: cursor 3")

        # The greyed item and the bar beside the picture are clicked: traced, nothing pressed.
        self.click_item(2, ", on item 2 (cursor 3)")
        _, y = window_point(self.size(), *frame_point(panel_from_trace(self.log()), 0))
        self.click_at(20, y, "of 640x480, quad -1, 0.0,0.0 in the texture, on item -1 (cursor 3)")
        self.click_item(0, "DbgPrint: menu: chose item 0")
        self.assertNotIn("chose item 2", self.log())
        self.assertNotIn("DbgPrint: menu: cursor 2", self.log())

        # The pause screen: its prompts are recognised by colour, a click beside them presses
        # nothing and shows where everything is.
        self.click_item(4, "DbgPrint: menu: screen 1")
        for button in range(4):
            self.run_.wait_for(", button %d\n" % button)
        self.click_frame(600, 40, PAUSE_CLICK)
        prompts = self.pause_click_lines()
        log = self.log()
        self.assertIn("on button -1", prompts[0])
        marks = {}
        for line in prompts[1:7]:
            name = re.search(r"menu mouse:   (\w+): ", line).group(1)
            marks[name] = rectangle(line)
        self.assertEqual(sorted(marks), ["A", "B", "No", "X", "Y", "Yes"])
        sprites = {int(m.group(5)): [float(m.group(i)) for i in range(1, 5)] for m in re.finditer(
            r"menu mouse: pause sprite texture [0-9A-F]{8} \(texels [0-9A-F]{8}\) at "
            r"%s,%s to %s,%s, button (-?\d)" % ((NUMBER,) * 4), log)}
        self.assertEqual(sprites[1], marks["B"])

        # "No": the quit prompt is answered No although "Yes" was lit when the screen came.
        x0, y0, x1, y1 = marks["No"]
        self.click_frame((x0 + x1) / 2, (y0 + y1) / 2, "DbgPrint: pause: quit prompt answered 0",
                         PAUSE_CLICK)
        self.assertRegex(self.log(), r"pause click at [0-9.]+,[0-9.]+ on button -3")

        # B's icon: the sample's B goes back to the list.
        x0, y0, x1, y1 = sprites[1]
        self.click_frame((x0 + x1) / 2, (y0 + y1) / 2, "DbgPrint: pause: button 1", PAUSE_CLICK)
        self.run_.wait_for("DbgPrint: menu: screen 0")
        self.assertNotIn("DbgPrint: pause: quit prompt answered 1", self.log())

        # The panel screen of level 29: the wheel turns its pages, a click presses A.
        self.click_item(5, "DbgPrint: menu: screen 2")
        time.sleep(0.5)  # the list's capture goes stale: panel mode
        self.wheel(4, "DbgPrint: panel: page -1")
        self.wheel(5, "DbgPrint: panel: page 0")
        self.click_frame(320, 240, "DbgPrint: menu: screen 0")
        self.assertNotIn("chose item 2", self.log())


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--shim", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
