#!/usr/bin/python3
"""numpy references of the renderer's ambient occlusion passes and grade pass.

Usage: post_oracle.py <folder>. The folder holds "params.txt" (lines "name v1 v2 ..."), the
inputs and the GPU's outputs as raw files: *.bgra (B, G, R, A bytes, rows top first) and
depth.f32 (float32). Each stage is computed from the GPU's own output of the stage before, so
one stage's rounding does not carry into the next. Prints one line per stage with its largest
difference in 8-bit steps and exits 1 when any exceeds 2."""
import os
import sys

import numpy as np

folder = sys.argv[1]
params = {}
for line in open(os.path.join(folder, "params.txt")):
    parts = line.split()
    if parts:
        params[parts[0]] = [float(v) for v in parts[1:]]


def raw(name, w, h):
    data = np.fromfile(os.path.join(folder, name), dtype=np.uint8).reshape(h, w, 4)
    return data.astype(np.float64) / 255.0  # B, G, R, A


def nearest(img, u, v):
    h, w = img.shape[:2]
    x = np.clip(np.floor(u * w).astype(np.int64), 0, w - 1)
    y = np.clip(np.floor(v * h).astype(np.int64), 0, h - 1)
    return img[y, x]


def linear(img, u, v):
    h, w = img.shape[:2]
    x = u * w - 0.5
    y = v * h - 0.5
    x0 = np.floor(x)
    y0 = np.floor(y)
    fx = (x - x0)[..., None] if img.ndim == 3 else x - x0
    fy = (y - y0)[..., None] if img.ndim == 3 else y - y0
    x0 = x0.astype(np.int64)
    y0 = y0.astype(np.int64)

    def at(yy, xx):
        return img[np.clip(yy, 0, h - 1), np.clip(xx, 0, w - 1)]

    top = at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx
    bottom = at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx
    return top * (1 - fy) + bottom * fy


def grid(w, h):
    """uv at the pixel centres of a w x h output, and the pixel positions."""
    px = np.arange(w) + 0.5
    py = np.arange(h) + 0.5
    pxg, pyg = np.meshgrid(px, py)
    return pxg / w, pyg / h, pxg, pyg


failed = False


def report(stage, got, want):
    global failed
    diff = np.abs(np.round(got * 255) - np.round(np.clip(want, 0, 1) * 255)).max()
    print("%s: largest difference %d/255" % (stage, diff))
    if diff > 2:
        failed = True


if "occlusion" in params:
    w, h = [int(v) for v in params["size"]]
    hw, hh = (w + 1) // 2, (h + 1) // 2
    px, frame, vp, pr, pr2 = [np.array(params[k]) for k in ("px", "frame", "vp", "pr", "pr2")]
    depth = np.fromfile(os.path.join(folder, "depth.f32"), dtype=np.float32).reshape(h, w)
    depth = depth.astype(np.float64)

    def view_depth(d):
        return frame[3] / np.minimum(d - frame[2], -1e-7)

    def view_pos(u, v):
        wv = view_depth(nearest(depth, u, v))
        z = -wv
        cx = (u * frame[0] - vp[2]) * wv / vp[0]
        cy = (v * frame[1] - vp[3]) * wv / vp[1]
        return np.stack([(cx - pr[1] * z - pr[2]) / pr[0], (cy - pr2[1] * z - pr2[2]) / pr2[0], z],
                        axis=-1)

    u, v, pxg, pyg = grid(hw, hh)
    d = nearest(depth, u, v)
    p = view_pos(u, v)
    right = view_pos(u + px[0], v) - p
    left = p - view_pos(u - px[0], v)
    down = view_pos(u, v + px[1]) - p
    up = p - view_pos(u, v - px[1])
    dh = np.where((np.abs(right[..., 2]) < np.abs(left[..., 2]))[..., None], right, left)
    dv = np.where((np.abs(down[..., 2]) < np.abs(up[..., 2]))[..., None], down, up)
    n = np.cross(dh, dv)
    n = n / np.linalg.norm(n, axis=-1, keepdims=True)
    n = np.where((np.sum(n * p, axis=-1) > 0)[..., None], -n, n)
    r = px[2]
    wv = view_depth(d)
    s = r * abs(pr[0] * vp[0]) / wv
    a0 = 2 * np.pi * np.modf(52.9829189 * np.modf(pxg * 0.06711056 + pyg * 0.00583715)[0])[0]
    total = np.zeros_like(u)
    for k in range(12):
        f = (k + 0.5) / 12
        angle = f * 7 * 2 * np.pi + a0
        su = u + s * f * np.cos(angle) / frame[0]
        sv = v + s * f * np.sin(angle) / frame[1]
        vv = view_pos(su, sv) - p
        l2 = np.sum(vv * vv, axis=-1)
        fall = np.maximum(1 - l2 / (r * r), 0)
        total += fall * fall * np.maximum(np.sum(vv * n, axis=-1) / np.sqrt(l2 + 0.0001 * r * r) - 0.1, 0)
    o = np.clip(1 - px[3] * 2 * total / 12, 0, 1)
    o = 1 + (o - 1) * np.clip(s / 2 - 1, 0, 1)
    o = np.where((d >= 0.9999999) | (s < 2), 1.0, o)
    report("occlusion", raw("occlusion.bgra", hw, hh)[..., 2], o)

    def blur(src, step):
        wc = view_depth(nearest(depth, u, v))
        acc = np.zeros_like(u)
        tot = np.zeros_like(u)
        for k in range(-3, 4):
            tu, tv = u + step[0] * k, v + step[1] * k
            wt = view_depth(nearest(depth, tu, tv))
            weight = np.exp(-k * k / 8.0) * np.clip(1 - 20 * np.abs(wt - wc) / np.abs(wc), 0, 1)
            acc += weight * nearest(src, tu, tv)
            tot += weight
        centre = nearest(src, u, v)
        return np.where(tot > 0, acc / np.where(tot > 0, tot, 1), centre)

    occ = raw("occlusion.bgra", hw, hh)[..., 2]
    report("blurx", raw("blurx.bgra", hw, hh)[..., 2], blur(occ, (2 * px[0], 0)))
    bx = raw("blurx.bgra", hw, hh)[..., 2]
    report("blury", raw("blury.bgra", hw, hh)[..., 2], blur(bx, (0, 2 * px[1])))
    by = raw("blury.bgra", hw, hh)[..., 2]
    fu, fv, _, _ = grid(w, h)
    colour = raw("colour.bgra", w, h)
    want = colour.copy()
    want[..., :3] = colour[..., :3] * linear(by, fu, fv)[..., None]
    report("apply", raw("apply.bgra", w, h), want)

if "grade" in params:
    w, h = [int(v) for v in params["size"]]
    chroma, grain, seed = params["grade"]
    src = raw("grade_in.bgra", w, h)
    u, v, pxg, pyg = grid(w, h)
    want = linear(src, u, v)
    ou = (u - 0.5) * chroma * 0.012
    ov = (v - 0.5) * chroma * 0.012
    want[..., 2] = linear(src, u + ou, v + ov)[..., 2]
    want[..., 0] = linear(src, u - ou, v - ov)[..., 0]

    def frac(x):
        return x - np.floor(x)

    def hash2(gx, gy):
        gx = gx.astype(np.float32)
        gy = gy.astype(np.float32)
        q = frac(np.stack([gx, gy, gx]) * np.float32(0.1031)).astype(np.float32)
        dotv = q[0] * (q[1] + np.float32(33.33)) + q[1] * (q[2] + np.float32(33.33)) + \
            q[2] * (q[0] + np.float32(33.33))
        q = (q + dotv).astype(np.float32)
        return frac((q[0] + q[1]) * q[2])

    # The hash turns tiny differences into large ones: its inputs are made in float32, in the
    # order the shader makes them.
    f32 = np.float32
    gx = (np.floor(pxg).astype(f32) + f32(seed) * f32(37.13)).astype(f32)
    gy = (np.floor(pyg).astype(f32) + f32(seed) * f32(17.71)).astype(f32)
    noise = (hash2(gx, gy) + hash2(gx + f32(113.7), gy + f32(271.3))) / 2
    luma = 0.299 * want[..., 2] + 0.587 * want[..., 1] + 0.114 * want[..., 0]
    for c in range(3):
        want[..., c] = np.clip(want[..., c] + (noise - 0.5) * grain * 0.3 * (1 - 0.6 * luma), 0, 1)
    report("grade", raw("grade_out.bgra", w, h), want)

sys.exit(1 if failed else 0)
