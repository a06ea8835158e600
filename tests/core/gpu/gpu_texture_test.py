#!/usr/bin/env python3
"""Every texture format the chip samples, decoded by gpu_texture_probe and by this file's own
decoder, written from the formats' published layouts: the byte size of the whole texture and
every decoded face and level must agree (packed YUV within 1 of 255 per channel, for the
rounding of the conversion).

Layout: swizzled levels interleave the bits of x, y and z (x first; a coordinate whose bits
are used up drops out); levels follow each other; cube faces are padded to 128 bytes;
compressed formats keep their 4x4 blocks in rows. Decoded colour texels are B, G, R, A bytes,
depth texels floats in [0, 1] (fixed formats) or as stored (floating-point formats).
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

# format number: (bytes per texel or block, linear, kind)
FORMATS = {
    0x00: (1, False, "Y8"), 0x01: (1, False, "AY8"), 0x02: (2, False, "A1R5G5B5"),
    0x03: (2, False, "X1R5G5B5"), 0x04: (2, False, "A4R4G4B4"), 0x05: (2, False, "R5G6B5"),
    0x06: (4, False, "A8R8G8B8"), 0x07: (4, False, "X8R8G8B8"), 0x0B: (1, False, "P8"),
    0x0C: (8, False, "DXT"), 0x0E: (16, False, "DXT"), 0x0F: (16, False, "DXT"),
    0x10: (2, True, "A1R5G5B5"), 0x11: (2, True, "R5G6B5"), 0x12: (4, True, "A8R8G8B8"),
    0x13: (1, True, "Y8"), 0x16: (2, True, "R8B8"), 0x17: (2, True, "G8B8"),
    0x19: (1, False, "A8"), 0x1A: (2, False, "A8Y8"), 0x1B: (1, True, "AY8"),
    0x1C: (2, True, "X1R5G5B5"), 0x1D: (2, True, "A4R4G4B4"), 0x1E: (4, True, "X8R8G8B8"),
    0x1F: (1, True, "A8"), 0x20: (2, True, "A8Y8"), 0x24: (2, True, "YUY2"),
    0x25: (2, True, "UYVY"), 0x27: (2, False, "R6G5B5"), 0x28: (2, False, "G8B8"),
    0x29: (2, False, "R8B8"), 0x2A: (4, False, "D24S8"), 0x2B: (4, False, "F24S8"),
    0x2C: (2, False, "D16"), 0x2D: (2, False, "F16"), 0x2E: (4, True, "D24S8"),
    0x2F: (4, True, "F24S8"), 0x30: (2, True, "D16"), 0x31: (2, True, "F16"),
    0x32: (2, False, "Y16"), 0x33: (4, False, "HILO16"), 0x35: (2, True, "Y16"),
    0x36: (4, True, "HILO16"), 0x37: (2, True, "R6G5B5"), 0x38: (2, False, "R5G5B5A1"),
    0x39: (2, False, "R4G4B4A4"), 0x3A: (4, False, "A8B8G8R8"), 0x3B: (4, False, "B8G8R8A8"),
    0x3C: (4, False, "R8G8B8A8"), 0x3D: (2, True, "R5G5B5A1"), 0x3E: (2, True, "R4G4B4A4"),
    0x3F: (4, True, "A8B8G8R8"), 0x40: (4, True, "B8G8R8A8"), 0x41: (4, True, "R8G8B8A8"),
}


def widen(value, bits):
    """An n-bit channel to 8 bits by repeating its high bits."""
    value &= (1 << bits) - 1
    out, have = 0, 0
    while have < 8:
        out = (out << bits) | value
        have += bits
    return out >> (have - 8)


def swizzle(x, y, z, w, h, d):
    offset, bit, b = 0, 0, 0
    while (1 << b) < w or (1 << b) < h or (1 << b) < d:
        for coord, size in ((x, w), (y, h), (z, d)):
            if (1 << b) < size:
                offset |= ((coord >> b) & 1) << bit
                bit += 1
        b += 1
    return offset


def rgba(kind, raw, palette):
    """(r, g, b, a) of one texel's bytes."""
    v = int.from_bytes(raw, "little")
    if kind == "A8R8G8B8": return (v >> 16 & 255, v >> 8 & 255, v & 255, v >> 24)
    if kind == "X8R8G8B8": return (v >> 16 & 255, v >> 8 & 255, v & 255, 255)
    if kind == "A8B8G8R8": return (v & 255, v >> 8 & 255, v >> 16 & 255, v >> 24)
    if kind == "B8G8R8A8": return (v >> 8 & 255, v >> 16 & 255, v >> 24, v & 255)
    if kind == "R8G8B8A8": return (v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255)
    if kind == "R5G6B5": return (widen(v >> 11, 5), widen(v >> 5, 6), widen(v, 5), 255)
    if kind == "A1R5G5B5": return (widen(v >> 10, 5), widen(v >> 5, 5), widen(v, 5), 255 * (v >> 15))
    if kind == "X1R5G5B5": return (widen(v >> 10, 5), widen(v >> 5, 5), widen(v, 5), 255)
    if kind == "A4R4G4B4": return (widen(v >> 8, 4), widen(v >> 4, 4), widen(v, 4), widen(v >> 12, 4))
    if kind == "R5G5B5A1": return (widen(v >> 11, 5), widen(v >> 6, 5), widen(v >> 1, 5), 255 * (v & 1))
    if kind == "R4G4B4A4": return (widen(v >> 12, 4), widen(v >> 8, 4), widen(v >> 4, 4), widen(v, 4))
    if kind == "R6G5B5": return (widen(v >> 10, 6), widen(v >> 5, 5), widen(v, 5), 255)
    if kind == "Y8": return (v, v, v, 255)
    if kind == "AY8": return (v, v, v, v)
    if kind == "A8": return (0, 0, 0, v)
    if kind == "A8Y8": return (v & 255, v & 255, v & 255, v >> 8)
    if kind == "G8B8": return (0, v >> 8, v & 255, 255)
    if kind == "R8B8": return (v >> 8, 0, v & 255, 255)
    if kind == "Y16": return (v >> 8, v >> 8, v >> 8, 255)
    if kind == "HILO16": return (0, v >> 24, v >> 8 & 255, 255)
    if kind == "P8":
        c = palette[v] if palette else 0
        return (c >> 16 & 255, c >> 8 & 255, c & 255, c >> 24)
    raise ValueError(kind)


def yuv(kind, pair, x):
    if kind == "YUY2":
        y, u, v = pair[(x & 1) * 2], pair[1], pair[3]
    else:
        y, u, v = pair[(x & 1) * 2 + 1], pair[0], pair[2]
    c, d, e = 1.164383 * (y - 16), u - 128, v - 128
    clamp = lambda f: int(round(min(max(f, 0.0), 255.0)))
    return (clamp(c + 1.596027 * e), clamp(c - 0.391762 * d - 0.812968 * e), clamp(c + 2.017232 * d), 255)


def depth(kind, raw):
    v = int.from_bytes(raw, "little")
    if kind == "D24S8": return (v >> 8) / 16777215.0
    if kind == "D16": return v / 65535.0
    if kind == "F24S8":
        f = struct.unpack("<f", struct.pack("<I", (v >> 8) << 8))[0]
        return f if math.isfinite(f) else 0.0
    e, m = v >> 10 & 31, v & 1023
    if e == 31: return 0.0
    return math.ldexp(m, -24) if e == 0 else math.ldexp(m | 1024, e - 25)


def level_size(w, h, d, level):
    return max(w >> level, 1), max(h >> level, 1), max(d >> level, 1)


def level_bytes(fmt, desc, level):
    size, linear, kind = FORMATS[fmt]
    w, h, d = level_size(desc["w"], desc["h"], desc["d"], level)
    if linear: return desc["pitch"] * desc["h"]
    if kind == "DXT": return max(w // 4, 1) * max(h // 4, 1) * d * size
    return w * h * d * size


def decode(fmt, desc, data, palette):
    size, linear, kind = FORMATS[fmt]
    face_bytes = sum(level_bytes(fmt, desc, l) for l in range(desc["levels"]))
    if desc["cube"]: face_bytes = (face_bytes + 127) // 128 * 128
    total = face_bytes * (6 if desc["cube"] else 1)
    out = bytearray()
    for face in range(6 if desc["cube"] else 1):
        at = face * face_bytes
        for level in range(desc["levels"]):
            n = level_bytes(fmt, desc, level)
            chunk = data[at:at + n]
            at += n
            if kind == "DXT":
                out += chunk
                continue
            w, h, d = level_size(desc["w"], desc["h"], desc["d"], level)
            for z in range(d):
                for y in range(h):
                    for x in range(w):
                        o = y * desc["pitch"] + x * size if linear else swizzle(x, y, z, w, h, d) * size
                        raw = chunk[o:o + size]
                        if kind in ("D24S8", "D16", "F24S8", "F16"):
                            out += struct.pack("<f", depth(kind, raw))
                        elif kind in ("YUY2", "UYVY"):
                            r, g, b, a = yuv(kind, chunk[o & ~3:(o & ~3) + 4], x)
                            out += bytes((b, g, r, a))
                        else:
                            r, g, b, a = rgba(kind, raw, palette)
                            out += bytes((b, g, r, a))
    return total, bytes(out)


def shapes(fmt):
    size, linear, kind = FORMATS[fmt]
    if linear:
        for w, h in ((33, 17), (1, 1), (64, 3)):
            yield dict(w=w, h=h, d=1, levels=1, cube=0, pitch=(w * size + 63) // 64 * 64 + (64 if h == 3 else 0))
        return
    yield dict(w=4, h=4, d=1, levels=1, cube=0, pitch=0)
    yield dict(w=16, h=4, d=1, levels=5, cube=0, pitch=0)   # mips down to 1 x 1
    yield dict(w=2, h=8, d=1, levels=4, cube=0, pitch=0)
    yield dict(w=8, h=8, d=1, levels=4, cube=1, pitch=0)    # cube faces
    if kind != "DXT":
        yield dict(w=4, h=2, d=8, levels=4, cube=0, pitch=0)  # volume


def main():
    probe = sys.argv[1]
    rng = random.Random(32)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        jobs, lines = [], []
        for fmt in sorted(FORMATS):
            for n, desc in enumerate(shapes(fmt)):
                kind = FORMATS[fmt][2]
                face = sum(level_bytes(fmt, desc, l) for l in range(desc["levels"]))
                if desc["cube"]: face = (face + 127) // 128 * 128
                data = bytes(rng.randrange(256) for _ in range(face * (6 if desc["cube"] else 1)))
                palette = [rng.randrange(1 << 32) for _ in range(256)] if kind == "P8" else None
                tex, pal, out = (os.path.join(tmp, f"{fmt:02x}_{n}_{what}") for what in ("tex", "pal", "out"))
                with open(tex, "wb") as f: f.write(data)
                if palette:
                    with open(pal, "wb") as f: f.write(struct.pack("<256I", *palette))
                lines.append(" ".join([hex(fmt), str(desc["w"]), str(desc["h"]), str(desc["d"]), str(desc["levels"]),
                                       str(desc["cube"]), str(desc["pitch"]), tex, pal if palette else "-", out]))
                jobs.append((fmt, kind, desc, data, palette, out))
        run = subprocess.run([probe], input="\n".join(lines) + "\n\n", capture_output=True, text=True)
        answers = run.stdout.split()
        if run.returncode != 0 or len(answers) != len(jobs):
            print(run.stdout, run.stderr)
            print(f"FAIL probe exit {run.returncode}: {len(answers)} answers for {len(jobs)} textures")
            return 1
        for (fmt, kind, desc, data, palette, out), answer in zip(jobs, answers):
            total, expected = decode(fmt, desc, data, palette)
            name = f"format {fmt:#04x} {kind} {desc}"
            if answer == "fail" or int(answer) != total:
                print(f"FAIL {name}: {answer} != total {total}")
                failures += 1
                continue
            with open(out, "rb") as f: got = f.read()
            if len(got) != len(expected):
                print(f"FAIL {name}: {len(got)} bytes != {len(expected)}")
                failures += 1
                continue
            tolerance = 1 if kind in ("YUY2", "UYVY") else 0
            if kind in ("D24S8", "D16", "F24S8", "F16"):
                a = struct.unpack(f"<{len(got) // 4}f", got)
                b = struct.unpack(f"<{len(expected) // 4}f", expected)
                bad = [i for i, (p, q) in enumerate(zip(a, b)) if abs(p - q) > 1e-6 * max(1.0, abs(q))]
            else:
                bad = [i for i, (p, q) in enumerate(zip(got, expected)) if abs(p - q) > tolerance]
            if bad:
                i = bad[0]
                print(f"FAIL {name}: {len(bad)} values differ, first at {i}")
                failures += 1
    print(f"texture formats: {len(jobs)} textures,", "all agree" if not failures else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
