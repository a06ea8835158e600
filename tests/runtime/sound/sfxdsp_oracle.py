#!/usr/bin/env python3
"""numpy/scipy references for the DSP effects tests. Reads numbers from standard input.

  iir2     first line: c0 .. c4; second line: the input samples. Prints the filter's output,
           scipy.signal.lfilter with b = (c0, c1, c2) and a = (1, -2 c3, -2 c4).
  xtalk N  one line: p k. Prints two lines: both outputs of the crosstalk canceller for a unit
           impulse on its first input, N samples, from its closed form
           A = 1 / (1 - H^2), B = H / (1 - H^2), H(z) = k z^-11 / (1 - p z^-1).
  t60      first line: the sample rate; second line: an impulse response. Prints its
           reverberation time from Schroeder's backward integration, fitted from -5 to -35 dB.
"""
import sys

import numpy as np
from scipy import signal


def numbers(line):
    return np.array([float(v) for v in line.split()], dtype=np.float64)


def main():
    lines = sys.stdin.read().splitlines()
    what = sys.argv[1]
    if what == "iir2":
        c = numbers(lines[0])
        x = numbers(lines[1])
        y = signal.lfilter(c[:3], [1.0, -2 * c[3], -2 * c[4]], x)
        print(" ".join("%.9g" % v for v in y))
    elif what == "xtalk":
        n = int(sys.argv[2])
        p, k = numbers(lines[0])
        den = np.zeros(23)
        den[:3] = [1.0, -2 * p, p * p]
        den[22] -= k * k
        impulse = np.zeros(n)
        impulse[0] = 1.0
        a = signal.lfilter([1.0, -2 * p, p * p], den, impulse)
        num_b = np.zeros(13)
        num_b[11], num_b[12] = k, -k * p
        b = signal.lfilter(num_b, den, impulse)
        print(" ".join("%.9g" % v for v in a))
        print(" ".join("%.9g" % v for v in b))
    elif what == "t60":
        rate = float(lines[0])
        h = numbers(lines[1])
        edc = np.cumsum((h * h)[::-1])[::-1]
        db = 10 * np.log10(edc / edc[0] + 1e-300)
        start = np.argmax(db <= -5.0)
        stop = np.argmax(db <= -35.0)
        t = np.arange(start, stop) / rate
        slope, _ = np.polyfit(t, db[start:stop], 1)
        print("%.6f" % (-60.0 / slope))
    else:
        sys.exit("unknown oracle " + what)


if __name__ == "__main__":
    main()
