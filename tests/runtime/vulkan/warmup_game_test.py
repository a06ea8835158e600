#!/usr/bin/env python3
"""The shader warm-up inside the game program: the sample title is started twice on Mesa's
software GPU with the validation layer on and one cache folder. The first run starts with no
shader record, compiles on its render thread and records what it built; the second run builds
all of that ahead on its warm-up workers, records nothing new (the descriptions are the same
from one run to the next) and, once the warm-up has ended, its render thread compiles no shader
and makes no pipeline. The record's contents are counted here from the file itself; the render
thread's compiles come from its "perf:" lines (XBE_PERF), one every 60 frames."""

import os
import re
import shutil
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import Run, display_test_arguments, log_lines, portable_game  # noqa: E402

# What the sample shows while it is measured: the environment that chooses it.
SHOW = {}  # the default picture: every scene each frame

ARGS = None
LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
FRAMES_PER_REPORT = 60  # frames behind each "perf:" line
SETTINGS = 'display_mode = "windowed"\nwidth = 640\nheight = 480\n'
OPENED = re.compile(r"shaders: (\d+) recorded shaders and pipelines, (\d+) vertex programs")
MADE = re.compile(r"shaders: made (\d+) of (\d+) recorded shaders and (\d+) of (\d+) pipelines "
                  r"ahead in \d+ ms(, stopped)?$")
REPORT = re.compile(r"perf: \d+ frames; .* ([0-9.]+) shaders compiled \([0-9.]+ ms\), "
                    r"([0-9.]+) pipelines \(")
# What the renderer logs at level 2 or 3 (warnings and errors, the validation layer's among
# them): none of it may appear.
TROUBLE = re.compile(r"^\[[23]\] vulkan: ")
RUN_WAIT = 600.0  # a guard against hangs: sanitizer builds draw a few frames a second


def record_counts(path):
    """Distinct shader and pipeline descriptions in a shaders.rec: its header, then records of
    a kind byte (1 vertex, 2 pixel, 3 pipeline), a 16-bit length and that many bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 16 or data[:8] != b"XSRC\x01\x00\x00\x00":
        raise AssertionError("shaders.rec has no header: %r" % data[:16])
    seen = {1: set(), 2: set(), 3: set()}
    at = 16
    while at + 3 <= len(data):
        kind, length = struct.unpack_from("<BH", data, at)
        body = data[at + 3:at + 3 + length]
        if kind not in seen or len(body) != length:
            raise AssertionError("shaders.rec is cut or damaged at byte %d" % at)
        seen[kind].add(body)
        at += 3 + length
    if at != len(data):
        raise AssertionError("shaders.rec ends inside a record head")
    return len(seen[1]) + len(seen[2]), len(seen[3])


def program_count(path):
    """Distinct guest vertex programs in a shader_programs.bin: its header, then programs of a
    64-bit id, a 32-bit word count and that many words."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"XSVP\x01\x00\x00\x00":
        raise AssertionError("shader_programs.bin has no header: %r" % data[:8])
    ids = set()
    at = 8
    while at + 12 <= len(data):
        program, words = struct.unpack_from("<QI", data, at)
        ids.add(program)
        at += 12 + 4 * words
    if at != len(data):
        raise AssertionError("shader_programs.bin is cut at byte %d" % at)
    return len(ids)


def reports(lines):
    """(index of the line, compiles per frame, pipelines per frame) of every "perf:" report."""
    found = []
    for i, line in enumerate(lines):
        m = REPORT.search(line)
        if m:
            found.append((i, float(m.group(1)), float(m.group(2))))
    return found


def count(per_frame):
    """The whole count behind a per-frame average printed with two decimals (exact: the
    rounding error times 60 stays below one half)."""
    return round(per_frame * FRAMES_PER_REPORT)


class WarmUpInTheGame(unittest.TestCase):
    def setUp(self):
        # One folder, made afresh and kept afterwards for a look at its logs.
        self.folder = os.path.join(ARGS.work, "game")
        shutil.rmtree(self.folder, True)
        os.makedirs(self.folder)
        portable_game(self.folder, ARGS.game, ARGS.assets)
        with open(os.path.join(self.folder, "settings.toml"), "w") as f:
            f.write(SETTINGS)
        self.record = os.path.join(self.folder, "cache", "shaders.rec")
        self.programs = os.path.join(self.folder, "cache", "shader_programs.bin")

    def recorded(self):
        """Both files of the shader record, as they are now."""
        contents = []
        for path in (self.record, self.programs):
            with open(path, "rb") as f:
                contents.append(f.read())
        return contents

    def start(self):
        env = {"VK_ICD_FILENAMES": LAVAPIPE, "XBE_VULKAN_DEBUG": "1", "XBE_PERF": ""}
        env.update(SHOW)
        run = Run(self.folder, shim=ARGS.shim, env=env)
        self.addCleanup(run.stop)
        return run

    def wait_until(self, run, what, predicate):
        deadline = time.monotonic() + RUN_WAIT
        while time.monotonic() < deadline:
            lines = log_lines(run.log())
            if predicate(lines):
                return lines
            if run.process.poll() is not None:
                break
            time.sleep(0.2)
        raise AssertionError("%s never came:\n%s\n%s" % (what, run.log(), run.printed()))

    def finish(self, run):
        self.assertEqual(run.stop(), 0, run.printed())
        lines = log_lines(run.log())
        # The next run starts a log of its own.
        os.rename(run.log_path(), run.log_path() + ".%d" % run.process.pid)
        self.assertIn("[1] vulkan: validation on", lines)
        self.assertEqual([l for l in lines if TROUBLE.match(l)], [])
        return lines

    def test_the_second_run_builds_ahead_what_the_first_recorded(self):
        # First run: nothing recorded yet, so no warm-up; the render thread compiles and makes
        # pipelines, and every description it builds goes into the record. It goes on until a
        # whole report has passed with nothing new to build, so the record holds all the show
        # draws.
        run = self.start()

        def settled(ls):
            return any(r[1:] == (0.0, 0.0) for r in reports(ls)[1:])

        lines = self.wait_until(run, "a report with nothing built", settled)
        first = reports(lines)[0]
        self.finish(run)
        self.assertTrue(any(OPENED.search(l) and OPENED.search(l).group(1) == "0" for l in lines),
                        "\n".join(lines))
        self.assertFalse(any(MADE.search(l) for l in lines))
        self.assertGreater(count(first[1]), 0)
        self.assertGreater(count(first[2]), 0)
        shaders, pipelines = record_counts(self.record)
        self.assertGreater(shaders, 0)
        self.assertGreater(pipelines, 0)
        programs = program_count(self.programs)
        recorded = self.recorded()

        # Second run: the warm-up builds every description of the record. Each report whose
        # 60 frames all came after the warm-up's summary line shows no compile and no pipeline.
        run = self.start()

        def two_reports_after_warm_up(ls):
            made = [i for i, l in enumerate(ls) if MADE.search(l)]
            return made and len([r for r in reports(ls) if r[0] > made[0]]) >= 2

        self.wait_until(run, "two reports after the warm-up", two_reports_after_warm_up)
        lines = self.finish(run)
        opened = [OPENED.search(l) for l in lines if OPENED.search(l)]
        self.assertEqual(len(opened), 1)
        self.assertEqual(int(opened[0].group(1)), shaders + pipelines)
        self.assertEqual(int(opened[0].group(2)), programs)
        made_at = [i for i, l in enumerate(lines) if MADE.search(l)]
        self.assertEqual(len(made_at), 1)
        made = MADE.search(lines[made_at[0]]).groups()
        self.assertEqual(made, (str(shaders), str(shaders), str(pipelines), str(pipelines), None))
        after = [r for r in reports(lines) if r[0] > made_at[0]]
        for _, compiles, made_pipelines in after[1:]:
            self.assertEqual((compiles, made_pipelines), (0.0, 0.0), "\n".join(lines))
        # Nothing new was recorded: the same draws gave the same descriptions again.
        self.assertEqual(self.recorded(), recorded)


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--shim", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
