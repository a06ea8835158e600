#!/usr/bin/env python3
"""The first-person camera's arithmetic against Python's math module over random inputs: the
right-handed look-at view (the D3DXMatrixLookAtRH construction from eye, target and up), the
eye and head points, the standing player's facing and BoostTurn's scaled turn with its pitch
clamp. The probe runs our code on each line of input and prints its results."""

import math
import random
import subprocess
import sys
import unittest

PROBE = None
EYE_HEIGHT, FORWARD, LIMIT = 78.5, 14.0, 80.0


def close(a, b, scale=1.0):
    return abs(a - b) <= 1e-4 * max(1.0, abs(b), scale)


def sub(a, b):
    return [x - y for x, y in zip(a, b)]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def normal(a):
    n = math.sqrt(dot(a, a))
    return [x / n for x in a]


def look_at_rh(eye, at, up):
    z = normal(sub(eye, at))
    x = normal(cross(up, z))
    y = cross(z, x)
    return [x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
            -dot(x, eye), -dot(y, eye), -dot(z, eye), 1]


def view(yaw, pitch, position, speed, facing):
    """The view, eye, head and facing for a game camera heading along yaw (radians)."""
    p = math.radians(max(-LIMIT, min(LIMIT, pitch)))
    f = [math.cos(p) * math.sin(yaw), math.sin(p), math.cos(yaw) * math.cos(p)]
    eye = [position[0] + math.sin(yaw) * FORWARD, position[1] + EYE_HEIGHT,
           position[2] + math.cos(yaw) * FORWARD]
    matrix = look_at_rh(eye, [e + d for e, d in zip(eye, f)], [0, 1, 0])
    h = math.hypot(f[0], f[2])
    head = [eye[0] - f[0] / h * FORWARD, eye[1], eye[2] - f[2] / h * FORWARD]
    if abs(speed) <= 0.01:
        facing = math.degrees(yaw) % 360.0
    return matrix, eye, head, facing


def boost(speed, yaw, rate, yaw2, pitch, prate, pitch2, low, high):
    if speed == 100:
        return [yaw, rate, yaw2, pitch, prate, pitch2]
    k = min(speed, 300) / 100.0 - 1.0
    d = rate * k
    e = prate * k
    new = pitch - e
    if low <= high:
        new = max(min(pitch, low), min(max(pitch, high), new))
    return [(yaw - d) % 360.0, rate + d, yaw2 - d, new, prate + e, pitch2 + new - pitch]


def run(lines):
    out = subprocess.run([PROBE], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert len(out) == len(lines), out
    return [[float(v) for v in line.split()] for line in out]


def angle_close(a, b):
    d = (a - b) % 360.0
    return min(d, 360.0 - d) <= 1e-3


class Arithmetic(unittest.TestCase):
    def test_view_eye_head_and_facing(self):
        rng = random.Random(54)
        cases = []
        for _ in range(400):
            yaw = rng.uniform(-math.pi, math.pi)
            cases.append((yaw, rng.uniform(0.2, 3.0), rng.uniform(-120, 120),
                          [rng.uniform(-2000, 2000) for _ in range(3)],
                          rng.choice([0.0, 0.005, -0.01, 0.5, -3.0]), rng.uniform(0, 360)))
        lines = ["view %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g" % (c[0], c[1], c[2], *c[3], c[4], c[5])
                 for c in cases]
        for case, got in zip(cases, run(lines)):
            yaw, _, pitch, position, speed, facing = case
            matrix, eye, head, facing_after = view(yaw, pitch, position, speed, facing)
            scale = max(abs(v) for v in position) + 100
            for i in range(16):
                self.assertTrue(close(got[i], matrix[i], scale if i >= 12 else 1.0),
                                (case, i, got[i], matrix[i]))
            for i in range(3):
                self.assertTrue(close(got[16 + i], eye[i], scale), (case, "eye", i))
                self.assertTrue(close(got[19 + i], head[i], scale), (case, "head", i))
            self.assertTrue(angle_close(got[22], facing_after), (case, got[22], facing_after))
            self.assertTrue(0.0 <= got[22] < 360.0 + 1e-3)

    def test_boost_turn(self):
        rng = random.Random(103)
        cases = []
        for _ in range(400):
            low, high = sorted(rng.uniform(-90, 90) for _ in range(2))
            if rng.random() < 0.1:
                low, high = high, low  # limits the wrong way round: no clamp
            cases.append((rng.choice([50, 100, 120, 200, 300, 400, 1000]),
                          rng.uniform(0, 360), rng.uniform(-20, 20), rng.uniform(-500, 500),
                          rng.uniform(-100, 100), rng.uniform(-20, 20), rng.uniform(-100, 100),
                          low, high))
        lines = ["boost %d " % c[0] + " ".join("%.9g" % v for v in c[1:]) for c in cases]
        for case, got in zip(cases, run(lines)):
            want = boost(*case)
            self.assertTrue(angle_close(got[0], want[0]), (case, got, want))
            for i in range(1, 6):
                self.assertTrue(close(got[i], want[i], 100), (case, i, got, want))


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
