#!/usr/bin/env python3
"""Rebuilds the push-buffer walker's fuzz corpus in walk_corpus/: hand-made push buffers with
register writes, draws of every kind, jumps, calls and returns, and commands that do not
decode. Each seed is two u16 word positions (walk start, put pointer) followed by the words of
the main region (guest 0x80010000) and of the buffer after it (guest 0x80020000)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "walk_corpus")
MAIN, SIDE = 0x80010000, 0x80020000


def methods(first, values, same=False):
    return [(0x40000000 if same else 0) | len(values) << 18 | first] + list(values)


def jump(target):
    return [(target - 0x80000000) | 1]


def call(target):
    return [(target - 0x80000000) | 2]


def f(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


RETURN = [0x00020000]


def seed(name, main, side=(), start=0, end=None):
    end = len(main) if end is None else end
    data = struct.pack("<HH", start, end) + struct.pack("<%dI" % len(main), *main)
    if side:
        data += b"\0" * (4 * (0x4000 - len(main))) + struct.pack("<%dI" % len(side), *side)
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    registers = (methods(0x300, [1, 0x302, 0x303]) + methods(0x29C, [0x2601]) +
                 methods(0x9C0, [f(2.0), f(-0.5)]) + methods(0x308, [1]) + methods(0x39C, [0x405]) +
                 methods(0x1EA4, [4]) + methods(0xB80, [f(1), f(2), f(3), f(4)]) +
                 methods(0x1B00, [0x123000, 0x1A129, 0x30201, 0x25, 0, 0x31061F00]) +
                 methods(0x1720, [0x456780]) + methods(0x1760, [0x2042]) +
                 methods(0x1E9C, [0]) + methods(0xB00, [1, 2, 3, 4]) + methods(0x1EA0, [0]) +
                 methods(0x260, [0x11]) + methods(0x32C, [1]) + methods(0x17D0, [0x1000]))
    seed("registers", registers)
    draws = (methods(0x17FC, [5]) + methods(0x1810, [0x02000000, 0x01000003], True) +
             methods(0x17FC, [0]) + methods(0x17FC, [4]) +
             methods(0x1800, [0x10000, 0x30002], True) + methods(0x1808, [4]) + methods(0x17FC, [0]) +
             methods(0x17FC, [6]) + methods(0x1818, [f(1)] * 14, True) + methods(0x17FC, [0]) +
             methods(0x17FC, [5]))
    for v in range(3):
        draws += methods(0x1A10, [f(v), f(1), f(0), f(1)]) + methods(0x1880, [f(v), f(v + 1)])
    draws += methods(0x17FC, [0])
    seed("draws", draws)
    seed("jumps", jump(SIDE) + methods(0x300, [1]),
         methods(0x304, [1]) + jump(MAIN + 4) + methods(0x308, [1]))
    side = [0] * (0x40 * 10 // 4)
    for k in range(1, 10):
        at = 0x40 * k // 4
        body = methods(0x400 + 4 * k, [k]) + (call(SIDE + 0x40 * (k + 1)) if k < 9 else []) + RETURN
        side[at:at + len(body)] = body
    seed("calls", call(SIDE + 0x40) + methods(0x300, [1]), side)
    seed("resume", jump(SIDE) + methods(0x300, [1]) + jump(MAIN + 0x800),
         methods(0x304, [1]) + [0x80000000] + jump(0xFFFFFFFC))
    seed("loop", jump(SIDE) + methods(0x300, [1]), jump(SIDE))
    seed("bad", methods(0x300, [1]) + [0x80000000] + RETURN + methods(0x304, [2, 3]), start=0, end=6)


if __name__ == "__main__":
    main()
