#!/usr/bin/env python3
"""The menus' screen geometry against an independent computation: random panel quads seen by
random cameras, windows of random sizes and aspects, random mouse positions. Checks the
projection of the panel's vertices, the mouse's place in the frame (letterbox and pillarbox)
and the texture position under a point, in double precision; points within a hair of an edge
are left out, where single-precision rounding may decide either way."""
import argparse
import math
import random
import subprocess
import sys

ASPECTS = [(4, 3), (16, 9), (16, 10), (21, 9)]
FRAMES = [(640, 480), (720, 480), (1280, 720)]


def matmul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def rotation(yaw, pitch):
    cy, sy, cp, sp = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)
    ry = [[cy, 0, -sy, 0], [0, 1, 0, 0], [sy, 0, cy, 0], [0, 0, 0, 1]]
    rx = [[1, 0, 0, 0], [0, cp, sp, 0], [0, -sp, cp, 0], [0, 0, 0, 1]]
    return matmul(ry, rx)


def camera(rng):
    """A row-vector view (rotation, then a push along z) times a left-handed perspective."""
    view = rotation(rng.uniform(-0.6, 0.6), rng.uniform(-0.4, 0.4))
    view[3] = [rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(4, 8), 1]
    zn, zf = 0.5, 100.0
    xs = 1 / math.tan(rng.uniform(0.4, 0.8))
    ys = xs * rng.uniform(1.0, 1.8)
    proj = [[xs, 0, 0, 0], [0, ys, 0, 0], [0, 0, zf / (zf - zn), 1], [0, 0, -zn * zf / (zf - zn), 0]]
    return matmul(view, proj)


def project(m, p, w, h):
    x, y, z = p[:3]
    col = [x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c] for c in range(4)]
    if col[3] <= 1e-6:
        return None
    return ((col[0] / col[3] + 1) * 0.5 * w, (1 - col[1] / col[3]) * 0.5 * h)


def quads(rng):
    out = []
    texels = rng.random() < 0.3
    flip_u, flip_v = rng.random() < 0.4, rng.random() < 0.4
    for _ in range(rng.randint(1, 3)):
        o = [rng.uniform(-2, 1) for _ in range(3)]
        e1 = [rng.uniform(0.5, 2), rng.uniform(-0.3, 0.3), rng.uniform(-0.5, 0.5)]
        e2 = [rng.uniform(-0.3, 0.3), rng.uniform(0.5, 2), rng.uniform(-0.5, 0.5)]
        quad = []
        for a, b in ((0, 0), (1, 0), (1, 1), (0, 1)):
            pos = [o[i] + a * e1[i] + b * e2[i] for i in range(3)]
            u, v = (1 - a if flip_u else a), (b if flip_v else 1 - b)
            if texels:
                u, v = u * 256, v * 256
            quad.append(pos + [u, v])
        out.append(quad)
    return out


def in_frame(cw, ch, wx, wy, aspect, fw, fh):
    pw = min(aspect * ch, cw)
    ph = pw / aspect
    x = (wx - (cw - pw) / 2) / pw * fw
    y = (wy - (ch - ph) / 2) / ph * fh
    margin = min(abs(x), abs(fw - x), abs(y), abs(fh - y))
    return 0 <= x < fw and 0 <= y < fh, x, y, margin


def in_texture(m, qs, px, py, w, h):
    """(found, u, v, quad, margin): margin is how far the point is from deciding otherwise."""
    s0 = [project(m, p, w, h) for p in qs[0]]
    if any(s is None for s in s0):
        return (False, 0, 0, -1, 1.0)
    texels = any(abs(p[3]) > 1.5 or abs(p[4]) > 1.5 for p in qs[0])
    mx, my = sum(s[0] for s in s0) / 4, sum(s[1] for s in s0) / 4
    mu, mv = sum(p[3] for p in qs[0]) / 4, sum(p[4] for p in qs[0]) / 4
    su = sum((s0[k][0] - mx) * (qs[0][k][3] - mu) for k in range(4))
    sv = sum((s0[k][1] - my) * (qs[0][k][4] - mv) for k in range(4))
    margin = 1.0
    for qi, q in enumerate(qs):
        s = [project(m, p, w, h) for p in q]
        if any(p is None for p in s):
            continue
        for t in ((0, 1, 2), (0, 2, 3)):
            (x0, y0), (x1, y1), (x2, y2) = (s[i] for i in t)
            det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
            if abs(det) < 1e-6:
                continue
            w1 = ((px - x0) * (y2 - y0) - (x2 - x0) * (py - y0)) / det
            w2 = ((x1 - x0) * (py - y0) - (px - x0) * (y1 - y0)) / det
            ws = (1 - w1 - w2, w1, w2)
            margin = min(margin, min(abs(x) for x in ws))
            if min(ws) < 0:
                continue
            scale = 1 / 256 if texels else 1
            u = sum(ws[k] * q[t[k]][3] for k in range(3)) * scale
            v = sum(ws[k] * q[t[k]][4] for k in range(3)) * scale
            if su < 0:
                u = 1 - u
            if sv < 0:
                v = 1 - v
            return (True, (u - 0.5) * 256, (v - 0.5) * 256, qi, margin)
    return (False, 0, 0, -1, margin)


def close(a, b, scale):
    return abs(a - b) <= 1e-3 * max(1.0, abs(scale))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--cases", type=int, default=3000)
    args = ap.parse_args()
    rng = random.Random(20261214)
    cases, lines = [], []
    for _ in range(args.cases):
        aw, ah = rng.choice(ASPECTS)
        fw, fh = rng.choice(FRAMES)
        cw, ch = rng.randint(200, 2000), rng.randint(200, 1200)
        wx, wy = rng.uniform(-10, cw + 10), rng.uniform(-10, ch + 10)
        m = camera(rng)
        qs = quads(rng)
        s = [project(m, p, fw, fh) for p in qs[rng.randrange(len(qs))]]
        if rng.random() < 0.7 and all(p is not None for p in s):
            a, b = rng.random(), rng.random()
            if a + b > 1:
                a, b = 1 - a, 1 - b
            k = rng.choice(((1, 2), (2, 3)))
            px = s[0][0] + a * (s[k[0]][0] - s[0][0]) + b * (s[k[1]][0] - s[0][0])
            py = s[0][1] + a * (s[k[0]][1] - s[0][1]) + b * (s[k[1]][1] - s[0][1])
        else:
            px, py = rng.uniform(0, fw), rng.uniform(0, fh)
        numbers = [cw, ch, wx, wy, aw, ah, fw, fh] + [x for row in m for x in row] + [len(qs)]
        numbers += [x for q in qs for p in q for x in p] + [px, py]
        lines.append(" ".join(repr(float(x)) if isinstance(x, float) else str(x) for x in numbers))
        cases.append((cw, ch, wx, wy, aw / ah, fw, fh, m, qs, px, py))
    out = subprocess.run([args.probe], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    rows = out.stdout.splitlines()
    assert len(rows) == len(cases), (len(rows), len(cases))
    bad, checked, found = [], 0, 0
    for n, (row, case) in enumerate(zip(rows, cases)):
        cw, ch, wx, wy, aspect, fw, fh, m, qs, px, py = case
        frame, verts, tex = (part.split() for part in row.split("|"))
        inside, x, y, margin = in_frame(cw, ch, wx, wy, aspect, fw, fh)
        if margin > 1e-2:
            if int(frame[0]) != inside or not (close(float(frame[1]), x, fw) and close(float(frame[2]), y, fh)):
                bad.append(f"case {n}: in frame {frame} expected {inside} {x} {y}")
        i = 0
        for p in qs[0]:
            s = project(m, p, fw, fh)
            if verts[i] == "behind":
                if s is not None and project(m, p, fw, fh) is not None:
                    w = sum(v * m[r][3] for r, v in enumerate(p[:3])) + m[3][3]
                    if w > 1e-4:
                        bad.append(f"case {n}: vertex behind, expected {s}")
                i += 1
                continue
            if s is None or not (close(float(verts[i]), s[0], fw) and close(float(verts[i + 1]), s[1], fh)):
                bad.append(f"case {n}: vertex {verts[i:i + 2]} expected {s}")
            i += 2
        ok, u, v, quad, margin = in_texture(m, qs, px, py, fw, fh)
        if margin < 1e-3:
            continue
        checked += 1
        found += ok
        if int(tex[0]) != ok or (ok and (int(tex[3]) != quad or not close(float(tex[1]), u, 256)
                                         or not close(float(tex[2]), v, 256))):
            bad.append(f"case {n}: texture {tex} expected {ok} {u} {v} {quad}")
    print(f"{len(cases)} cases, {checked} texture look-ups checked, {found} on the panel")
    if found < checked // 4 or checked < len(cases) // 2:
        bad.append("too few look-ups landed on the panel to prove anything")
    for line in bad[:20]:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
