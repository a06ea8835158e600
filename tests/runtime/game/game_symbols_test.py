#!/usr/bin/env python3
"""The game program's symbols (nm as the oracle): every game-specific override is defined
strongly and once, beside the converted body it calls, and every hook the converted code calls
is defined."""

import argparse
import struct
import subprocess
import sys
import unittest

ARGS = None
OVERRIDES = ["00236030", "0020C200", "002401F0", "00240570", "0020C3B0", "0020C870", "003F9CB0",
             "002EDDD0", "FFFF0000", "FFFF0001", "FFFF0002", "003D3D00"]
HOOKS = ["VarrowMpMenuCursor", "VarrowOnlineItems", "VarrowOnlineOptions", "VarrowPauseItems",
         "VarrowPauseOptions", "VarrowHitDamage", "VarrowListItem", "VarrowListGlyph",
         "VarrowListItemDrawn", "VarrowPanelQuad", "VarrowSpriteDraw", "VarrowTextQuad",
         "VarrowQuitChoice"]


def symbols():
    out = subprocess.run(["nm", "-C", ARGS.game], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            name = parts[2].split("(", 1)[0]
            table.setdefault(name, []).append(parts[1])
    return table


class Symbols(unittest.TestCase):
    def test_overrides_strong_once_beside_their_bodies(self):
        table = symbols()
        for address in OVERRIDES:
            with self.subTest(address=address):
                self.assertEqual(table.get("sub_" + address), ["T"])
                self.assertEqual(table.get("__imp__sub_" + address), ["T"])

    def test_hooks_defined(self):
        table = symbols()
        for hook in HOOKS:
            with self.subTest(hook=hook):
                self.assertEqual(table.get(hook), ["T"])

    def test_wait_test_is_not_replaced(self):
        # The title's own body and its weak alias only: no replacement defines it strongly.
        table = symbols()
        self.assertEqual(table.get("sub_FFFF0003"), ["W"])
        self.assertEqual(table.get("__imp__sub_FFFF0003"), ["T"])

    def test_position_independent_executable(self):
        # The stick watch names places by their offset from __executable_start, which equals
        # the symbol values in the file only when the program is linked position-independent:
        # an ELF file of type ET_DYN with an interpreter, its image starting at 0.
        with open(ARGS.game, "rb") as f:
            header = f.read(64)
            self.assertEqual(header[:4], b"\x7fELF")
            self.assertEqual(header[4], 2)  # 64-bit
            e_type, = struct.unpack_from("<H", header, 16)
            self.assertEqual(e_type, 3)  # ET_DYN
            phoff, = struct.unpack_from("<Q", header, 32)
            phentsize, phnum = struct.unpack_from("<HH", header, 54)
            f.seek(phoff)
            types = [struct.unpack_from("<I", f.read(phentsize))[0] for _ in range(phnum)]
        self.assertIn(3, types)  # PT_INTERP: a program, not a library
        out = subprocess.run(["nm", ARGS.game], check=True, capture_output=True,
                             text=True).stdout
        start = [line.split()[0] for line in out.splitlines()
                 if line.endswith(" __executable_start")]
        self.assertEqual([int(v, 16) for v in start], [0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
