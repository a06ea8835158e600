#!/usr/bin/env python3
"""Combiner setups against a reference interpreter of the register-combiner semantics
(NV_register_combiners, NV_register_combiners2, NV_texture_shader): general stages with
their input mappings, products, dot products, sums and muxes, scale and bias and output
registers; the final combiner over the spare 0 + secondary sum and the E x F product; the
texture-stage modes on 2D, cube and volume textures (projective, pass-through, clip plane,
bump, dependent, the dot-product modes with their reflections and depth replacement, BRDF);
the back colours of two-sided lighting on back faces. The same setups go through the
translator and run on lavapipe (gpu_combiner_probe); the pixel must agree within 1/255 and
its depth within 1e-4.
"""
import math
import random
import subprocess
import sys

ZERO, C0, C1, FOG, V0, V1, T0, T1, T2, T3, R0, R1, SUM, EF = 0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15
UID, UINV, EXPN, EXPNEG, HBN, HBNEG, SID, SNEG = range(8)


def inp(reg, alpha=False, mapping=UID):
    return reg | (0x10 if alpha else 0) | mapping << 5


def inputs(a=0, b=0, c=0, d=0):
    return a << 24 | b << 16 | c << 8 | d


def output(ab=0, cd=0, s=0, ab_dot=False, cd_dot=False, mux=False, op=0, ab_blue=False, cd_blue=False):
    return (cd | ab << 4 | s << 8 | (1 << 12 if cd_dot else 0) | (1 << 13 if ab_dot else 0) |
            (1 << 14 if mux else 0) | op << 15 | (1 << 19 if ab_blue else 0) | (1 << 18 if cd_blue else 0))


class Setup:
    def __init__(self):
        self.alpha_in = [0] * 8
        self.alpha_out = [0] * 8
        self.colour_in = [0] * 8
        self.colour_out = [0] * 8
        self.final0 = self.final1 = 0
        self.control = 1
        self.stages = self.dot = self.other = self.clip = 0
        self.kinds = [0, 0, 0, 0]  # 2 volume, 3 cube, else 2D
        self.two_sided = self.back = 0

    def words(self):
        return (self.alpha_in + self.alpha_out + self.colour_in + self.colour_out +
                [self.final0, self.final1, self.control, self.stages, self.dot, self.other, self.clip])


clamp = lambda x, lo, hi: min(max(x, lo), hi)


def colour(word):
    return [(word >> 16 & 255) / 255, (word >> 8 & 255) / 255, (word & 255) / 255, (word >> 24) / 255]


def run(setup, factors, fog_word, values, bumps=None, texels=None, margins=None):
    """The pixel's colour and depth, or None when it is discarded. margins collects how far
    each sample lies from a texel's (or cube face's) edge."""
    d0, d1, t = values[0], values[1], values[2:6]
    if setup.two_sided and setup.back:
        d0, d1 = values[7], values[8]
    fog_value = values[6][0]
    tex = [[0.0] * 4 for _ in range(4)]
    dots = [0.0] * 4
    depth = 0.0
    margins = [] if margins is None else margins

    def texel(stage, n):
        b, g, r, a = texels[stage][4 * n:4 * n + 4]
        return [r / 255, g / 255, b / 255, a / 255]

    def edge(x, size):
        f = (x * size) % 1.0
        margins.append(min(f, 1 - f))
        return int(math.floor(x * size)) % size

    def sample(stage, *c):
        if texels is None:
            return [0.0] * 4
        kind = setup.kinds[stage]
        if kind == 3:
            # 1 x 1 faces: the major axis picks the face.
            order = sorted(range(3), key=lambda k: -abs(c[k]))
            margins.append(abs(c[order[0]]) - abs(c[order[1]]))
            return texel(stage, 2 * order[0] + (1 if c[order[0]] < 0 else 0))
        if kind == 2:
            return texel(stage, edge(c[0], 2) + 2 * edge(c[1], 2) + 4 * edge(c[2], 2))
        return texel(stage, edge(c[0], 4) + 4 * edge(c[1], 4))

    def project(stage):
        w = t[stage][3] if abs(t[stage][3]) >= 1e-30 else 1e-30
        kind = setup.kinds[stage]
        if kind == 3:
            return sample(stage, *t[stage][:3])
        if kind == 2:
            return sample(stage, *(x / w for x in t[stage][:3]))
        return sample(stage, t[stage][0] / w, t[stage][1] / w)

    def dot_of(s):
        mapping = setup.dot >> (4 * (s - 1)) & 15
        src = tex[source(s)]
        n = src[:3] if mapping == 0 else [x * 2 - 1 for x in src[:3]]
        return sum(t[s][k] * n[k] for k in range(3))

    def source(s):
        return 0 if s < 2 else (setup.other >> 16 & 1) if s == 2 else min(setup.other >> 20 & 3, 2)

    for s in range(4):
        mode = setup.stages >> (5 * s) & 31
        src = tex[source(s)]
        kind = setup.kinds[s]
        if s >= 1 and mode in (9, 10, 11, 12, 13, 14, 17, 18):
            dots[s] = dot_of(s)
        if mode in (1, 2, 3):
            tex[s] = project(s)
        if mode == 10 and s >= 1:
            depth = 1.0 if dots[s] == 0 else clamp(dots[s - 1] / dots[s], 0.0, 1.0)
            margins.append(min(depth, 1 - depth))  # a depth inside the range tells more
        if mode == 8 and s >= 1 and kind == 2:
            tex[s] = sample(s, src[0], t[s][0], src[1] - t[s][1])
        if mode in (13, 14) and s >= 2 and kind in (2, 3):
            tex[s] = sample(s, dots[s - 2], dots[s - 1], dots[s])
        if mode == 11 and 1 <= s < 3 and kind == 3:
            dots[s + 1] = dot_of(s + 1)
            tex[s] = sample(s, dots[s - 1], dots[s], dots[s + 1])
        if mode in (12, 18) and s >= 2 and kind == 3:
            n = dots[s - 2:s + 1]
            e = [t[s - 2][3], t[s - 1][3], t[s][3]] if mode == 12 else [0.0, 0.0, 1.0]
            ne, nn = sum(n[k] * e[k] for k in range(3)), sum(x * x for x in n)
            tex[s] = sample(s, *(2 * n[k] * ne / max(nn, 1e-20) - e[k] for k in range(3)))
        if mode == 4:
            tex[s] = [clamp(x, 0.0, 1.0) for x in t[s]]
        if mode in (6, 7) and s >= 1:
            m = bumps[s]
            du, dv = src[2] * 2 - 1, src[1] * 2 - 1
            tex[s] = sample(s, t[s][0] + du * m[0] + dv * m[2], t[s][1] + du * m[1] + dv * m[3])
            if mode == 7:
                lum = clamp(src[0] * m[4] + m[5], 0, 1)
                tex[s] = [x * lum for x in tex[s][:3]] + [tex[s][3]]
        if mode in (15, 16) and s >= 1:
            tex[s] = sample(s, src[3], src[0]) if mode == 15 else sample(s, src[1], src[2])
        if mode == 17:
            tex[s] = [dots[s]] * 4
        if mode == 9 and s >= 1:
            tex[s] = sample(s, dots[s - 1], dots[s])
        if mode == 5:
            for k in range(4):
                ge = setup.clip >> (4 * s + k) & 1
                if (t[s][k] >= 0.0) if ge else (t[s][k] < 0.0):
                    return None
    fog = colour(fog_word)[:3] + [clamp(fog_value, 0.0, 1.0)]
    regs = {V0: list(d0), V1: list(d1), T0: tex[0], T1: tex[1], T2: tex[2], T3: tex[3],
            R0: [0.0, 0.0, 0.0, tex[0][3]], R1: [0.0] * 4}
    control = setup.control

    def register(reg, stage, final, extra):
        # The final combiner's constants are its own (factors 16 and 17).
        if reg == C0: return colour(factors[16 if final else 2 * stage if control >> 12 & 1 else 0])
        if reg == C1: return colour(factors[17 if final else 2 * stage + 1 if control >> 16 & 1 else 1])
        if reg == FOG: return fog
        if reg in regs: return regs[reg]
        if final and reg in extra: return extra[reg]
        return [0.0] * 4

    def read(byte, alpha_portion, stage, final=False, extra=None):
        r = register(byte & 15, stage, final, extra or {})
        alpha = byte >> 4 & 1
        if alpha_portion:
            v = [r[3] if alpha else r[2]] * 4
        else:
            v = [r[3]] * 4 if alpha else [r[0], r[1], r[2], r[2]]
        v = [clamp(x, -1.0, 1.0) for x in v]
        m = byte >> 5 & 7
        if final:
            return [1 - clamp(x, 0, 1) for x in v] if m & 1 else [clamp(x, 0, 1) for x in v]
        return [{0: max(x, 0), 1: 1 - clamp(x, 0, 1), 2: 2 * max(x, 0) - 1, 3: -2 * max(x, 0) + 1,
                 4: max(x, 0) - 0.5, 5: 0.5 - max(x, 0), 6: x, 7: -x}[m] for x in v]

    scale = {0: lambda x: x, 1: lambda x: x - 0.5, 2: lambda x: x * 2, 3: lambda x: (x - 0.5) * 2,
             4: lambda x: x * 4, 6: lambda x: x * 0.5}
    count = clamp(control & 255, 1, 8)
    for i in range(count):
        writes = []
        for alpha_portion in (False, True):
            word_in = setup.alpha_in[i] if alpha_portion else setup.colour_in[i]
            word_out = setup.alpha_out[i] if alpha_portion else setup.colour_out[i]
            A, B, C, D = (read(word_in >> (24 - 8 * k) & 255, alpha_portion, i) for k in range(4))
            ab = [sum(A[k] * B[k] for k in range(3))] * 4 if not alpha_portion and word_out >> 13 & 1 else [A[k] * B[k] for k in range(4)]
            cd = [sum(C[k] * D[k] for k in range(3))] * 4 if not alpha_portion and word_out >> 12 & 1 else [C[k] * D[k] for k in range(4)]
            if word_out >> 14 & 1:
                r0a = regs[R0][3]
                pick = r0a >= 0.5 if control >> 8 & 1 else (int(clamp(r0a, 0, 1) * 255 + 0.5) & 1)
                s = cd if pick else ab
            else:
                s = [ab[k] + cd[k] for k in range(4)]
            f = scale.get(word_out >> 15 & 7, lambda x: x)
            ab, cd, s = ([clamp(f(x), -1, 1) for x in v] for v in (ab, cd, s))
            for value, dst, blue_bit in ((ab, word_out >> 4 & 15, 19), (cd, word_out & 15, 18), (s, word_out >> 8 & 15, None)):
                if dst in (V0, V1, T0, T1, T2, T3, R0, R1):
                    writes.append((dst, value, alpha_portion, (not alpha_portion and blue_bit and word_out >> blue_bit & 1)))
        for dst, value, alpha_portion, blue in writes:
            target = regs[dst]
            if alpha_portion:
                target[3] = value[3]
            else:
                target[0:3] = value[0:3]
                if blue:
                    target[3] = value[2]
    if setup.final0 == 0 and setup.final1 == 0:
        out = list(regs[R0])
        f = clamp(fog_value, 0, 1)
        out[0:3] = [fog[k] + (out[k] - fog[k]) * f for k in range(3)]
        return [clamp(x, 0, 1) for x in out] + [depth]
    extra = {SUM: [clamp(regs[V1][k] + regs[R0][k], 0, 1) for k in range(3)] + [0.0]}
    E = read(setup.final1 >> 24 & 255, False, 0, True, extra)
    F = read(setup.final1 >> 16 & 255, False, 0, True, extra)
    extra[EF] = [E[k] * F[k] for k in range(3)] + [0.0]
    A, B, C, D = (read(setup.final0 >> (24 - 8 * k) & 255, False, 0, True, extra) for k in range(4))
    G = read((setup.final1 >> 8 & 255) | 0x10, True, 0, True, extra)
    return [clamp(A[k] * B[k] + (1 - A[k]) * C[k] + D[k], 0, 1) for k in range(3)] + [G[3], depth]


def cases(rng):
    t = []

    def general(name, colour_in, colour_out, alpha_in=0, alpha_out=0, control=1, **more):
        s = Setup()
        s.colour_in[0], s.colour_out[0] = colour_in, colour_out
        s.alpha_in[0], s.alpha_out[0] = alpha_in, alpha_out
        s.control = control
        for k, v in more.items():
            setattr(s, k, v)
        t.append((name, s))
        return s

    for m in range(8):
        general(f"mapping {m}", inputs(inp(V0, mapping=m), inp(ZERO, mapping=UINV)), output(ab=R0, op=6 if m in (2, 3) else 0))
    general("A x B + C x D into r0", inputs(inp(V0), inp(C0), inp(V1), inp(C1)), output(s=R0))
    general("products to r0 and r1, sum to v1", inputs(inp(V0), inp(C0), inp(V1, True), inp(C1)), output(ab=R1, cd=R0, s=V1))
    general("dot products with blue to alpha", inputs(inp(V0, mapping=EXPN), inp(V1, mapping=EXPN), inp(C0), inp(V1)),
            output(ab=R0, cd=R1, ab_dot=True, cd_dot=True, ab_blue=True))
    for op in (1, 2, 3, 4, 6):
        general(f"scale and bias {op}", inputs(inp(V0), inp(C0), inp(V1), inp(ZERO, mapping=UINV)), output(s=R0, op=op))
    for select in (0, 1):
        general(f"mux by spare 0 alpha ({'top' if select else 'lowest'} bit)", inputs(inp(V0), inp(ZERO, mapping=UINV), inp(V1), inp(ZERO, mapping=UINV)),
                output(s=R0, mux=True), inputs(inp(C0, True), inp(ZERO, mapping=UINV)), output(ab=R0), control=1 | select << 8)
    general("alpha portion reads blue and alpha", inputs(inp(V0), inp(ZERO, mapping=UINV)), output(ab=R0),
            inputs(inp(V1, False), inp(C1, True), inp(V0, True, SNEG), inp(ZERO, mapping=UINV)), output(s=R0, op=2))
    s = general("three stages with per-stage factors", inputs(inp(V0), inp(C0)), output(ab=R0), control=3 | 1 << 12 | 1 << 16)
    s.colour_in[1], s.colour_out[1] = inputs(inp(R0), inp(C1), inp(V1), inp(C0)), output(s=R1)
    s.colour_in[2], s.colour_out[2] = inputs(inp(R1), inp(ZERO, mapping=UINV), inp(R0), inp(C0, mapping=UINV)), output(s=R0, op=1)
    s.alpha_in[2], s.alpha_out[2] = inputs(inp(C1, True), inp(V0, True)), output(ab=R0)
    general("stage count 200 runs eight", inputs(inp(R0), inp(ZERO, mapping=UINV), inp(V0), inp(C0)), output(s=R0), control=200)
    general("no final combiner: fog by the fog value", inputs(inp(V0), inp(ZERO, mapping=UINV)), output(ab=R0),
            inputs(inp(V0, True), inp(ZERO, mapping=UINV)), output(ab=R0))
    # The final combiner: each input register, inverted inputs, the sum and the product.
    for name, f0, f1 in (
            ("final lerp of v0 and v1 by fog alpha", inputs(inp(FOG, True), inp(V0), inp(V1), inp(ZERO)), inputs(0, 0, inp(V0, True))),
            ("final with the fog colour and C0", inputs(inp(C0), inp(FOG), inp(ZERO), inp(R0)), inputs(0, 0, inp(C1, True))),
            ("final spare 0 + specular and E x F", inputs(inp(ZERO, mapping=UINV), inp(SUM), inp(ZERO), inp(EF)), inputs(inp(V0), inp(C1), inp(R1, True))),
            ("final inverted inputs", inputs(inp(V1, mapping=UINV), inp(R0), inp(C0, mapping=UINV), inp(ZERO)), inputs(0, 0, inp(V0, True, UINV))),
            ("final reads textures and r1", inputs(inp(T0), inp(ZERO, mapping=UINV), inp(ZERO), inp(R1)), inputs(0, 0, inp(T0, True)))):
        s = general(name, inputs(inp(V0), inp(C0), inp(V1), inp(C1)), output(ab=R0, cd=R1), stages=4)
        s.alpha_in[0], s.alpha_out[0] = inputs(inp(V1, True), inp(C0, True)), output(ab=R1)
        s.final0, s.final1 = f0, f1
    # Texture modes without images: pass-through, and clip planes that keep or discard.
    general("pass-through stage 0 into the product", inputs(inp(T0), inp(V0)), output(ab=R0), stages=4)
    general("clip plane keeps the pixel", inputs(inp(V0), inp(ZERO, mapping=UINV)), output(ab=R0), stages=5 << 5, clip=0)
    general("clip plane discards", inputs(inp(V0), inp(ZERO, mapping=UINV)), output(ab=R0), stages=5 << 5, clip=0x20)
    # Texture modes that sample, on 4 x 4 textures (the test gives each stage one).
    final_tex = lambda s: (s.__setattr__("final0", inputs(0, 0, 0, inp(R0))), s.__setattr__("final1", inputs(0, 0, inp(R0, True))))
    for name, modes, other in (
            ("projective 2D in every stage", (1, 1, 1, 1), 0),
            ("bump from stage 0", (1, 6, 0, 0), 0),
            ("bump with luminance, stage 3 reading stage 1", (1, 1, 0, 7), 1 << 20),
            ("dependent AR and GB", (1, 15, 16, 0), 1 << 16),
            ("dot product then dot ST", (1, 17, 9, 0), 0),
            ("dot product on expanded normals", (1, 17, 17, 0), 0)):
        s = general(name, inputs(inp(T0), inp(T1, mapping=UID), inp(T2), inp(T3)), output(s=R0, op=6),
                    inputs(inp(T1, True), inp(T2, True), inp(T3, True), inp(T0, True)), output(s=R0, op=6))
        s.stages = sum(m << (5 * k) for k, m in enumerate(modes))
        s.other = other
        s.dot = 0x110 if "expanded" in name else 0
        s.textured = True
        final_tex(s)
    # Cube and volume textures, the dot-product reflections, depth replacement and BRDF.
    for name, modes, kinds, dot in (
            ("cube maps in every stage", (3, 3, 3, 3), (3, 3, 3, 3), 0),
            ("projective volumes in every stage", (2, 2, 2, 2), (2, 2, 2, 2), 0),
            ("volume and cube through the 3D and cube modes", (2, 3, 1, 3), (3, 2, 0, 3), 0),
            ("dot products into a volume (STR 3D)", (1, 17, 17, 13), (0, 0, 0, 2), 0x111),
            ("dot products into a cube map (STR cube)", (1, 17, 17, 14), (0, 0, 0, 3), 0x111),
            ("reflection by the eye in the q coordinates", (1, 17, 17, 12), (0, 0, 0, 3), 0x111),
            ("reflection by a constant eye", (1, 17, 17, 18), (0, 0, 0, 3), 0),
            ("diffuse and specular reflection", (1, 17, 11, 12), (0, 0, 3, 3), 0x111),
            ("depth replacement", (1, 17, 10, 0), (0, 0, 0, 0), 0),
            ("depth replacement on expanded normals", (1, 1, 17, 10), (0, 0, 0, 0), 0x110),
            ("BRDF volume from stage 0's angles", (1, 8, 0, 0), (0, 2, 0, 0), 0),
            ("BRDF reading stage 1", (1, 1, 8, 0), (0, 0, 2, 0), 0)):
        s = general(name, inputs(inp(T0), inp(T1, mapping=UID), inp(T2), inp(T3)), output(s=R0, op=6),
                    inputs(inp(T1, True), inp(T2, True), inp(T3, True), inp(T0, True)), output(s=R0, op=6))
        s.stages = sum(m << (5 * k) for k, m in enumerate(modes))
        s.kinds = list(kinds)
        s.dot = dot
        s.other = 1 << 16 if "reading stage 1" in name else 0
        s.textured = True
        final_tex(s)
    # Two-sided lighting: back faces read the back colours, front faces and one-sided draws
    # the front ones; the final combiner reads them too.
    for two_sided, back in ((1, 1), (1, 0), (0, 1)):
        s = general(f"two-sided {two_sided}, {'back' if back else 'front'} face",
                    inputs(inp(V0), inp(ZERO, mapping=UINV), inp(V1), inp(C0)), output(s=R0),
                    inputs(inp(V0, True), inp(ZERO, mapping=UINV), inp(V1, True), inp(C0, True)), output(s=R0))
        s.two_sided, s.back = two_sided, back
        s2 = general(f"two-sided {two_sided}, {'back' if back else 'front'} face, final combiner",
                     inputs(inp(V0), inp(C0)), output(ab=R0))
        s2.final0, s2.final1 = inputs(inp(V1), inp(V0), inp(ZERO), inp(SUM)), inputs(0, 0, inp(V1, True))
        s2.two_sided, s2.back = two_sided, back
    return t


def make_inputs(rng, setup):
    factors = [rng.randrange(1 << 32) for _ in range(18)]
    fog_word = rng.randrange(1 << 32)
    values = [[round(rng.uniform(0.02, 0.98), 3) for _ in range(4)] for _ in range(2)]
    values += [[round(rng.uniform(-0.5, 1.2), 3) for _ in range(4)] for _ in range(4)]
    values[3] = [0.3, 0.25, 0.6, 0.9]  # t1: the clip-plane coordinates, all positive
    values.append([round(rng.uniform(0.1, 0.9), 3), 0, 0, 0])
    values += [[round(rng.uniform(0.02, 0.98), 3) for _ in range(4)] for _ in range(2)]  # back colours
    bumps = [None] + [[round(rng.uniform(-0.5, 0.5), 3) for _ in range(4)] + [round(rng.uniform(0.5, 2), 3), round(rng.uniform(-0.2, 0.2), 3)] for _ in range(3)]
    texels = [bytes(rng.randrange(256) for _ in range(64)) for _ in range(4)] if getattr(setup, "textured", False) else None
    if texels:
        # w 1 and coordinates inside the first repeat of a 2D texture.
        for k in range(2, 6):
            values[k][0:2] = [(rng.randrange(4) + rng.uniform(0.2, 0.8)) / 4 for _ in range(2)]
            values[k][2] = round(rng.uniform(-1.0, 1.0), 3)
            values[k][3] = 1.0
    return factors, fog_word, values, bumps, texels


def main():
    probe = sys.argv[1]
    rng = random.Random(32)
    lines, expected, names = [], [], []
    for name, setup in cases(rng):
        # Inputs whose every sample lies clearly inside a texel (and clear of a cube's face
        # edges), so rounding on either side cannot change the texel read.
        for _ in range(200):
            factors, fog_word, values, bumps, texels = make_inputs(rng, setup)
            margins = []
            want = run(setup, factors, fog_word, values, bumps, texels, margins)
            if not margins or min(margins) > 0.02:
                break
        else:
            print(f"FAIL {name}: no inputs clear of texel edges")
            return 1
        lines.append("case " + " ".join(f"{w:08x}" for w in setup.words()) + " " +
                     " ".join(str(k) for k in setup.kinds) + f" {setup.two_sided} {setup.back}")
        lines.append(" ".join(f"{w:08x}" for w in factors + [fog_word]))
        lines.append(" ".join(repr(x) for v in values[:6] for x in v) + " " + repr(values[6][0]) + " " +
                     " ".join(repr(x) for b in bumps[1:] for x in b) + " " +
                     " ".join(repr(x) for v in values[7:9] for x in v))
        lines.append("".join(f"{b:02x}" for stage in texels for b in stage) if texels else "-")
        expected.append(want)
        names.append(name)
    result = subprocess.run([probe], input="\n".join(lines) + "\n\n", capture_output=True, text=True)
    answers = result.stdout.splitlines()
    if result.returncode != 0 or len(answers) != len(names):
        print(result.stdout, result.stderr)
        print(f"FAIL probe exit {result.returncode}, {len(answers)} answers for {len(names)} cases")
        return 1
    failures = 0
    for name, want, answer in zip(names, expected, answers):
        if want is None:
            if answer != "discarded":
                print(f"FAIL {name}: {answer[:300]} (want discarded)")
                failures += 1
            continue
        if not answer.startswith("ok "):
            print(f"FAIL {name}: {answer[:600]}")
            failures += 1
            continue
        got = [float(x) for x in answer.split()[1:]]
        got = [clamp(x, 0.0, 1.0) for x in got[:4]] + got[4:]
        if any(abs(g - w) > 1 / 255 for g, w in zip(got[:4], want[:4])) or abs(got[4] - want[4]) > 1e-4:
            print(f"FAIL {name}: got {got} want {want}")
            failures += 1
    print(f"combiners: {len(names)} cases,", "all agree" if not failures else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
