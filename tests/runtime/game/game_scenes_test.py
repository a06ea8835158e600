#!/usr/bin/env python3
"""The game-specific changes inside the game program, on the test X server, over the sample
title's scenes (its stand-ins for the game's menus, hits and movie player, played in single
player and then in multiplayer). What the scenes print through DbgPrint shows what the runtime
changed: the 0xC9 rows gone from the table they led, "Online Play" on the front end, "Xbox
Live" shown as "Multiplayer" beside an untouched "Xbox Live Arcade", the multiplayer menus'
count word raised only inside the calls, the pause menu's "FT_Options" entry taken by the
runtime, Varrow's hit ten-fold in single player only, and movie frames held back while the
wait test says wait. The traces XBE_TRACE_STRINGS and XBE_TRACE_HITS are checked beside them.
Every run keeps its folders beside the program (portable.txt)."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from game_program import Run, display_test_arguments, log_lines, portable_game  # noqa: E402

ARGS = None
ENDS = "DbgPrint: sample: main thread ends with status "
KEYS = ["FE_TITLE_POSITION_X", "FE_ONLINE", "FE_ARCADE", "FE_PARTNERS", "PM_RESUME",
        "PM_CONTROLS", "FT_Options", "PM_RESTART", "PM_QUIT"]
VICTIM = "005F8118"
PLAYER = "005F7D68"
WAITS = [True, False, True, True, False]  # the sample's wait test: wait, go, wait, wait, go


def movie_lines():
    """The movie's lines by the rule alone: a frame step is skipped while the wait test says
    wait, and the advance after a skipped step is skipped once."""
    lines, steps, advances, held = [], 0, 0, False
    for frame, wait in enumerate(WAITS):
        if wait:
            held = True
        else:
            steps += 1
        if held:
            held = False
        else:
            advances += 1
        lines.append("game: movie frame %d: step %d, steps %d, advances %d"
                     % (frame, 0 if wait else 1, steps, advances))
    # The timing floor: 0x80000000 x 1000 / 2^32 = 500 lifts the movie's 100.
    lines.append("game: movie asked its wait test %d times, timing floor 500" % len(WAITS))
    return lines


def phase_lines(multiplayer, hit):
    """What one round of the scenes prints with the runtime's changes; hit = (dealt, before,
    after)."""
    return [
        "game: " + ("multiplayer" if multiplayer else "single player"),
        "game: menu table 0075E718 rows 11 C9 12 0",  # 0xC9 second: left alone
        "game: menu table 0075E760 rows 21 22 0 0",  # 0xC9 first: removed
        "game: front end texts Online Play and Online Play",
        "game: menu 0020C200 runs",
        "game: menu 002401F0 runs",
        "game: online options taken by the runtime: 0",
        "game: menu 00240570 runs",
        "game: text of FE_TITLE_POSITION_X is 64",
        "game: text of FE_ONLINE is Multiplayer",
        "game: text of FE_ARCADE is Xbox Live Arcade",
        "game: text of FE_PARTNERS is  ",
        # Raised to the call's count in multiplayer only; the game's 2 again after each call.
        "game: menu 0020C3B0 builds 4 items, count word %d" % (4 if multiplayer else 2),
        "game: multiplayer cursor 1",
        "game: count word after the call 2",
        "game: menu 0020C870 builds 3 items, count word %d" % (5 if multiplayer else 2),
        "game: count word after the call 2",
        "game: pause item 0: PM_RESUME (Resume), flag 1",
        "game: pause item 1: PM_CONTROLS (Controls), flag 1",
        "game: pause item 2: FT_Options (Settings), flag 1",
        "game: pause item 3: PM_RESTART (Restart), flag 0",
        "game: pause item 4: PM_QUIT (Quit), flag 1",
        "game: pause has 5 items, indexes 3 2 6",
        "game: pause item 2 taken by the runtime",
        "game: Varrow hits for 7, dealt %d: energy %d -> %d" % hit,
    ] + movie_lines()


class GameScenes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="game-scenes-", dir=ARGS.work)
        self.addCleanup(shutil.rmtree, self.folder, True)
        portable_game(self.folder, ARGS.game, ARGS.assets)

    def play(self, settings, env):
        with open(os.path.join(self.folder, "settings.toml"), "w") as f:
            f.write(settings)
        run = Run(self.folder, shim=ARGS.shim, env=env)
        run.wait_for(ENDS)
        self.assertEqual(run.stop(), 0)
        lines = log_lines(run.log())
        printed = [l[len("[1] DbgPrint: "):] for l in lines if l.startswith("[1] DbgPrint: game: ")]
        return run, lines, printed

    def test_changes_with_the_damage_option_and_traces(self):
        run, lines, printed = self.play("bat_10x_damage = true\n",
                                        {"XBE_TRACE_STRINGS": "", "XBE_TRACE_HITS": ""})
        self.assertIn("[1] %s0" % ENDS, lines)
        expected = (phase_lines(False, (70, 1000, 930)) +  # ten-fold in single player
                    phase_lines(True, (7, 930, 923)))  # as dealt in multiplayer
        self.assertEqual(printed, expected, run.log())

        # Each key the game looked up is traced once, though both rounds looked it up.
        traced = [l[len("[4] strings: key "):] for l in lines if l.startswith("[4] strings: key ")]
        self.assertEqual(sorted(traced), sorted(KEYS))
        # The damage hook in single player only; every hit with its energies.
        self.assertEqual([l for l in lines if "Varrow's hit" in l],
                         ["[4] gameplay: Varrow's hit on %s (type 2A, energy 1000): 7 damage, "
                          "10x 70" % VICTIM])
        hits = [l for l in lines if l.startswith("[4] hit: ")]
        self.assertEqual(hits, [
            "[4] hit: from 00020440 attacker %s (Varrow %s) victim %s type 2A: energy %s"
            % (PLAYER, PLAYER, VICTIM, energies) for energies in ("1000 -> 930", "930 -> 923")])

    def test_switch_off_deals_the_game_damage_without_traces(self):
        run, lines, printed = self.play("bat_10x_damage = false\n", {})
        hits = [l for l in printed if l.startswith("game: Varrow hits")]
        self.assertEqual(hits, ["game: Varrow hits for 7, dealt 7: energy 1000 -> 993",
                                "game: Varrow hits for 7, dealt 7: energy 993 -> 986"],
                         run.log())
        self.assertFalse([l for l in lines if "strings: key" in l or "[4] hit: " in l
                          or "Varrow's hit" in l])
        # The menu changes do not hang on the option.
        self.assertEqual(printed.count("game: pause item 2 taken by the runtime"), 2)


def main():
    global ARGS
    ARGS, rest = display_test_arguments("--game", "--shim", "--assets", "--work")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
