#!/usr/bin/env python3
"""numpy/scipy references for the DSP effects tests. Reads numbers from standard input.

  iir2     first line: c0 .. c4; second line: the input samples. Prints the filter's output,
           scipy.signal.lfilter with b = (c0, c1, c2) and a = (1, -2 c3, -2 c4).
  xtalk N  one line: p k. Prints two lines: both outputs of the crosstalk canceller for a unit
           impulse on its first input, N samples, from its closed form
           A = 1 / (1 - H^2), B = H / (1 - H^2), H(z) = k z^-11 / (1 - p z^-1).
  t60      first line: the sample rate; second line: an impulse response. Prints its
           reverberation time from Schroeder's backward integration, fitted from -5 to -35 dB.
  reverb N one line: the 12 I3DL2 listener fields in the guideline's order. Prints four lines:
           the reverb's four outputs for a unit impulse on both inputs, N samples, from a model
           of its structure (input low-pass and shelf, pre-delay with four early-reflection taps,
           two all-passes, four damped feedback lines mixed by I - J/2).
"""
import sys

import numpy as np
from scipy import signal


def numbers(line):
    return np.array([float(v) for v in line.split()], dtype=np.float64)


def level(millibels, top):
    f32 = np.float32
    if millibels < -9999:
        return f32(0)
    return f32(np.power(f32(10), f32(min(millibels, top)) / f32(2000)))


def reverb(fields, n):
    """The I3DL2 reverb's impulse response, its parameters worked out from the listener record
    in 32-bit floats as the guideline's conversion states, the structure run in 64 bits."""
    f32 = np.float32
    room, room_hf, _, decay, hf_ratio, reflections, refl_delay_s, rev, rev_delay_s, \
        diffusion, density, hf_ref = fields
    rate = f32(48000)
    in_gain = level(room, 0)
    hf_gain = level(room_hf, 0)
    lp_coef = f32(np.exp(f32(-2.0 * np.pi) * f32(np.clip(hf_ref, 20, 20000)) / rate))
    refl_gain = f32(0.5) * level(reflections, 1000)
    rev_gain = level(rev, 2000)
    rd = f32(np.clip(refl_delay_s, 0.0, 0.3))
    taps = [max(1, int((rd * f32(m)) * rate)) for m in (1.0, 1.13, 1.26, 1.39)]
    vd = f32(np.clip(rev_delay_s, 0.0, 0.1))
    late_delay = int((vd + rd) * rate)
    if late_delay < 2:
        late_delay = 1
    ap = float(f32(np.clip(diffusion, 0, 100)) * f32(0.7) / f32(100))
    rho = f32(0.4) + f32(np.clip(density, 0, 100)) * f32(0.6) / f32(100)
    t = rate * f32(np.clip(decay, 0.1, 20.0))
    th = t * f32(np.clip(hf_ratio, 0.1, 1.0))
    delays, fb, damp, line_in = [], [], [], []
    for base in (1597, 1949, 2311, 2729):
        d = int(rho * f32(base))
        d = 100 if d < 101 else d
        g = float(np.power(10.0, -3.0 * d / float(t)))
        h = float(np.power(10.0, -3.0 * d / float(th)))
        q = h / g
        delays.append(d)
        fb.append(g)
        damp.append((1 - q) / (1 + q))
        line_in.append(0.5 * np.sqrt(1 - g * g))

    x = np.zeros(n)
    x[0] = 1.0  # both inputs: their mean
    pre = np.zeros(n)
    lp = 0.0
    ap_lines = [np.zeros(142), np.zeros(379)]
    ap_at = [0, 0]
    lines = [np.zeros(n) for _ in range(4)]  # written once per sample: no wrap within n
    d = [0.0] * 4
    out = np.zeros((4, n))
    for i in range(n):
        lp = x[i] + float(lp_coef) * (lp - x[i])
        pre[i] = (lp + float(hf_gain) * (x[i] - lp)) * float(in_gain)
        signal_in = (pre[i - late_delay] if i >= late_delay else 0.0) * float(rev_gain)
        for a in range(2):
            line = ap_lines[a]
            v = line[ap_at[a]]
            t_ = signal_in + ap * v
            line[ap_at[a]] = t_
            ap_at[a] = (ap_at[a] + 1) % len(line)
            signal_in = v - ap * t_
        reads = [lines[k][i - delays[k]] if i >= delays[k] else 0.0 for k in range(4)]
        for k in range(4):
            d[k] = (damp[k] * d[k] + (1 - damp[k]) * reads[k]) * fb[k]
        total = sum(d)
        for k in range(4):
            lines[k][i] = d[k] - 0.5 * total + line_in[k] * signal_in
            tap = (pre[i - taps[k]] if i >= taps[k] else 0.0) * float(refl_gain)
            out[k][i] = tap + reads[k]
    return out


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
    elif what == "reverb":
        for out in reverb(numbers(lines[0]), int(sys.argv[2])):
            print(" ".join("%.9g" % v for v in out))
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
