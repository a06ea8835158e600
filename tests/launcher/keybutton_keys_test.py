#!/usr/bin/env python3
"""Real key presses (xdotool on an X display of the test's own) into a capturing key button.

Run under own_display.py with the probe program as the argument. Checks the right-hand
modifiers told apart by their scan codes, the keypad with Num Lock on and off, shifted and
Ctrl-held keys, F1 and Escape, a held key, and a German layout's AltGr and keypad comma.
"""
import subprocess
import sys
import time
import unittest

PROBE = None
WAIT = 20


class Probe:
    def __init__(self):
        self.process = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        assert self.read() == "ready"
        self.window = self.find_window()

    def read(self):
        return self.process.stdout.readline().strip()

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.read()

    def find_window(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid),
                                    "--name", "^KeyButton probe$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        raise AssertionError("no probe window")

    def state(self):
        """(key, capturing, Changed count) once the X server's events have been handled."""
        # The probe reads stdin in its event loop: a round trip through xdotool's sync and a
        # short settle lets the key events arrive first.
        time.sleep(0.3)
        key, capturing, changed = self.ask("state")[len("state "):].split("|")
        return key, capturing == "1", int(changed)

    def close(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.flush()
        self.process.wait(WAIT)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class RealKeys(unittest.TestCase):
    def setUp(self):
        subprocess.run(["setxkbmap", "us"], check=True)
        self.probe = Probe()

    def tearDown(self):
        self.probe.close()

    def capture(self, *keys, held=None):
        """Starts a capture (with the held key already down), presses keys and returns the
        state. Keys are xdotool key arguments; a number is an X key code."""
        if held:
            xdotool("keydown", held)
        try:
            self.assertEqual(self.probe.ask("start"), "capturing")
            for key in keys:
                xdotool("key", key)
            return self.probe.state()
        finally:
            if held:
                xdotool("keyup", held)

    def test_names_on_a_us_layout(self):
        # xdotool sends a modifier's key symbol from the left-hand key, so the right-hand keys
        # go by their X key codes.
        cases = [
            ("62", None, "Right Shift"), ("Shift_L", None, "Left Shift"),
            ("105", None, "Right Ctrl"), ("Control_L", None, "Left Ctrl"),
            ("108", None, "Right Alt"), ("Alt_L", None, "Left Alt"),
            ("1", "Shift_L", "1"), ("a", "Control_L", "A"), ("slash", "Shift_L", "/"),
            ("F12", None, "F12"), ("KP_Multiply", None, "Numpad *"), ("KP_Enter", None, "Enter"),
            ("Prior", None, "Page Up"),
        ]
        changed = 0
        for key, held, name in cases:
            with self.subTest(key=key, held=held):
                changed += 1
                self.assertEqual(self.capture(key, held=held), (name, False, changed))

    def test_keypad_follows_num_lock(self):
        # The keypad's 1 key (KP_End unshifted) whatever Num Lock's state, then the other state.
        first = self.capture("KP_End")
        self.assertIn(first[0], ("End", "Numpad 1"))
        xdotool("key", "Num_Lock")
        second = self.capture("KP_End")
        self.assertEqual({first[0], second[0]}, {"End", "Numpad 1"})
        self.assertEqual(second[1:], (False, 2))

    def set_num_lock(self):
        if self.capture("KP_End")[0] == "End":
            xdotool("key", "Num_Lock")
        self.assertEqual(self.capture("KP_End")[0], "Numpad 1")

    def test_f1_escape_and_a_held_key(self):
        self.assertEqual(self.capture("F1"), ("", True, 0))
        xdotool("key", "Escape")
        self.assertEqual(self.probe.state(), ("", False, 0))
        self.assertEqual(self.probe.ask("start"), "capturing")
        # Held: the X server repeats the press; the button binds it once.
        xdotool("keydown", "q")
        time.sleep(1.2)
        xdotool("keyup", "q")
        self.assertEqual(self.probe.state(), ("Q", False, 1))

    def test_german_layout(self):
        subprocess.run(["setxkbmap", "de"], check=True)
        self.set_num_lock()
        key, capturing, changed = self.capture("108")  # AltGr
        self.assertEqual((key, capturing), ("Right Alt", False))
        # The keypad's decimal key sends a comma on this layout (KP_Delete unshifted).
        self.assertEqual(self.capture("KP_Delete"), ("Numpad .", False, changed + 1))


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
