#!/usr/bin/env python3
"""numpy reference for the mixer's dumps. Arguments: the sources file (six mono 16-bit voices
of equal length, one after the other), the stems dump and the raw dump of a stereo mix in
which voices 0 to 4 sit alone on bins 0, 1, 2, 4 and 5 and voice 5 on bin 10, which an effect
adds at half level into bin 4. Prints "ok", or what differs."""
import sys

import numpy as np

sources_path, stems_path, raw_path = sys.argv[1:4]
x = np.fromfile(sources_path, dtype="<i2").astype(np.float64).reshape(6, -1) / 32768.0
frames = x.shape[1]
side = 0.707
# Each voice reaches its bin at half level; the fold doubles it back.
dry = [x[0], x[1], side * x[2], side * x[3], side * x[4]]
zero = np.zeros(frames)
wet = [zero, zero, zero, side * 0.5 * x[5], zero]
left = x[0] + side * x[2] + side * (x[3] + 0.5 * x[5])
right = x[1] + side * x[2] + side * x[4]
rows = np.array(dry + wet + [left, right])

want = (rows.reshape(12, -1, 480) ** 2).sum(axis=2).T
got = np.fromfile(stems_path, dtype="<f4").reshape(-1, 12)
if got.shape != want.shape:
    print("stems: %s records, want %s" % (got.shape, want.shape))
    sys.exit(0)
bad = ~np.isclose(got, want, rtol=1e-5, atol=1e-7)
if bad.any():
    r, k = np.argwhere(bad)[0]
    print("stems record %d float %d: %.9g, want %.9g" % (r, k, got[r, k], want[r, k]))
    sys.exit(0)

raw = np.fromfile(raw_path, dtype="<f4").reshape(-1, 2)
mix = np.stack([left, right], axis=1)
if raw.shape != mix.shape:
    print("raw: %s frames, want %s" % (raw.shape, mix.shape))
    sys.exit(0)
bad = ~np.isclose(raw, mix, rtol=0, atol=1e-6)
if bad.any():
    f, c = np.argwhere(bad)[0]
    print("raw frame %d channel %d: %.9g, want %.9g" % (f, c, raw[f, c], mix[f, c]))
    sys.exit(0)
print("ok")
