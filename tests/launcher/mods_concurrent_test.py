#!/usr/bin/env python3
"""Two syncs started together on one assets folder never lose a game original.

Each round starts two syncs at once on the same small assets folder, from a given starting
state, with two different sets of mods: each in a mods_sync_tool of its own (two launchers),
both serving tools asked together. One change at a time is the rule: afterwards
every game file is either the original or the copy of the mod that one of the two syncs
enabled, exactly as that sync alone would leave the folder (mods_oracle.py works it out on its
own), and every original stands in place or in the store. A sync with no mods at the end gives
back the pristine folder byte for byte.

    mods_concurrent_test.py <mods_sync_tool> [rounds]
"""
import contextlib
import hashlib
import io
import json
import os
import shutil
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mods_oracle  # noqa: E402  (the oracle, read in this process)
from mods_sync_server import SyncServer  # noqa: E402
LOCK = ".launcher-mods.lock"  # the lock file of earlier versions: no sync may leave one

GAME = {"default.xbe": b"XBEH" + bytes(60)}
GAME.update({f"dvddata/part{i:02}/file{i:02}.bin": b"original %d " % i * (i + 1) for i in range(30)})
MODS = {}
for i in range(0, 24):  # alpha replaces 24 files
    MODS[f"alpha/DVDData/Part{i:02}/File{i:02}.bin"] = b"alpha %d" % i
for i in range(10, 30):  # beta 20, 14 of them alpha's too
    MODS[f"beta/dvddata/part{i:02}/file{i:02}.bin"] = b"beta %d" % i
# Where a round starts, and the two syncs started together from there.
PATTERNS = [
    ([], ["alpha"], ["beta"]),
    (["alpha"], ["alpha", "beta"], []),
    ([], ["alpha", "beta"], []),
    (["beta"], ["alpha"], ["beta", "alpha"]),
]


def write_tree(root, files):
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def snapshot(root):
    tree = {}
    for folder, dirs, files in os.walk(root):
        for f in files:
            rel = os.path.relpath(os.path.join(folder, f), root)
            with open(os.path.join(folder, f), "rb") as data:
                tree[rel] = hashlib.sha256(data.read()).hexdigest()
        for d in dirs:
            tree[os.path.relpath(os.path.join(folder, d), root) + "/"] = "folder"
    return tree


# The engine's leaks are looked for by its other tests; the serving tools keep LeakSanitizer off.
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def finish(server, what):
    result, err = server.receive()
    if result is None:
        raise SystemExit(f"{what}: {err}")
    if not result["ok"]:
        raise SystemExit(f"{what}: {result['error']}")
    return result


def sync(server, assets, mods, names, what):
    server.send(assets, mods, names)
    return finish(server, what)


def oracle_problems(assets, mods, names):
    """The oracle's differences between the folder and what a sync of names leaves; empty when
    it matches (a manifest missing where one is due counts as a difference)."""
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            status = mods_oracle.check(assets, mods, names)
    except (OSError, ValueError) as error:
        return [f"{type(error).__name__}: {error}"]
    return out.getvalue().splitlines()[:3] if status else []


def originals_lost(assets, pristine_dir):
    """Every game original, in place or set aside: a file the manifest records must have its
    original stored, every other one must be the original itself."""
    manifest_path = os.path.join(assets, ".launcher-mods", "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
    lost = []
    for rel, data in GAME.items():
        where = (os.path.join(assets, ".launcher-mods", "original", rel) if rel in manifest
                 else os.path.join(assets, rel))
        try:
            with open(where, "rb") as f:
                if f.read() != data:
                    lost.append(rel)
        except OSError:
            lost.append(rel)
    return lost


def main():
    failures = []
    # Two launchers: each a tool of its own, serving syncs as they are asked for.
    one, two = SyncServer(TOOL, ENV), SyncServer(TOOL, ENV)
    with tempfile.TemporaryDirectory() as scratch:
        mods = os.path.join(scratch, "mods")
        write_tree(mods, MODS)
        pristine_dir = os.path.join(scratch, "pristine")
        write_tree(pristine_dir, GAME)
        pristine = snapshot(pristine_dir)
        # Each starting state is made once by a sync of its own and copied for every round.
        starts = {}
        for begin, _, _ in PATTERNS:
            key = " ".join(begin)
            if key in starts:
                continue
            starts[key] = os.path.join(scratch, f"start{len(starts)}")
            shutil.copytree(pristine_dir, starts[key])
            if begin:
                sync(one, starts[key], mods, begin, f"start {begin}")
        assets = os.path.join(scratch, "assets")
        for round_ in range(ROUNDS):
            begin, first, second = PATTERNS[round_ % len(PATTERNS)]
            shutil.rmtree(assets, ignore_errors=True)
            shutil.copytree(starts[" ".join(begin)], assets, symlinks=True)
            # Both serving tools are waiting: the two requests start the syncs together.
            one.send(assets, mods, first)
            two.send(assets, mods, second)
            finish(one, f"round {round_}: {first}")
            finish(two, f"round {round_}: {second}")
            what = f"round {round_} ({begin} then {first} and {second} at once)"
            # The folder is what one of the two syncs leaves when it runs last.
            one_left = oracle_problems(assets, mods, first)
            two_left = oracle_problems(assets, mods, second)
            if one_left and two_left:
                failures.append(f"{what}: as {first}: {one_left}; as {second}: {two_left}")
            lost = originals_lost(assets, pristine_dir)
            if lost:
                failures.append(f"{what}: originals lost: {lost[:5]}")
            if os.path.lexists(os.path.join(assets, LOCK)):
                failures.append(f"{what}: the lock file was left behind")
        # The last round's folder goes back to the pristine one, byte for byte.
        sync(one, assets, mods, [], "restore")
        if snapshot(assets) != pristine:
            failures.append("a sync with no mods did not give back the pristine folder")
    for name, each in (("first", one), ("second", two)):
        errors = each.errors()
        if each.close() != 0:
            failures.append(f"the {name} serving tool did not end cleanly: {errors[-400:]}")
    for failure in failures:
        print(failure)
    print(f"{ROUNDS} rounds, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
