#!/usr/bin/env python3
"""Rebuilds the XBE parser's fuzz corpus in xbe_corpus/: a small two-section image in a few
shapes (retail and debug keys, TLS in the headers, in a section and absent, cut short)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "xbe_corpus")

BASE = 0x10000
RETAIL = (0xA8FC57AB, 0x5B6D40B6)
DEBUG = (0x94859D4B, 0xEFB1F152)


def image(keys=RETAIL, tls="section"):
    f = bytearray(0x800)
    f[0:4] = b"XBEH"

    def put(offset, fmt, *values):
        struct.pack_into("<" + fmt, f, offset, *values)

    entry, thunk = 0x10600, 0x10700
    put(0x104, "III", BASE, 0x400, 0x1000)
    put(0x118, "IIII", BASE + 0x180, 2, BASE + 0x200, 0)
    put(0x128, "I", entry ^ keys[0])
    tls_at = {"section": 0x10740, "headers": BASE + 0x300, "none": 0}[tls]
    put(0x12C, "IIII", tls_at, 0x10000, 0, 0)
    put(0x158, "I", thunk ^ keys[1])
    put(0x160, "II", 1, BASE + 0x280)
    put(0x188, "I", 0x42500001)
    # .text and .data, both pre-load, raw data at file offset = address - base
    put(0x200, "IIIIII", 0x6, 0x10400, 0x200, 0x400, 0x200, BASE + 0x2A0)
    put(0x238, "IIIIII", 0x3, 0x10600, 0x200, 0x600, 0x200, BASE + 0x2A8)
    f[0x280:0x288] = b"XBOXKRNL"
    put(0x288, "HHHH", 1, 0, 5849, 0x4000)
    f[0x2A0:0x2A6] = b".text\0"
    f[0x2A8:0x2AE] = b".data\0"
    put(0x700, "IIII", 0x8000009C, 0x800000A0, 0x80000009, 0)
    directory = struct.pack("<IIIIII", 0x10780, 0x10788, 0x10790, 0, 0x10, 0)
    if tls == "section":
        f[0x740:0x758] = directory
    elif tls == "headers":
        f[0x300:0x318] = directory
    return bytes(f)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    seeds = {
        "retail": image(),
        "debug": image(DEBUG),
        "tls_headers": image(tls="headers"),
        "no_tls": image(tls="none"),
        "cut_short": image()[:0x300],
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
