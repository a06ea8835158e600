#!/usr/bin/env python3
"""Chip vertex programs against a reference interpreter.

The interpreter below decodes the 128-bit instruction words and runs them with the semantics
of the chip family's vertex-program extension (NV_vertex_program / NV_vertex_program1_1):
a vector (MAC) and a scalar (ILU) operation per instruction reading three sources A, B, C
(temporary, input or constant with swizzle and negation; constants optionally relative to
a0.x), the scalar one on C's first component; both read before either writes; paired with a
vector operation, the scalar result goes to R1. The same programs go through the translator
to HLSL and run on lavapipe (gpu_vertex_program_probe); every output the vertex stage hands
on must agree. Encodings the chip does not define must be refused.
"""
import math
import random
import subprocess
import sys

TEMP, INPUT, CONST = 1, 2, 3
MACS = ["NOP", "MOV", "MUL", "ADD", "MAD", "DP3", "DPH", "DP4", "DST", "MIN", "MAX", "SLT", "SGE", "ARL"]
ILUS = ["NOP", "MOV", "RCP", "RCC", "RSQ", "EXP", "LOG", "LIT"]
OUTPUTS = {"pos": 0, "d0": 3, "d1": 4, "fog": 5, "pts": 6, "b0": 7, "b1": 8, "t0": 9, "t1": 10, "t2": 11, "t3": 12}


def src(kind, reg=0, swizzle="xyzw", neg=False):
    return (kind, reg, ["xyzw".index(ch) for ch in swizzle], 1 if neg else 0)


NONE = (0, 0, [0, 1, 2, 3], 0)


def mask(text):
    return sum(bit for ch, bit in zip("xyzw", (8, 4, 2, 1)) if ch in text)


def encode(mac="NOP", ilu="NOP", const=0, v=0, a=NONE, b=NONE, c=NONE, mac_mask="", temp=0,
           ilu_mask="", out="", out_to=None, out_ilu=False, rel=False, final=False, bank=1,
           raw_mac=None, raw_ilu=None, raw_out=None):
    sw = lambda s: s[2][0] << 6 | s[2][1] << 4 | s[2][2] << 2 | s[2][3]
    mac_n = MACS.index(mac) if raw_mac is None else raw_mac
    ilu_n = ILUS.index(ilu) if raw_ilu is None else raw_ilu
    address = OUTPUTS[out_to] if out_to else 0
    if raw_out is not None:
        address = raw_out
    w1 = ilu_n << 25 | mac_n << 21 | const << 13 | v << 9 | a[3] << 8 | sw(a)
    w2 = a[1] << 28 | a[0] << 26 | b[3] << 25 | sw(b) << 17 | b[1] << 13 | b[0] << 11 | c[3] << 10 | sw(c) << 2 | c[1] >> 2
    w3 = ((c[1] & 3) << 30 | c[0] << 28 | mask(mac_mask) << 24 | temp << 20 | mask(ilu_mask) << 16 |
          mask(out) << 12 | bank << 11 | address << 3 | (4 if out_ilu else 0) | (2 if rel else 0) | (1 if final else 0))
    return [0, w1 & 0xFFFFFFFF, w2 & 0xFFFFFFFF, w3 & 0xFFFFFFFF]


# ---- the reference interpreter: decodes words on its own ----

def field(word, low, bits):
    return (word >> low) & ((1 << bits) - 1)


def run(words, inputs, constants, position=None):
    """The values the vertex stage hands on; with position (a list), the position register is
    put there too."""
    constants = [list(c) for c in constants]  # a vertex's constant writes are its own
    temps = [[0.0] * 4 for _ in range(12)]
    pos = [0.0, 0.0, 0.0, 1.0]
    outs = {k: [0.0] * 4 for k in range(13)}
    outs[6] = [1.0] * 4  # the point size register starts at the draw's point size (1 here)
    a0 = 0

    def reg(kind, n, w1, rel):
        if kind == TEMP:
            return pos if n == 12 else temps[n]
        if kind == INPUT:
            return inputs[field(w1, 9, 4)]
        index = field(w1, 13, 8) + (a0 if rel else 0)
        return constants[min(max(index, 0), 191)]

    for i in range(len(words) // 4):
        w = words[4 * i:4 * i + 4]
        mac, ilu = field(w[1], 21, 4), field(w[1], 25, 4)
        rel = field(w[3], 1, 1)

        def operand(mux, n, neg, swz):
            value = reg(mux, n, w[1], rel)
            out = [value[s] for s in swz]
            return [-x for x in out] if neg else out

        A = operand(field(w[2], 26, 2), field(w[2], 28, 4), field(w[1], 8, 1),
                    [field(w[1], 6 - 2 * k, 2) for k in range(4)])
        B = operand(field(w[2], 11, 2), field(w[2], 13, 4), field(w[2], 25, 1),
                    [field(w[2], 23 - 2 * k, 2) for k in range(4)])
        C = operand(field(w[3], 28, 2), field(w[2], 0, 2) << 2 | field(w[3], 30, 2), field(w[2], 10, 1),
                    [field(w[2], 8 - 2 * k, 2) for k in range(4)])
        dot = lambda n: sum(A[k] * B[k] for k in range(n))
        m = {1: lambda: A, 2: lambda: [A[k] * B[k] for k in range(4)], 3: lambda: [A[k] + C[k] for k in range(4)],
             4: lambda: [A[k] * B[k] + C[k] for k in range(4)], 5: lambda: [dot(3)] * 4,
             6: lambda: [dot(3) + B[3]] * 4, 7: lambda: [dot(4)] * 4,
             8: lambda: [1.0, A[1] * B[1], A[2], B[3]], 9: lambda: [min(A[k], B[k]) for k in range(4)],
             10: lambda: [max(A[k], B[k]) for k in range(4)],
             11: lambda: [1.0 if A[k] < B[k] else 0.0 for k in range(4)],
             12: lambda: [1.0 if A[k] >= B[k] else 0.0 for k in range(4)]}.get(mac, lambda: None)()
        x = C[0]

        def lit():
            power = max(-128.0, min(128.0, C[3]))
            return [1.0, max(x, 0.0), (max(C[1], 0.0) ** power) if x > 0 else 0.0, 1.0]

        def rcc():
            r = 1.0 / x
            mag = min(max(abs(r), 5.42101086e-20), 1.84467441e19)
            return [-mag if r < 0 else mag] * 4

        def log():
            e = math.floor(math.log2(abs(x)))
            return [float(e), abs(x) / 2.0 ** e, math.log2(abs(x)), 1.0]

        l = {1: lambda: C, 2: lambda: [1.0 / x] * 4, 3: rcc, 4: lambda: [1.0 / math.sqrt(abs(x))] * 4,
             5: lambda: [2.0 ** math.floor(x), x - math.floor(x), 2.0 ** x, 1.0], 6: log, 7: lit}.get(ilu, lambda: None)()
        temp = field(w[3], 20, 4)

        def write(target, value, bits):
            for k, bit in enumerate((8, 4, 2, 1)):
                if bits & bit:
                    target[k] = value[k]

        target = lambda n: pos if n == 12 else temps[n]
        if mac == 13:
            a0 = math.floor(A[0])
        if m is not None:
            write(target(temp), m, field(w[3], 24, 4))
        if l is not None:
            write(target(1 if mac != 0 else temp), l, field(w[3], 16, 4))
        value = l if field(w[3], 2, 1) else m
        n = field(w[3], 3, 8)
        if value is not None and field(w[3], 11, 1):
            write(pos if n == 0 else outs[n], value, field(w[3], 12, 4))
        elif value is not None:
            write(constants[n], value, field(w[3], 12, 4))
        if field(w[3], 0, 1):
            break
    sat = lambda v: [min(max(x, 0.0), 1.0) for x in v]
    if position is not None:
        position[:] = pos
    return sat(outs[3]) + sat(outs[4]) + sat(outs[7]) + sat(outs[8]) + outs[9] + outs[10] + outs[11] + outs[12] + [outs[5][0], outs[6][0]]


# ---- the table ----

def V(n, swizzle="xyzw", neg=False): return src(INPUT, 0, swizzle, neg)
def R(n, swizzle="xyzw", neg=False): return src(TEMP, n, swizzle, neg)
def K(swizzle="xyzw", neg=False): return src(CONST, 0, swizzle, neg)


def position():
    return encode("MOV", v=0, a=src(INPUT), out="xyzw", out_to="pos")


def program(*instructions):
    words = position()
    body = list(instructions)
    body[-1] = body[-1][:3] + [body[-1][3] | 1]
    for ins in body:
        words += ins
    return words


def cases():
    t = []
    # Each vector operation on an input (v1) and a constant, result to oT0.
    for op in MACS[1:13]:
        t.append((f"{op}", program(
            encode(op, v=1, const=4, a=src(INPUT), b=src(CONST), c=src(CONST, 0, "wzyx"),
                   out="xyzw", out_to="t0"))))
    t.append(("swizzle and negation", program(
        encode("MOV", v=2, a=src(INPUT, 0, "wzyx", True), out="xyzw", out_to="t1"),
        encode("MUL", v=1, const=3, a=src(INPUT, 0, "xxyy"), b=src(CONST, 0, "zwzw", True),
               out="xyzw", out_to="t2"))))
    t.append(("write masks", program(
        encode("MOV", const=9, a=src(CONST), mac_mask="xyzw", temp=0),
        encode("MOV", v=1, a=src(INPUT), mac_mask="xz", temp=0),
        encode("MOV", v=2, a=src(INPUT), out="yw", out_to="t3"),
        encode("MOV", a=src(TEMP, 0), out="xyzw", out_to="t0"))))
    for value in (2.0, 2.75, -0.5):
        t.append((f"a0.x from {value}", program(
            encode("ARL", v=5, a=src(INPUT, 0, "xxxx")),
            encode("MOV", const=20, rel=True, a=src(CONST), out="xyzw", out_to="t0"),
            encode("ADD", const=30, v=1, rel=True, a=src(INPUT), c=src(CONST), out="xyzw", out_to="t1")), value))
    for op in ILUS[1:]:
        t.append((f"scalar {op}", program(
            encode(ilu=op, v=3, c=src(INPUT, 0, "yzwx"), ilu_mask="xyzw", temp=5),
            encode("MOV", a=src(TEMP, 5), out="xyzw", out_to="t0"),
            encode(ilu=op, v=4, c=src(INPUT), out="xyzw", out_to="t1", out_ilu=True))))
    t.append(("paired units: the scalar result goes to R1, both read old values", program(
        encode("MOV", v=1, a=src(INPUT), mac_mask="xyzw", temp=1),
        encode("MUL", ilu="RSQ", v=2, a=src(TEMP, 1), b=src(INPUT), c=src(INPUT, 0, "zzzz"),
               mac_mask="xyzw", temp=3, ilu_mask="xy", out="xyzw", out_to="t0"),
        encode("MOV", a=src(TEMP, 1), out="xyzw", out_to="t1"),
        encode("MOV", a=src(TEMP, 3), out="xyzw", out_to="t2"))))
    t.append(("a temporary and an output in one instruction", program(
        encode("MAD", v=1, const=2, a=src(INPUT), b=src(CONST), c=src(INPUT, 0, "wwww"),
               mac_mask="xyzw", temp=11, out="xyzw", out_to="t3"),
        encode("ADD", a=src(TEMP, 11), c=src(TEMP, 11, "wzyx"), out="xyzw", out_to="t2"))))
    t.append(("colours saturate, fog and point size", program(
        encode("MOV", v=1, a=src(INPUT), out="xyzw", out_to="d0"),
        encode("MOV", v=2, a=src(INPUT, 0, "xxxx", True), out="xyzw", out_to="d1"),
        encode("MOV", v=3, a=src(INPUT), out="x", out_to="fog"),
        encode("MOV", v=4, a=src(INPUT, 0, "yyyy"), out="x", out_to="pts"),
        encode("MOV", v=6, a=src(INPUT), out="xyzw", out_to="b0"))))
    t.append(("back colours beside the front ones", program(
        encode("MOV", v=1, a=src(INPUT), out="xyzw", out_to="d0"),
        encode("MOV", v=2, a=src(INPUT, 0, "wzyx"), out="xyzw", out_to="b0"),
        encode("MUL", v=3, const=7, a=src(INPUT), b=src(CONST), out="xyzw", out_to="b1"),
        encode("MOV", v=4, a=src(INPUT), out="xz", out_to="b1"))))
    t.append(("constant writes seen by later reads, masked, from either unit", program(
        encode("MUL", v=1, const=5, a=src(INPUT), b=src(CONST), out="xyzw", bank=0, raw_out=5),
        encode("MOV", const=5, a=src(CONST), out="xyzw", out_to="t0"),
        encode(ilu="RCP", v=2, c=src(INPUT, 0, "yyyy"), out="yw", out_ilu=True, bank=0, raw_out=191),
        encode("MOV", const=191, a=src(CONST), out="xyzw", out_to="t1"),
        encode("ADD", v=3, const=6, a=src(CONST), c=src(INPUT), out="xyzw", bank=0, raw_out=6),
        encode("ADD", v=3, const=6, a=src(CONST), c=src(INPUT), out="xyzw", out_to="t2"))))
    for value in (40.0, 41.0, 42.0):
        t.append((f"relative read of written constants, a0.x = {value}", program(
            encode("MOV", v=1, a=src(INPUT), out="xyzw", bank=0, raw_out=41),
            encode("MOV", v=2, a=src(INPUT), out="xyzw", bank=0, raw_out=43),
            encode("ARL", v=5, a=src(INPUT, 0, "xxxx")),
            encode("MOV", const=1, rel=True, a=src(CONST), out="xyzw", out_to="t0"),
            encode("MOV", const=0, rel=True, a=src(CONST, 0, "wzyx"), out="xyzw", out_to="t3")), value))
    t.append(("nothing runs after the final instruction",
              position() + encode("MOV", v=1, a=src(INPUT), out="xyzw", out_to="t0", final=True) +
              encode("MOV", v=2, a=src(INPUT), out="xyzw", out_to="t0")))
    return t


def refusals():
    good = lambda **kw: position() + encode(**dict(dict(mac="MOV", v=1, a=src(INPUT), out="xyzw", out_to="t0", final=True), **kw))
    return [
        ("empty program", []),
        ("unknown vector operation", good(raw_mac=14)),
        ("unknown scalar operation", good(raw_ilu=9)),
        ("temporary past R12", good(a=src(TEMP, 13))),
        ("constant past 191", good(a=src(CONST), const=200)),
        ("output register 1", good(raw_out=1)),
        ("output register past 12", good(raw_out=40)),
        ("constant write past 191", good(bank=0, raw_out=192)),
        ("source without a kind", good(mac="ADD", c=NONE)),
    ]


def vector(rng):
    return [round(rng.uniform(-3, 3), 3) for _ in range(4)]


def main():
    probe = sys.argv[1]
    rng = random.Random(32)
    lines, expected, names = [], [], []
    for name, words, *arl in cases():
        inputs = [[0.0, 0.0, 0.0, 1.0]] + [vector(rng) for _ in range(15)]
        inputs[3] = [abs(x) + 0.25 for x in inputs[3]]  # logarithms and roots of positives
        inputs[4] = [0.5, 0.75, 1.5, 2.0]
        if arl:
            inputs[5] = [arl[0]] * 4
        constants = [vector(rng) for _ in range(192)]
        lines.append(f"case {len(words)} " + " ".join(f"{w:08x}" for w in words))
        lines.append(" ".join(repr(x) for v in inputs for x in v))
        lines.append(" ".join(repr(x) for v in constants for x in v))
        expected.append(run(words, inputs, constants))
        names.append(name)
    for name, words in refusals():
        lines.append(f"case {len(words)} " + " ".join(f"{w:08x}" for w in words))
        lines.append(" ".join(["0"] * 64))
        lines.append(" ".join(["0"] * 768))
        expected.append(None)
        names.append("refused: " + name)
    result = subprocess.run([probe], input="\n".join(lines) + "\n\n", capture_output=True, text=True)
    answers = result.stdout.splitlines()
    if result.returncode != 0 or len(answers) != len(names):
        print(result.stdout, result.stderr)
        print(f"FAIL probe exit {result.returncode}, {len(answers)} answers for {len(names)} cases")
        return 1
    failures = 0
    for name, want, answer in zip(names, expected, answers):
        if want is None:
            if answer != "refused":
                print(f"FAIL {name}: {answer[:200]}")
                failures += 1
            continue
        if not answer.startswith("ok "):
            print(f"FAIL {name}: {answer[:400]}")
            failures += 1
            continue
        got = [float(x) for x in answer.split()[1:]]
        bad = [k for k, (g, e) in enumerate(zip(got, want)) if not abs(g - e) <= 1e-4 * max(1.0, abs(e))]
        if bad:
            failures += 1
            print(f"FAIL {name}: outputs {bad}: got {[got[k] for k in bad]} want {[want[k] for k in bad]}")
    print(f"vertex programs: {len(names)} cases,", "all agree" if not failures else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
