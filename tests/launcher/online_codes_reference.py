"""Room codes computed the plain way, from the format's description alone: the value V holds the
check byte (bits 0-7), the address XOR a SplitMix64 mask of the key (8-39), the key (40-59) and
the version 1 (60-63), written as six base-1296 digits, most significant first."""

import re

SEED = 0x566172726F77524D  # the format's seed, the same in every launcher
M64 = (1 << 64) - 1
WORDS = 1296


def mask(key):
    z = (SEED + key * 0x9E3779B97F4A7C15) & M64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    z ^= z >> 31
    return z & 0xFFFFFFFF


def check(w):
    c = (w & 0xFF) ^ 0x2D
    for k in range(1, 7):
        c = (((c << 3) | (c >> 5)) & 0xFF) ^ ((w >> (8 * k)) & 0xFF)
    return c


def value(address, key, version=1):
    """V for a 32-bit address and a 20-bit key."""
    w = (address ^ mask(key)) | key << 32 | version << 52
    return w << 8 | check(w)


def spell(words, v):
    digits = []
    for _ in range(6):
        digits.insert(0, words[v % len(words)].upper())
        v //= len(words)
    return "-".join(digits)


def encode(words, address, key):
    return spell(words, value(address, key))


_indexes = {}


def _index(words):
    if id(words) not in _indexes:
        _indexes[id(words)] = {w: i for i, w in reversed(list(enumerate(words)))}
    return _indexes[id(words)]


def decode(words, text):
    """(address, key, valid) as 32-bit address, or None when the text is no code."""
    pieces = [p for p in re.split("[^a-z]+", text.lower()) if p]
    if len(pieces) != 6 or len(words) != WORDS:
        return None
    v = 0
    for piece in pieces:
        if piece in _index(words):
            digit = _index(words)[piece]
        elif len(piece) < 3:
            return None
        else:
            digit = next((i for i, w in enumerate(words) if w.startswith(piece[:3])), None)
            if digit is None:
                return None
        v = v * WORDS + digit
    if v >= 1 << 62 or check(v >> 8) != v & 0xFF or v >> 60 != 1:
        return None
    key = (v >> 40) & 0xFFFFF
    address = ((v >> 8) & 0xFFFFFFFF) ^ mask(key)
    return address, key, address != 0
