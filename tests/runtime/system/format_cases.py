"""Cases for the guest formatter, with what Python's % formatting makes of them.

Usage: format_cases.py SEED COUNT
Prints one line per case: the format, the argument words and the expected text, separated by
blanks. The format and the text are hexadecimal bytes; the words are comma-separated
hexadecimal values, where "s:<hex>" stands for the address of a guest string with those bytes
("-" for no words). Fixed cases come first, then COUNT random ones.

The formatter follows the host's printf; Python's % agrees with it except in these places, which
the cases stay out of (the C++ test covers them with cases of its own):
  - a precision of 0 with the value 0 prints no digits in C, "0" in Python;
  - C ignores "+" and " " for unsigned conversions, and "0" when an integer has a precision;
  - "#" gives "0" for octal in C, "0o" in Python, and no prefix for a zero in hexadecimal;
  - "0" pads infinities with blanks in C, with zeros in Python;
  - "#", "0", "+", " " and a precision with c are undefined in C;
  - glibc's "#" with g drops the trailing zeros when rounding carries the value to the next
    power of ten (999999.5 gives "1.E+06", not "1.00000E+06").
Each conversion yields at most 511 characters; s strings are appended without padding.
"""
import random
import struct
import sys

PIECE_LIMIT = 511
INT_CONVERSIONS = "diuxXo"
FLOAT_CONVERSIONS = "efgEG"
FLAGS = {
    "d": "-+ 0", "i": "-+ 0", "u": "-0", "o": "-0", "x": "-0#", "X": "-0#", "c": "-",
    "e": "-+ #0", "f": "-+ #0", "g": "-+ #0", "E": "-+ #0", "G": "-+ #0",
}
SIZE_PREFIXES = ["", "", "", "l", "h", "ll", "hh", "I"]
SPECIAL_WORDS = [0, 1, 7, 9, 10, 255, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 123456789]
SPECIAL_DOUBLES = [0.0, -0.0, 1.0, 1.5, -2.25, 0.1, 1e-5, 123456789.125, 1e100, -1e-300,
                   1.7976931348623157e308, 5e-324, 3.141592653589793, float("inf"),
                   float("-inf"), 999999.5, 0.00001234, 1e15, 1e16]


class Case:
    def __init__(self):
        self.format = b""
        self.words = []
        self.expected = b""

    def text(self, text):
        self.format += text
        self.expected += text

    def line(self):
        words = ",".join(self.words) if self.words else "-"
        return "%s %s %s" % (self.format.hex() or "-", words, self.expected.hex() or "-")


def signed(word):
    return word - (1 << 32) if word & 0x80000000 else word


def add_int(case, flags, width, precision, conversion, word, prefix=""):
    spec = "%" + flags + width + precision
    python_value = signed(word) if conversion in "di" else word
    if conversion == "c":
        python_value = word
    piece = (spec + conversion) % python_value
    case.format += (spec + prefix + conversion).encode()
    case.words.append("%x" % word)
    case.expected += piece.encode("latin-1")[:PIECE_LIMIT]


def add_float(case, flags, width, precision, conversion, value, prefix=""):
    spec = "%" + flags + width + precision
    piece = (spec + conversion) % value
    case.format += (spec + prefix + conversion).encode()
    low, high = struct.unpack("<II", struct.pack("<d", value))
    case.words += ["%x" % low, "%x" % high]
    case.expected += piece.encode()[:PIECE_LIMIT]


def add_string(case, flags, width, precision, text):
    case.format += ("%" + flags + width + precision + "s").encode()
    case.words.append("s:" + text.hex())
    case.expected += text


def rounds_to_power_of_ten(value, precision):
    """Whether g's rounding to its significant digits carries into the next power of ten."""
    digits = 6 if precision == "" else max(1, int(precision[1:] or "0"))
    if value == 0 or value != value or value in (float("inf"), float("-inf")):
        return False
    exponent = int((("%." + str(digits - 1) + "e") % value).split("e")[1])
    return abs(value) < 10.0 ** exponent


def random_word(rng):
    if rng.random() < 0.4:
        return rng.choice(SPECIAL_WORDS)
    return rng.getrandbits(rng.choice([4, 8, 16, 32]))


def random_double(rng):
    pick = rng.random()
    if pick < 0.4:
        return rng.choice(SPECIAL_DOUBLES)
    if pick < 0.7:
        return rng.uniform(-1e6, 1e6)
    while True:
        value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if value == value:  # not a NaN
            return value


def random_fields(rng, conversion):
    allowed = FLAGS[conversion]
    flags = "".join(rng.choice(allowed) for _ in range(rng.choice([0, 0, 1, 1, 2, 3])))
    width = ""
    roll = rng.random()
    if roll < 0.4:
        width = str(rng.randint(1, 20))
    elif roll < 0.5:
        width = str(rng.randint(100, 700))
    precision = ""
    if conversion != "c":
        roll = rng.random()
        if roll < 0.3:
            precision = "." + str(rng.randint(0, 20))
        elif roll < 0.35:
            precision = "."
        elif roll < 0.4:
            precision = "." + str(rng.randint(100, 600))
    return flags, width, precision


def random_conversion(rng, case):
    conversion = rng.choice(INT_CONVERSIONS + FLOAT_CONVERSIONS + "csp%")
    if conversion == "%":
        case.format += b"%%"
        case.expected += b"%"
        return
    if conversion == "s":
        text = bytes(rng.randint(32, 126) for _ in range(rng.randint(0, 40))).replace(b"%", b"")
        flags, width, precision = random_fields(rng, "d")
        add_string(case, flags.replace("0", ""), width, precision, text)
        return
    prefix = rng.choice(SIZE_PREFIXES)
    if conversion == "p":
        flags, width, precision = random_fields(rng, "x")
        word = random_word(rng)
        if precision in (".", ".0") and word == 0:
            word = 1
        if precision:
            flags = flags.replace("0", "")
        if word == 0:
            flags = flags.replace("#", "")
        spec = "%" + flags + width + precision
        case.format += (spec + prefix + "p").encode()
        case.words.append("%x" % word)
        case.expected += ((spec + "x") % word).encode()[:PIECE_LIMIT]
        return
    flags, width, precision = random_fields(rng, conversion)
    if conversion in INT_CONVERSIONS or conversion == "c":
        word = random_word(rng)
        if conversion == "c":
            word = rng.randint(32, 126)
        if precision:
            flags = flags.replace("0", "")
            if precision in (".", ".0") and word == 0:
                word = 1
        if conversion in "xX" and word == 0:
            flags = flags.replace("#", "")
        add_int(case, flags, width, precision, conversion, word, prefix)
    else:
        value = random_double(rng)
        if value in (float("inf"), float("-inf")):
            flags = flags.replace("0", "")
        if conversion in "gG" and "#" in flags and rounds_to_power_of_ten(value, precision):
            flags = flags.replace("#", "")
        add_float(case, flags, width, precision, conversion, value, prefix)


def fixed_cases():
    cases = []

    def make(build):
        case = Case()
        build(case)
        cases.append(case)

    make(lambda c: c.text(b"plain text, no conversions"))
    make(lambda c: (c.text(b"a"), add_int(c, "", "", "", "d", 42), c.text(b"b")))
    for conversion in INT_CONVERSIONS:
        for word in SPECIAL_WORDS:
            make(lambda c, conversion=conversion, word=word:
                 add_int(c, "", "", "", conversion, word))
            make(lambda c, conversion=conversion, word=word:
                 add_int(c, "-", "12", "", conversion, word))
            make(lambda c, conversion=conversion, word=word:
                 add_int(c, "0", "12", "", conversion, word))
            make(lambda c, conversion=conversion, word=word:
                 add_int(c, "", "", ".8", conversion, word))
    for conversion in FLOAT_CONVERSIONS:
        for value in SPECIAL_DOUBLES:
            make(lambda c, conversion=conversion, value=value:
                 add_float(c, "", "", "", conversion, value))
            make(lambda c, conversion=conversion, value=value:
                 add_float(c, "+", "14", ".3", conversion, value))
            make(lambda c, conversion=conversion, value=value:
                 add_float(c, "#", "", ".0", conversion, value))
    # One conversion longer than 511 characters, and a long float.
    make(lambda c: add_int(c, "", "600", "", "d", 5))
    make(lambda c: add_int(c, "-", "600", "", "x", 0xABC))
    make(lambda c: add_int(c, "", "", ".600", "u", 77))
    make(lambda c: add_float(c, "", "", ".400", "f", 1.7976931348623157e308))
    make(lambda c: add_float(c, "", "", ".500", "e", 5e-324))
    # Mixed arguments: words and doubles keep their places.
    make(lambda c: (add_int(c, "", "", "", "d", 1), c.text(b" "),
                    add_float(c, "", "", ".2", "f", 2.5), c.text(b" "),
                    add_string(c, "", "", "", b"three"), c.text(b" "),
                    add_int(c, "", "", "", "c", 52), c.text(b"!")))
    return cases


def main():
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    lines = [case.line() for case in fixed_cases()]
    for _ in range(count):
        case = Case()
        for _ in range(rng.randint(1, 6)):
            if rng.random() < 0.4:
                case.text(bytes(rng.randint(32, 126) for _ in range(rng.randint(1, 8)))
                          .replace(b"%", b"#"))
            random_conversion(rng, case)
        lines.append(case.line())
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
