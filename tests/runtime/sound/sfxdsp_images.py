#!/usr/bin/env python3
"""Writes DSP effects images from their documented layout, with what loading each must give.

Prints one block per case:
  case <name>
  image <hex bytes>
  x <index>:<value> ...        every non-zero X-memory word after loading (hex)
  fx <i> <name> <state> <io0> ... <io7>   one per effect line expected in the log (hex)
  known <0|1>
  end
"""
import random
import struct

NAMES = {(144, 184): "fan-out", (192, 156): "iir2", (4844, 2216): "i3dl2 reverb",
         (464, 372): "crosstalk", (168, 112): "2:1 mixer", (496, 156): "capture"}
X_WORDS = 4096


class Image:
    """Fields placed at byte offsets; anything unset is zero."""

    def __init__(self, b, c, n, data, effects, count=None, skipped=None):
        self.fields = []  # (offset, value)
        self.fields.append((0x800, b))
        self.fields.append((0x804, c))
        self.fields.append((0x80C, n))
        for i in range(c):
            self.fields.append((0x818 + 4 * i, (skipped or [0] * c)[i]))
        self.data_at = 0x818 + 4 * c
        for j, w in enumerate(data):
            self.fields.append((self.data_at + 4 * j, w))
        self.table_at = self.data_at + 4 * n
        self.fields.append((self.table_at, len(effects) if count is None else count))
        self.fields.append((self.table_at + 4, 0x5EED))
        for i, (size0, v, size1) in enumerate(effects):
            at = self.table_at + 8 + 32 * i
            self.fields += [(at, 0x100 * i), (at + 4, size0), (at + 8, v), (at + 12, size1),
                            (at + 16, 0), (at + 20, 7 * i), (at + 24, 0), (at + 28, 3)]
        self.b, self.c, self.n, self.data, self.effects = b, c, n, data, effects
        self.count = len(effects) if count is None else count
        self.size = max(off + 4 for off, _ in self.fields)

    def bytes(self, length=None):
        out = bytearray(self.size)
        for off, value in self.fields:
            out[off:off + 4] = struct.pack("<I", value & 0xFFFFFFFF)
        return bytes(out[:self.size if length is None else length])

    def expect(self, length=None):
        """X memory and effect lines for the image cut to length bytes."""
        length = self.size if length is None else length

        def present(off):
            return off + 4 <= length

        b = self.b if present(0x800) else 0
        c = self.c if present(0x804) else 0
        n = self.n if present(0x80C) else 0
        # A cut image loses fields; the layout is then read from the zeros in their place.
        data_at, table_at = 0x818 + 4 * c, 0x818 + 4 * (c + n)
        words = {off: v for off, v in self.fields}

        def word(off):
            return words.get(off, 0) & 0xFFFFFFFF if present(off) else 0

        base = b + 128
        x = [0] * X_WORDS
        for j in range(n):
            if base + j > X_WORDS - 1:
                break
            x[base + j] = word(data_at + 4 * j) & 0xFFFFFF
        count = min(word(table_at), 64)
        lines = []
        for i in range(count):
            at = table_at + 8 + 32 * i
            name = NAMES.get((word(at + 4), word(at + 12)), "unknown")
            state = (base + (word(at + 8) - data_at) // 4) % (1 << 32)
            io = [x[(state + k) % X_WORDS] for k in range(5, 13)]
            lines.append((i, name, state, io))
        known = any(name != "unknown" for _, name, _, _ in lines)
        return x, lines, known


def emit(name, image, length=None):
    x, lines, known = image.expect(length)
    print("case", name)
    print("image", image.bytes(length).hex() or "-")
    print("x", " ".join("%x:%x" % (i, v) for i, v in enumerate(x) if v))
    for i, nm, state, io in lines:
        print("fx", i, nm.replace(" ", "_"), "%x" % state, " ".join("%x" % w for w in io))
    print("known", int(known))
    print("end")


def main():
    rng = random.Random(104)
    kinds = list(NAMES)

    def rand_words(k):
        return [rng.getrandbits(32) for _ in range(k)]

    # Sizes at the edge of recognition.
    emit("reverb sizes", Image(0, 0, 40, rand_words(40), [(4844, 0x818, 2216)]))
    emit("reverb sizes off by one", Image(0, 0, 40, rand_words(40), [(4844, 0x818, 2217)]))
    # c = 3, n = 10, B = 0x100: data at 0x824 to X 0x180, count at 0x84C, descriptors at 0x854.
    img = Image(0x100, 3, 10, [0xAB000000 | j for j in range(10)], [(192, 0x824 + 8, 156)],
                skipped=[0xDEAD, 0xBEEF, 0xF00D])
    assert img.data_at == 0x824 and img.table_at == 0x84C
    emit("skipped words", img)
    # The state at the first data word, before it, and far past X memory.
    emit("state at base", Image(0x20, 2, 16, rand_words(16), [(168, 0x820, 112)]))
    emit("state before data", Image(0x20, 2, 16, rand_words(16), [(168, 0x818, 112), (168, 0x81E, 112)]))
    emit("state past x", Image(0, 0, 8, rand_words(8), [(144, 0xFFFFFFFC, 184)]))
    # Every known kind plus an unknown and a capture, packed into one image.
    effects = [(k[0], 0x818 + 4 * 20 * i, k[1]) for i, k in enumerate(kinds)] + [(1, 0x818, 2)]
    emit("every kind", Image(0x40, 0, 160, rand_words(160), effects))
    emit("only unknown", Image(0, 0, 4, rand_words(4), [(1, 0x818, 2)]))
    # Data that runs off the end of X memory, and bases past it.
    emit("data to the end", Image(3900, 1, 300, rand_words(300), [(192, 0x81C, 156)]))
    emit("base past x", Image(4000, 0, 10, rand_words(10), [(192, 0x818, 156)]))
    emit("base wraps", Image(0xFFFFFFF0, 0, 10, rand_words(10), [(192, 0x818, 156)]))
    # A skip count whose byte offset needs more than 32 bits: nothing lies there.
    huge = Image(0, 0, 4, rand_words(4), [(192, 0x818, 156)])
    huge.fields[1] = (0x804, 0x40000000)
    huge.c = 0x40000000
    emit("huge skip count", huge)
    # More than 64 effects.
    many = [(kinds[i % len(kinds)][0], 0x818 + 4 * (i % 50), kinds[i % len(kinds)][1]) for i in range(100)]
    emit("100 effects", Image(0, 0, 60, rand_words(60), many))
    emit("count word says 100, 3 described", Image(0, 0, 10, rand_words(10), many[:3], count=100))
    # Cuts at every field boundary and one byte before each.
    cut = Image(0x10, 1, 24, rand_words(24), [(144, 0x81C, 184), (464, 0x830, 372), (5, 0x818, 6)])
    for length in sorted({max(0, off + d) for off, _ in cut.fields for d in (-1, 0, 3, 4)} | {0, 1}):
        if length <= cut.size:
            emit("cut at %d" % length, cut, length)


if __name__ == "__main__":
    main()
