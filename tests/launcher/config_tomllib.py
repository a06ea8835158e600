#!/usr/bin/env python3
"""Independent TOML reader and writer for the settings document's tests.

  check <toml> <json>   read <toml> with tomllib and compare it with the JSON document
  same <a> <b>          read both with tomllib; they must hold the same values
  write <toml>          write a hand-made settings file covering TOML's value forms
"""
import json
import math
import sys
import tomllib


def load(path):
    with open(path, "rb") as f:
        return tomllib.load(f)


def equal(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(equal(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(equal(x, y) for x, y in zip(a, b))
    return a == b


# Written by hand, not by a TOML library: the forms a user or another program may produce.
HAND_WRITTEN = r'''# settings written by hand
display_mode = "windowed"   # a comment
'aspect' = '16:9'
frame_rate = 120.0
render_percent = +150
volume = 0x40
cutscene_volume = 0o10
film_grain = 0b101
width = 1_920
height = 1080
system_link_key = 2097153
big = 4294967297
vsync = false
smaa = 1
gpu = "auto"
language = """
french"""
join_ip = '127.0.0.1:3074'
audio_device = "Gr\u00fc\u00dfe \"out\" \\ \t"
pi = 3.14159
huge = 1e300
when = 1979-05-27T07:32:00-08:00
day = 1979-05-27
"dotted.key" = 5
mouse.look = true
"it's" = "a key with a quote"
"tab\tkey" = 'tab'
"line\nkey" = 1
"" = "the empty key"

[player1]
keyboard = "all"
controller = 'Pad 1'
keys = { a = "Space", b = ["E", "Mouse 2"], x = "NONE", lt = ["Q", 3, "Mouse 3"] }
"a'b" = { "in\tline" = 1, "x'y" = [1, 2] }

[player1.multiplayer]
mouse_sensitivity = 250

[player2.keys]
rt = [ "Left Ctrl",
       "Mouse 1", ]

[[servers]]
name = "a"

[[servers]]
name = "b"
"it's" = true

["quote's"."tab\there"]
"new\nline" = 2
'''


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        got = load(argv[2])
        with open(argv[3], encoding="utf-8") as f:
            expected = json.load(f)
        if not equal(got, expected):
            print("tomllib read:", got)
            print("expected:    ", expected)
            return 1
        return 0
    if len(argv) == 4 and argv[1] == "same":
        a, b = load(argv[2]), load(argv[3])
        if not equal(a, b):
            print("first: ", a)
            print("second:", b)
            return 1
        return 0
    if len(argv) == 3 and argv[1] == "write":
        with open(argv[2], "w", encoding="utf-8", newline="\n") as f:
            f.write(HAND_WRITTEN)
        load(argv[2])  # the text itself must be valid TOML
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
