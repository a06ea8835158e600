#!/usr/bin/env python3
"""numpy model of the sound layer's voice routing for DirectSound 3D voices.

Each input line: channels six fb_on xtalk_db mode x y z lx ly lz tx ty tz fx fy fz min max
volume headroom curve_n curve... list_n list... (0: the default list) then 10 bin levels (mB) and 10 bin headroom shifts, for a voice
with bins among 0 to 9 other than 3. Prints per line the gains of bins 0 to 9 for channels 0 and 1
(bin-major, 20 numbers).
"""
import sys

import numpy as np


def gains(v):
    it = iter(v)
    nx = lambda: next(it)
    channels, six, fb_on, xdb, mode = int(nx()), int(nx()), int(nx()), nx(), int(nx())
    at = np.array([nx(), nx(), nx()])
    lis = np.array([nx(), nx(), nx()])
    top = np.array([nx(), nx(), nx()])
    front = np.array([nx(), nx(), nx()])
    mn, mx, volume, headroom = nx(), nx(), nx(), nx()
    curve = [nx() for _ in range(int(nx()))]
    custom = [int(nx()) for _ in range(int(nx()))]
    levels = np.array([nx() for _ in range(10)])
    hr = np.array([nx() for _ in range(10)])

    p = at if mode == 1 else at - lis
    r = np.linalg.norm(p)
    if r <= mn:
        g3 = 1.0
    elif not curve:
        g3 = mn / min(mx, r)
    elif mx <= mn:
        g3 = 1.0
    else:
        # piecewise linear through (0, 1), (1/N, c0), ..., (1, c[N-1])
        t = (min(mx, r) - mn) / (mx - mn)
        n = len(curve)
        g3 = float(np.interp(t, np.arange(n + 1) / n, [1.0] + curve))
    if r <= 0.001:
        x, y = 0.0, 1.0
    elif mode == 1:
        x, y = p[0] / r, p[2] / r
    else:
        x, y = np.dot(np.cross(top, front), p) / r, np.dot(front, p) / r
    k = max(channels, 1)
    bins = custom or ([0, 1] if channels < 2 else list(range(min(k, 6))))
    out = np.zeros((10, 2))
    share = 10 ** (xdb / 20)
    for j in range(min(k, 2)):
        targets = bins if k == 1 else bins[j::2]
        for b in targets:
            w = (10 ** (levels[b] / 2000)) * volume * headroom * g3
            if b in (0, 1, 4, 5, 6, 7, 8, 9):
                w *= min(1 + x, 1) if b % 2 else min(1 - x, 1)
                if six and fb_on:
                    w *= min(1 + y, 1) if b in (0, 1, 6, 7) else min(1 - y, 1)
            out[b, j] += w / 2 ** hr[b] * (share if b >= 6 else 1)
    return out.reshape(-1)


for line in sys.stdin.read().splitlines():
    if line.strip():
        print(" ".join("%.9g" % g for g in gains([float(t) for t in line.split()])))
