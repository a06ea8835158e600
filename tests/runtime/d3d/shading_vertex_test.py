#!/usr/bin/env python3
"""The vertex side of the fur shells' row and of a per-pixel lighting row, run on lavapipe
(shading_vertex_probe), against a numpy model of the same arithmetic in double precision.

Both rows recover the view position from the screen position the program leaves (p): w = p.w,
z = -w, clip = (p.xy - c59.xy) * w / c58.xy, then x = (clip.x - c99.z z - c99.w) / c99.x and
y = (clip.y - c100.z z - c100.w) / c100.y.
Fur: the specular colour is saturate(R1.y * c180.xyz), the key light's share k of it in the
diffuse and specular sum (0 when the sum is not above 1e-4); x0 = (R2.xyz, saturate(c181.x *
xc.x)), x1 = (x, y, z, k).
Lighting: x0 = (R2.xyz, clamp(oD0.a, 0, 4)) (the ambient form's fourth component is 1), x1 = (x,
y, z, 0); the specular colour is left as the program wrote it (0 here)."""
import subprocess
import sys

import numpy as np


def sat(x):
    return np.clip(x, 0.0, 1.0)


def view(p, c58, c59, c99, c100):
    w = p[3]
    z = -w
    clip = (p[:2] - c59[:2]) * w / c58[:2]
    return np.array([(clip[0] - c99[2] * z - c99[3]) / c99[0],
                     (clip[1] - c100[2] * z - c100[3]) / c100[1], z])


def model(kind, p, c58, c59, c99, c100, r1, r2, c180, d0, c181, xc):
    position = view(p, c58, c59, c99, c100)
    if kind == "fur":
        d1 = sat(r1[1] * c180[:3])
        key = d1.sum()
        total = key + d0[:3].sum()
        x0 = list(r2[:3]) + [sat(c181[0] * xc[0])]
        x1 = list(position) + [key / total if total > 1e-4 else 0.0]
        return x0 + x1 + list(d1) + [0.0]
    x0 = list(r2[:3]) + [float(np.clip(d0[3], 0.0, 4.0))]
    return x0 + list(position) + [0.0] + [0.0] * 4


def case(name, kind, p, r1=(0, 0, 0, 0), r2=(0, 0, 1, 0), c180=(0, 0, 0, 0), d0=(0.5, 0.5, 0.5, 1),
         shell=0.0, xc=1.0, c58=(320, -240, 1, 0), c59=(320, 240, 0, 0), c99=(1, 0, 0, 0),
         c100=(0, 1, 0, 0)):
    groups = [p, c58, c59, c99, c100, r1, r2, c180, d0, (shell, 0, 0, 0), (xc, 0, 0, 0)]
    return name, kind, [np.array(g, np.float64) for g in groups]


CASES = [
    case("fur: the screen centre at w 1", "fur", (320, 240, 0.5, 1)),
    case("fur: a corner at w 4 through a projection with offsets", "fur", (40, 400, 0.2, 4),
         c99=(1.5, 0, 0.25, 0.1), c100=(0, 2.0, -0.5, 0.3)),
    case("fur: half a shell, the key light a third of the light", "fur", (100, 100, 0.5, 2),
         r1=(0, 0.5, 0, 0), c180=(0.4, 0.2, 0.0, 0), d0=(0.2, 0.1, 0.0, 1), shell=0.5),
    case("fur: a key light past 1 is saturated, shell past 1 too", "fur", (600, 20, 0.5, 1),
         r1=(0, 3.0, 0, 0), c180=(0.5, 0.25, 1.0, 0), d0=(0, 0, 0, 1), shell=1.5, xc=1.0),
    case("fur: no light at all leaves the key share 0", "fur", (10, 10, 0.5, 1), d0=(0, 0, 0, 1),
         shell=0.25, xc=2.0),
    case("fur: a negative shell value gives height 0", "fur", (200, 300, 0.5, 1), shell=-0.5),
    case("lighting: the normal and an alpha of 0.5", "lighting", (320, 240, 0.5, 1),
         r2=(0.6, 0.8, 0, 0), d0=(0.1, 0.2, 0.3, 0.5)),
    case("lighting: an alpha past 4 is held at 4", "lighting", (100, 50, 0.5, 3),
         r2=(0, -1, 0, 0), d0=(1, 1, 1, 9.0), c99=(2, 0, 0.5, 0), c100=(0, 0.5, 0, -0.25)),
    case("lighting: a negative alpha is held at 0", "lighting", (500, 400, 0.5, 1),
         r2=(0.3, 0.3, 0.3, 0), d0=(0, 0, 0, -2.0)),
]


def main():
    probe = sys.argv[1]
    lines = [kind + " " + " ".join(repr(float(x)) for g in groups for x in g) for _, kind, groups in CASES]
    result = subprocess.run([probe], input="\n".join(lines) + "\n\n", capture_output=True, text=True)
    answers = result.stdout.splitlines()
    if result.returncode != 0 or len(answers) != len(CASES):
        print(result.stdout, result.stderr)
        print(f"FAIL probe exit {result.returncode}, {len(answers)} answers for {len(CASES)} cases")
        return 1
    failures = 0
    for (name, kind, groups), answer in zip(CASES, answers):
        want = model(kind, *groups)
        if not answer.startswith("ok "):
            print(f"FAIL {name}: {answer}")
            failures += 1
            continue
        got = [float(x) for x in answer.split()[1:]]
        if len(got) != len(want) or not all(abs(g - w) <= 1e-5 * max(1.0, abs(w)) for g, w in zip(got, want)):
            print(f"FAIL {name}: got {got}, want {want}")
            failures += 1
        else:
            print(f"ok {name}")
    print(f"shading rows: {len(CASES)} cases,", "all agree" if not failures else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
