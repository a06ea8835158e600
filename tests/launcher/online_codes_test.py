"""Room codes of the launcher against the reference in online_codes_reference.py: 100,000 random
rooms and the corners encode to the same words and decode back; golden codes pin the format
(seed, word order, layout) across launchers; a table of typed and pasted texts decodes as the
reference says, and the cases that must fail do.

Usage: online_codes_test.py <online_probe> <roomwords.txt>"""

import ipaddress
import random
import subprocess
import sys

import online_codes_reference as ref

# Codes given out by launchers: these must keep decoding to the same rooms.
GOLDEN = [
    ("203.0.113.7", 0x12345, "ECSTASY-RULEBOOK-ATLAS-UNBUTTONED-EXCERPT-PYTHON"),
    ("198.51.100.200", 0, "DUFFEL-FEMUR-OPOSSUM-LAPTOP-BALANCING-RELIC"),
    ("1.2.3.4", 0xFFFFF, "JOURNAL-PELICAN-BODY-FRAGMENT-LIQUID-NEBULA"),
    ("255.255.255.255", 1, "DUFFEL-FENCE-BAKERY-UNOPENED-OILINESS-GOTHIC"),
]


def ip_text(address):
    return str(ipaddress.IPv4Address(address))


def run_probe(probe, commands):
    run = subprocess.run([probe], input="\n".join(commands) + "\n", capture_output=True,
                         text=True, timeout=600)
    if run.returncode != 0:
        print(run.stderr)
        raise SystemExit(f"FAIL: the probe exited with {run.returncode}")
    return run.stdout.splitlines()


def decoded(result):
    """The probe's answer for a reference result."""
    if result is None:
        return "null 0 0"
    address, key, valid = result
    return f"{ip_text(address)} {key} {int(valid)}"


def ending_with(words, digit, key):
    """A room whose code's last word has the given index."""
    for address in range(1, 1 << 20):
        if ref.value(address, key) % len(words) == digit:
            return address
    raise AssertionError("no such room")


def decode_table(words):
    """(label, text, expected result or None for a failure)."""
    room = (0xCB007107, 0xABCDE)  # 203.0.113.7
    code = ref.encode(words, *room)
    parts = code.split("-")
    ok = (room[0], room[1], True)
    v = ref.value(*room)
    last = words[-1]
    bad_version = ref.value(room[0], room[1], version=3)  # bit 61 set, check byte right
    rows = [
        ("upper case", code, ok),
        ("lower case", code.lower(), ok),
        ("mixed case", "-".join(p.capitalize() for p in parts), ok),
        ("blanks", " ".join(parts), ok),
        ("commas and blanks", ", ".join(parts), ok),
        ("several hyphens", "---".join(parts), ok),
        ("line breaks", "\r\n".join(parts) + "\n", ok),
        ("digits and dots between", "1.".join(parts), ok),
        ("punctuation around", f'  "{code}"!  ', ok),
        ("three-letter cuts", "-".join(p[:3] for p in parts), ok),
        ("wrong endings", "-".join(p[:3] + "qxz" for p in parts), ok),
        ("a cut beside full words", "-".join([parts[0][:3]] + parts[1:]), ok),
        ("five words", "-".join(parts[:5]), None),
        ("seven words", "code " + code, None),
        ("a two-letter piece", "-".join(parts[:5] + [parts[5][:2]]), None),
        ("a one-letter piece", "-".join(["a"] + parts[1:]), None),
        ("an unknown prefix", "-".join(parts[:5] + ["xqz"]), None),
        ("empty text", "", None),
        ("six last words", "-".join([last] * 6), None),
        ("bit 61 with a good check byte", ref.spell(words, bad_version), None),
        ("bad check byte", ref.spell(words, v ^ 1), None),
        ("a value of 2^62", ref.spell(words, 1 << 62), None),
        ("address 0.0.0.0", ref.encode(words, 0, 0x777), (0, 0x777, False)),
    ]
    for digit in (1280, 1281):
        address = ending_with(words, digit, 0x4242)
        rows.append((f"last word {digit} ({words[digit]})", ref.encode(words, address, 0x4242),
                     (address, 0x4242, True)))
        rows.append((f"last word {digit} cut", "-".join(
            p[:3] for p in ref.encode(words, address, 0x4242).split("-")), (address, 0x4242, True)))
    return rows


def main(probe, word_file):
    with open(word_file, encoding="utf-8") as f:
        words = [w for w in f.read().split("\n") if w]
    failures = []

    rng = random.Random(20261214)
    rooms = [(rng.getrandbits(32), rng.randrange(0x100000)) for _ in range(100000)]
    corners = [(a, k) for a in (0, 1, 0x7F000001, 0xFFFFFFFF, 0xC0A80001)
               for k in (0, 1, 0xFFFFE, 0xFFFFF)]
    rooms = corners + rooms
    commands = [f"encode {ip_text(a)} {k}" for a, k in rooms]
    expected_codes = [ref.encode(words, a, k) for a, k in rooms]
    commands += [f"decode {c.encode().hex()}" for c in expected_codes]
    expected = expected_codes + [decoded(ref.decode(words, c)) for c in expected_codes]
    # Round trips themselves, so a reference fault cannot hide a launcher fault.
    for (a, k), c in zip(rooms, expected_codes):
        if ref.decode(words, c) != (a, k, a != 0):
            failures.append(f"reference round trip {ip_text(a)} {k}")

    # Null and IPv6 addresses encode as 0.0.0.0; a 21-bit key is taken as its low 20 bits.
    commands += ["encode null 5", "encode ::1 5", "encode ::ffff:1.2.3.4 5",
                 f"encode 9.8.7.6 {0x100000 | 0x321}"]
    expected += [ref.encode(words, 0, 5)] * 3 + [ref.encode(words, 0x09080706, 0x321)]

    for address, key, code in GOLDEN:
        commands.append(f"encode {address} {key}")
        expected.append(code)
        if ref.encode(words, int(ipaddress.IPv4Address(address)), key) != code:
            failures.append(f"the reference does not give the golden code for {address} {key}")

    table = decode_table(words)
    commands += [f"decode {text.encode().hex()}" for _, text, _ in table]
    expected += [decoded(result) for _, _, result in table]
    for label, text, result in table:
        if ref.decode(words, text) != result:
            failures.append(f"reference disagrees with the table: {label}")

    labels = [f"encode {ip_text(a)} {k}" for a, k in rooms] + \
             [f"decode {c}" for c in expected_codes] + \
             ["null address", "IPv6 address", "IPv4-mapped IPv6 address", "21-bit key"] + \
             [f"golden {a} {k}" for a, k, _ in GOLDEN] + [f"table: {label}" for label, _, _ in table]
    got = run_probe(probe, commands)
    if len(got) != len(expected):
        failures.append(f"{len(got)} answers for {len(expected)} commands")
    for label, want, have in zip(labels, expected, got):
        if want != have:
            failures.append(f"{label}: expected {want!r}, got {have!r}")
    for failure in failures[:40]:
        print("FAIL:", failure)
    print(f"{len(rooms)} rooms, {len(table)} table rows, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
