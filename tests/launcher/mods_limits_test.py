#!/usr/bin/env python3
"""Mods of any width and depth within the process's descriptors, run through mods_sync_tool with
RLIMIT_NOFILE set in the tool's process:

- a mod of one file in each of 2,000 folders under 1,024 descriptors,
- a mod 1,000 folders deep, a file every second level, under 128,
- mods 60 and 100 folders deep under 64: listed whole, and either applied and turned off right,
  or failed with the system's reason; never "ok" with a mod's copy left in the game,
- a mod 5,000 folders deep, its paths far past PATH_MAX (4,096 bytes), with no limit.

Each mod is applied, checked byte for byte, then turned off: the game's own bytes everywhere and
no state folder left.

    mods_limits_test.py <mods_sync_tool>
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

TOOL = os.path.abspath(sys.argv[1])
failures = []
DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC


def check(label, condition, detail=""):
    if not condition:
        failures.append(label)
        print(f"FAIL {label}: {detail}", flush=True)


def sync(assets, mods, names, limit=None):
    """One sync in a tool of its own, with at most limit descriptors; its result or None."""
    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    run = subprocess.run([TOOL, assets, mods] + names, capture_output=True, text=True,
                         preexec_fn=limited, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if run.returncode != 0 or not run.stdout.strip():
        return None, run.stderr[-2000:]
    return json.loads(run.stdout.strip().splitlines()[-1]), run.stderr[-2000:]


def along(root, files, make, act):
    """Goes down root's chain of "d" folders once (made when make is set), calling
    act(folder descriptor, name, item) for each (levels, name, item) of files at its level."""
    by_level = {}
    for levels, name, item in files:
        by_level.setdefault(levels, []).append((name, item))
    fd = os.open(root, DIR_FLAGS)
    try:
        for level in range(max(by_level) + 1):
            if level:
                if make:
                    try:
                        os.mkdir("d", dir_fd=fd)
                    except FileExistsError:
                        pass
                nxt = os.open("d", DIR_FLAGS, dir_fd=fd)
                os.close(fd)
                fd = nxt
            for name, item in by_level.get(level, []):
                act(fd, name, item)
    finally:
        os.close(fd)


def write_file(fd, name, data):
    out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
    os.write(out, data)
    os.close(out)


def read_file(fd, name):
    try:
        inner = os.open(name, os.O_RDONLY, dir_fd=fd)
    except OSError as e:
        return f"<{e.strerror}>".encode()
    data = b""
    while chunk := os.read(inner, 65536):
        data += chunk
    os.close(inner)
    return data


def remove(path):
    # rm walks by descriptors, so a tree past PATH_MAX goes too.
    subprocess.run(["rm", "-rf", "--", path], check=False)


class Fixture:
    """A game and one mod: files given as (folder path, levels of "d" below it, name)."""

    def __init__(self, scratch, label, places):
        self.root = os.path.join(scratch, label)
        os.mkdir(self.root)
        self.assets = os.path.join(self.root, "assets")
        self.mods = os.path.join(self.root, "mods")
        self.mod = os.path.join(self.mods, "pack")
        self.places = places
        for folder in (self.assets, self.mod):
            os.makedirs(folder)
        with open(os.path.join(self.assets, "default.xbe"), "wb") as f:
            f.write(b"XBEH")
        # Folders below `folder` are reached one at a time, by descriptors: the whole path is
        # never handed to the system. The mod spells each file in capitals: matched without
        # regard to letter case.
        for folder, files in self.by_folder().items():
            for base, upper, data in ((self.assets, False, self.game_bytes),
                                      (self.mod, True, self.mod_bytes)):
                os.makedirs(os.path.join(base, folder), exist_ok=True)
                along(os.path.join(base, folder),
                      [(levels, name.upper() if upper else name, data(i))
                       for i, levels, name in files], True, write_file)

    def by_folder(self):
        folders = {}
        for i, (folder, levels, name) in enumerate(self.places):
            folders.setdefault(folder, []).append((i, levels, name))
        return folders

    @staticmethod
    def game_bytes(i):
        return b"game %d" % i

    @staticmethod
    def mod_bytes(i):
        return b"mod's copy %d" % i

    def holds(self, want_mod):
        """The places whose game file does not hold what it should."""
        wrong = []

        def look(fd, name, item):
            want, shown = item
            got = read_file(fd, name)
            if got != want:
                wrong.append(f"{shown}: {got[:60]!r}")

        for folder, files in self.by_folder().items():
            along(os.path.join(self.assets, folder),
                  [(levels, name, (self.mod_bytes(i) if want_mod else self.game_bytes(i),
                                   f"{folder}+{levels}/{name}")) for i, levels, name in files],
                  False, look)
        return wrong

    def state_left(self):
        return os.path.lexists(os.path.join(self.assets, ".launcher-mods"))

    def close(self):
        remove(self.root)


def round_trip(scratch, label, places, limit, strict=True):
    """Applies the mod and turns it off under limit descriptors. strict: both must succeed;
    otherwise each may instead fail with a reason, and a failure must leave nothing wrong."""
    started = time.monotonic()
    t = Fixture(scratch, label, places)
    count = len(places)
    print(f"{label}: fixture made in {time.monotonic() - started:.1f} s", flush=True)
    try:
        on, err = sync(t.assets, t.mods, ["pack"], limit)
        check(f"{label}: the mod is listed and the apply answers", on is not None, err)
        if on is None:
            return
        if strict or on["ok"]:
            check(f"{label}: applied", on["ok"] and on["applied"] == count, str(on)[:600])
            wrong = t.holds(True)
            check(f"{label}: every game file holds the mod's copy", not wrong, str(wrong[:3]))
        else:
            check(f"{label}: a failed apply says why", ": " in on["error"], on["error"][:600])
        off, err = sync(t.assets, t.mods, [], limit)
        check(f"{label}: the turn-off answers", off is not None, err)
        if off is None:
            return
        if strict or off["ok"]:
            check(f"{label}: turned off", off["ok"], str(off)[:600])
            if on["ok"]:
                check(f"{label}: every file restored", off["restored"] == count, str(off)[:600])
            wrong = t.holds(False)
            check(f"{label}: every game file is the game's own again", not wrong, str(wrong[:3]))
            check(f"{label}: no state folder left", not t.state_left())
        else:
            check(f"{label}: a failed turn-off says why", ": " in off["error"],
                  off["error"][:600])
            # Whatever failed under the limit, a sync with descriptors to spare puts it right.
            healed, err = sync(t.assets, t.mods, [])
            check(f"{label}: healed without the limit", healed is not None and healed["ok"],
                  f"{healed} {err}")
            check(f"{label}: the game's own bytes after healing", not t.holds(False),
                  str(t.holds(False)[:3]))
    finally:
        print(f"{label}: synced in {time.monotonic() - started:.1f} s", flush=True)
        t.close()


def main():
    with tempfile.TemporaryDirectory() as scratch:
        scratch = os.path.realpath(scratch)
        assert os.path.isdir(scratch)
        # One file in each of 2,000 folders: two descriptors a folder kept open until the end
        # would need 4,000.
        round_trip(scratch, "2,000 folders under 1,024",
                   [(f"dvddata/d{i:04}", 0, "f.bin") for i in range(2000)], 1024)
        # A mod 1,000 folders deep with a file every second level down: 500 folders touched
        # on each side.
        round_trip(scratch, "1,000 deep under 128",
                   [("dvddata", level, "f.bin") for level in range(2, 1001, 2)], 128)
        # Under 64 descriptors: the listing must find a file 60 folders down, and a mod 100
        # deep either goes on and off right or fails saying why.
        round_trip(scratch, "60 deep under 64", [("dvddata", 60, "f.bin")], 64, strict=False)
        round_trip(scratch, "100 deep under 64", [("dvddata", 100, "f.bin")], 64, strict=False)
        # Paths of 10,000 bytes and more.
        round_trip(scratch, "5,000 deep", [("dvddata", 5000, "bottom.bin")], None)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
