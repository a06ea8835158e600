#!/usr/bin/env python3
"""The interface cues as numpy makes them from the recording: the WAV file is read with Python's
own wave module, its left + right mix scaled to full range (/ 65536), linearly interpolated at
the positions k x step (step = speed x 44100 / 48000) while k x step + 1 < 6144 (the first
position always), and halved.

    cue_oracle.py <file.wav>   prints "speed <s> <count>" and then count values, per speed
"""
import math
import os
import sys
import wave

import numpy as np

path = sys.argv[1]
assert os.path.getsize(path) == 24620, os.path.getsize(path)
with wave.open(path, "rb") as w:
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (2, 2, 44100, 6144)
    frames = np.frombuffer(w.readframes(6144), dtype="<i2").reshape(-1, 2).astype(np.float64)
with open(path, "rb") as f:
    assert f.read(44)[36:40] == b"data"  # the 44-byte header
mix = (frames[:, 0] + frames[:, 1]) / 65536.0
for speed in (1.0, 0.8):
    step = speed * 0.91875
    count = max(1, math.ceil((6144 - 1) / step))
    positions = np.arange(count) * step
    values = np.interp(positions, np.arange(6144), mix) * 0.5
    print(f"speed {speed} {count}")
    print(" ".join(repr(float(v)) for v in values))
