#!/usr/bin/env python3
"""What a sync of the given mods must leave in the assets folder, worked out on its own.

    mods_oracle.py <assets> <mods folder> [mod name...]
    mods_oracle.py --serve     the same for each line of stdin (a JSON array of the arguments),
                               answering with the differences and a line "END <exit status>"

Lists the game's files and each mod's files with os.walk, matches them without regard to letter
case (the last mod wins, files without a game counterpart are left out), and compares the result
with manifest.json as Python's json reads it: the same keys in the game's letter case, each with
its mod's name and the mod file's size and modification time (local time, to the millisecond);
each replaced game file must hold its mod file's bytes. Without any replaced file there must be
no state folder. Prints the differences; exits 1 when there are any.
"""
import datetime
import json
import os
import sys

STATE = ".launcher-mods"


def files(root):
    out = []
    for folder, dirs, names in os.walk(root):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), root)
            if rel.startswith(STATE + "/") or rel.lower() in ("mod.txt", "version.json"):
                continue
            if rel.endswith(".launcher-part"):
                continue
            out.append(rel)
    return out


def modified(path):
    ns = os.stat(path).st_mtime_ns
    when = datetime.datetime.fromtimestamp(ns // 10**9) + datetime.timedelta(
        microseconds=(ns % 10**9) // 1000)
    return when.isoformat(timespec="milliseconds")


def check(assets, mods, names):
    game = {rel.lower(): rel for rel in files(assets)}
    expected = {}
    for name in names:
        for rel in files(os.path.join(mods, name)):
            if rel.lower() in game:
                source = os.path.join(mods, name, rel)
                expected[game[rel.lower()]] = (source, {
                    "mod": name, "size": os.path.getsize(source), "modified": modified(source)})
    manifest_path = os.path.join(assets, STATE, "manifest.json")
    problems = []
    if not expected:
        if os.path.exists(os.path.join(assets, STATE)):
            problems.append("a state folder is left without replaced files")
    else:
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
        for key in sorted(set(manifest) | set(expected)):
            want = expected.get(key, (None, None))[1]
            if manifest.get(key) != want:
                problems.append(f"{key}: manifest {manifest.get(key)} expected {want}")
        for key, (source, _) in expected.items():
            with open(os.path.join(assets, key), "rb") as a, open(source, "rb") as b:
                if a.read() != b.read():
                    problems.append(f"{key} does not hold {source}")
    for p in problems:
        print(p)
    return 1 if problems else 0


def main():
    # Names that are not UTF-8 come from os.walk with their bytes escaped; shown as escapes.
    sys.stdout.reconfigure(errors="backslashreplace")
    if sys.argv[1:] != ["--serve"]:
        return check(sys.argv[1], sys.argv[2], sys.argv[3:])
    for line in sys.stdin:
        args = json.loads(line)
        print(f"END {check(args[0], args[1], args[2:])}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
