#!/usr/bin/env python3
"""The built game program holds a real, strong definition of every gpu core service the
renderer asks about a draw, and no weak definition of any function or variable of the gpu core:
a weak one would be a stand-in that any other definition could replace, or that answers "no".

Weak symbols the compiler makes for inline code (class members, templates, implicit
constructors) are not definitions of ours and are left alone: the gpu core's own functions and
variables live directly in namespace gpu or in one of its lower-case sub-namespaces."""
import argparse
import re
import subprocess
import sys

SERVICES = [
    "gpu::ShadingBefore(unsigned int)",
    "gpu::ShadingReplay(bool, float)",
    "gpu::EndShadingFrame()",
    "gpu::FixedSprite(gpu::State const&, unsigned int)",
    "gpu::SpriteStage(gpu::State&)",
    "gpu::TessellatedDraw(gpu::State const&, unsigned int)",
    "gpu::SurfaceDepth(gpu::State const&, unsigned int, unsigned int, unsigned char const*)",
    "gpu::ScreenSpace(gpu::State const&, gpu::Assembled const&, int)",
    "gpu::PositionWSource(std::vector<unsigned int, std::allocator<unsigned int> > const&)",
    "gpu::WatchDraw(gpu::State const&, unsigned int, unsigned int, unsigned char const*)",
]
VARIABLES = ["gpu::g_surface_depth"]

# A function or variable of namespace gpu or of one of its lower-case namespaces (gpu::interp,
# gpu::vp, ...); a capitalised part before the name is a class.
OURS = re.compile(r"^gpu::(?:[a-z][a-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*(?:\(|$)")


def symbols(game):
    out = subprocess.run(["nm", "-C", game], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            table.setdefault(parts[2], set()).add(parts[1])
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    game = parser.parse_args().game
    table = symbols(game)
    failures = []
    for name in SERVICES:
        kinds = table.get(name, set())
        if kinds != {"T"}:
            failures.append(f"{name}: {sorted(kinds) or 'missing'}, wanted a strong text symbol")
    for name in VARIABLES:
        kinds = table.get(name, set())
        if not kinds or not kinds <= {"D", "B", "R"}:
            failures.append(f"{name}: {sorted(kinds) or 'missing'}, wanted a strong data symbol")
    weak = sorted(name for name, kinds in table.items()
                  if kinds & {"W", "w", "V", "v"} and OURS.match(name))
    failures += [f"{name}: weak" for name in weak]
    for f in failures:
        print("FAIL", f)
    if failures:
        return 1
    print(f"{len(SERVICES)} services and {len(VARIABLES)} variable strong; no weak gpu core symbol")
    return 0


if __name__ == "__main__":
    sys.exit(main())
