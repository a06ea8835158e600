#!/usr/bin/env python3
"""The stick watch in a program of its own (stickmon_probe): F11 pressed by script arms the watch
over a committed actions record, functions with plain names read and write the watched values,
and F11 again logs the report. The names in the report are checked against nm of the same file."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None
REPORT = re.compile(r"stickmon: (read|write) x(\d+) at \+([0-9A-F]{3}) \(((?: \+[0-9A-F]+)*) \) (\S+)(.*)$")


def run(mode, env_value="1", program=None):
    env = dict(os.environ)
    env.pop("XBE_STICK_MON", None)
    if env_value is not None:
        env["XBE_STICK_MON"] = env_value
    done = subprocess.run([program or ARGS.probe, mode], env=env, capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stderr


def stick_lines(log):
    return [line[line.index("stickmon: "):] for line in log.splitlines() if "stickmon: " in line]


def functions():
    """Function symbols of the probe by nm: name -> (value, size)."""
    out = subprocess.run(["nm", "-S", "--defined-only", ARGS.probe], check=True,
                         capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW":
            table[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
    return table


def records(log):
    """The report's records: (kind, count, offset, fields, place name, place offset, chain)."""
    out = []
    for line in stick_lines(log):
        m = REPORT.match(line)
        if m:
            name, _, offset = m.group(5).rpartition("+0x")
            out.append((m.group(1), int(m.group(2)), int(m.group(3), 16), m.group(4).split(),
                        name, int(offset, 16), m.group(6)))
    return out


class Switch(unittest.TestCase):
    def test_environment_value(self):
        for value, on in [(None, False), ("", False), ("0", False), ("01", False), ("1", True),
                          ("yes", True)]:
            with self.subTest(value=value):
                code, log = run("empty", value)
                self.assertEqual(code, 0, log)
                lines = stick_lines(log)
                if not on:
                    self.assertEqual(lines, [])
                    continue
                self.assertEqual(lines[0], "stickmon: on; F11 starts and stops the watch on "
                                           "player 1's right stick")
                self.assertTrue(lines[1].startswith("stickmon: watching player 1's right stick "
                                                    "(actions 00763260)"))
                # A watch that saw nothing: the count line with 0 and no suffix, then the stop.
                self.assertEqual(lines[2:], ["stickmon: 0 readers", "stickmon: stopped"])
                self.assertIn("[1] stickmon: on;", log)

    def test_held_key_toggles_once(self):
        code, log = run("ticks")
        self.assertEqual(code, 0, log)
        lines = stick_lines(log)
        self.assertEqual(sum("watching" in line for line in lines), 1, lines)
        self.assertEqual(lines[-1], "stickmon: stopped")

    def test_record_not_committed(self):
        code, log = run("early")
        self.assertEqual(code, 0, log)
        self.assertEqual(stick_lines(log)[1:], [
            "stickmon: player 1's actions are not in memory yet (start a level)"] * 2)


class Watch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        code, cls.log = run("watch")
        assert code == 0, cls.log
        cls.records = records(cls.log)
        cls.symbols = functions()

    def find(self, function, kind, offset):
        found = [r for r in self.records if r[4] == function and r[0] == kind and r[2] == offset]
        self.assertEqual(len(found), 1, "%s %s +%X in\n%s" % (function, kind, offset, self.log))
        return found[0]

    def test_places_named_by_symbols(self):
        # An access counts as 16 bytes wide: from +0x14 it also covers +0x18, from +0x118 +0x11C.
        for function, kind, offset, count, fields in [
                ("StickProbeReadX", "read", 0x14, 3, ["+14", "+18"]),
                ("StickProbeWriteLastX", "write", 0x118, 2, ["+118", "+11C"]),
                ("StickProbeReadAt10", "read", 0x10, 1, ["+14", "+18"]),
                ("StickProbeLoadStore", "read", 0x11C, 1, ["+11C"]),
                ("StickProbeLoadStore", "write", 0x11C, 1, ["+11C"]),
                ("StickProbeIncrement", "write", 0x118, 1, ["+118", "+11C"])]:
            with self.subTest(function=function, kind=kind):
                record = self.find(function, kind, offset)
                self.assertEqual(record[1], count)
                self.assertEqual(record[3], fields)
                value, size = self.symbols[function]
                self.assertLess(record[5], max(size, 1), "the place lies outside the function")
                # The callers: main, by its symbol.
                self.assertIn(" < main+0x", record[6])

    def test_read_modify_write_is_one_record(self):
        self.assertEqual([r[0] for r in self.records if r[4] == "StickProbeIncrement"], ["write"])

    def test_unwatched_neighbour_is_stepped_not_recorded(self):
        self.assertEqual([r for r in self.records if r[4] == "StickProbeReadAt1C"], [])
        self.assertNotIn("FAILED", self.log)

    def test_report_order_and_count_line(self):
        lines = stick_lines(self.log)
        self.assertIn("stickmon: %d readers" % len(self.records), lines)
        counts = [r[1] for r in self.records]
        self.assertEqual(counts, sorted(counts, reverse=True))

    def test_stripped_program_names_by_offset(self):
        # Without a symbol table every place takes the "+0x..." form of its offset alone.
        with tempfile.TemporaryDirectory() as folder:
            stripped = os.path.join(folder, "stripped_probe")
            subprocess.run(["strip", "-o", stripped, ARGS.probe], check=True)
            code, log = run("watch", program=stripped)
        self.assertEqual(code, 0, log)
        found = records(log)
        self.assertEqual(len(found), len(self.records))
        for record in found:
            self.assertEqual(record[4], "")
            self.assertRegex(record[6], r"^( < \+0x[0-9a-f]+)*$")

    def test_full_table(self):
        code, log = run("full")
        self.assertEqual(code, 0, log)
        lines = stick_lines(log)
        self.assertIn("stickmon: 512 readers (full)", lines)
        self.assertEqual(len(records(log)), 512)
        self.assertTrue(all(r[4] == "StickProbeManyPlaces" for r in records(log)))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
