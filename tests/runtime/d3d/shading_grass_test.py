#!/usr/bin/env python3
"""The grass row's smooth limit on a blade's bend, run on lavapipe (shading_grass_probe), against
a numpy model of the same arithmetic in double precision.

The model: base = R3 + c[100]; s = R5.x; kw = c[101].w; to = c[101].xyz - base * kw;
far = |to|; len = far / max(1 / s + kw, 1e-30) when s > 0, else 0, and 1e30 when not below
1e30; eased = len / (1 + (len / 40)^4)^(1/4). When far > 0 and eased < 0.999 len, the point
moves to base + to * eased / far, which the probe prints as (2x - 1, 1 - 2y, z, 1); otherwise
the position is left alone (-5 four times). Bend lengths far past the wake ease to just under
40, up to the 1e30 cap: in single precision (len / 40)^4 overflows there, which must not turn
the eased length into 0."""
import subprocess
import sys

import numpy as np

WAKE = 40.0
LEFT = [-5.0] * 4


def model(c100, c101, r3, r5):
    base = np.array(r3[:3], dtype=np.float64) + np.array(c100[:3], dtype=np.float64)
    s, kw = float(r5[0]), float(c101[3])
    to = np.array(c101[:3], dtype=np.float64) - base * kw
    far = float(np.linalg.norm(to))
    length = far / max(1.0 / s + kw, 1e-30) if s > 0 else 0.0
    if not length < 1e30:
        length = 1e30
    q = length / WAKE
    eased = length / (1.0 + q ** 4) ** 0.25 if q < 1e70 else WAKE
    if far > 0 and eased < 0.999 * length:
        p = base + to * (eased / far)
        return [2.0 * p[0] - 1.0, 1.0 - 2.0 * p[1], p[2], 1.0]
    return LEFT


def case(name, far_x, s, kw=0.0, base=(0.0, 0.0, 0.0), c101_yz=(0.0, 0.0)):
    c100 = [base[0], base[1], 0.0, 0.0]
    r3 = [0.0, 0.0, base[2], 0.0]
    c101 = [far_x, c101_yz[0], c101_yz[1], kw]
    r5 = [s, 0.0, 0.0, 0.0]
    return name, c100, c101, r3, r5


CASES = [
    case("a short bend is left alone", 10.0, 1.0),
    case("a bend of 30 eases", 30.0, 1.0),
    case("a bend of 100 eases towards the wake", 100.0, 1.0),
    case("a bend of 1e6", 1e6, 1.0),
    case("a bend of 2e11, where the fourth power overflows single precision", 2e11, 1.0),
    case("a bend of 1e12", 1e12, 1.0),
    case("a bend of 1e21 from a strong pull", 100.0, 1e19),
    case("a bend past the 1e30 cap", 10.0, 1e35),
    case("the blade's stiffness and base", 50.0, 1.0, 0.5, (1.0, 2.0, 3.0), (10.0, -20.0)),
    case("no bend without a positive strength", 500.0, 0.0),
]


def main():
    probe = sys.argv[1]
    lines = [" ".join(repr(float(x)) for x in (*c100, *c101, *r3, *r5)) for _, c100, c101, r3, r5 in CASES]
    result = subprocess.run([probe], input="\n".join(lines) + "\n\n", capture_output=True, text=True)
    answers = result.stdout.splitlines()
    if result.returncode != 0 or len(answers) != len(CASES):
        print(result.stdout, result.stderr)
        print(f"FAIL probe exit {result.returncode}, {len(answers)} answers for {len(CASES)} cases")
        return 1
    failures = 0
    for (name, *values), answer in zip(CASES, answers):
        want = model(*values)
        if not answer.startswith("ok "):
            print(f"FAIL {name}: {answer}")
            failures += 1
            continue
        got = [float(x) for x in answer.split()[1:]]
        if not all(abs(g - w) <= 1e-4 * max(1.0, abs(w)) for g, w in zip(got, want)):
            print(f"FAIL {name}: got {got}, want {want}")
            failures += 1
        else:
            print(f"ok {name}: {got}")
    print(f"grass: {len(CASES)} cases,", "all agree" if not failures else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
