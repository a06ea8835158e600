#!/usr/bin/env python3
"""numpy reference for resampled voices. Input: a line "step frames", then the source samples.
Prints the linear interpolation (numpy.interp) of the source at the positions 0, step,
step + step, ... (added up one step at a time, as a player advances)."""
import sys

import numpy as np

lines = sys.stdin.read().splitlines()
step, frames = float(lines[0].split()[0]), int(lines[0].split()[1])
source = np.array([float(v) for v in lines[1].split()])
positions = np.zeros(frames)
pos = 0.0
for i in range(frames):
    positions[i] = pos
    pos += step
print(" ".join("%.9g" % v for v in np.interp(positions, np.arange(len(source)), source)))
