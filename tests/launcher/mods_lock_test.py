#!/usr/bin/env python3
"""The lock on an assets folder cannot be taken away by another process.

While one launcher holds the lock (mods_sync_tool --hold, as a sync stopped midway would), each
round does one thing to the assets folder that another process may do: removes the file that
earlier versions locked, or puts a new file, a link or a folder at its name. A second launcher's
try at a sync must still find the lock busy; once the holder lets go, its sync runs. Then odd
things at that old name (a link to a file of the user's, a link that leads nowhere, a FIFO, a
folder, a socket) neither stop a sync nor are changed by it, and the whole folder comes back
byte for byte.

    mods_lock_test.py <mods_sync_tool> [rounds]
"""
import hashlib
import json
import os
import socket
import stat
import subprocess
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mods_sync_server import SyncServer  # noqa: E402

OLD_LOCK = ".launcher-mods.lock"  # the lock file of earlier versions, beside the state folder
GAME = {"default.xbe": b"XBEH" + bytes(60)}
GAME.update({f"dvddata/part{i}/file{i}.bin": b"original %d" % i for i in range(4)})
MODS = {f"alpha/dvddata/part{i}/file{i}.bin": b"alpha %d" % i for i in range(4)}
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def write_tree(root, files):
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def snapshot(root):
    """Every entry below root, links and special files included, as what it is."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in files + dirs:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root)
            info = os.lstat(full)
            if stat.S_ISLNK(info.st_mode):
                tree[rel] = "link " + os.readlink(full)
            elif stat.S_ISREG(info.st_mode):
                with open(full, "rb") as data:
                    tree[rel] = hashlib.sha256(data.read()).hexdigest()
            else:
                tree[rel] = f"mode {stat.S_IFMT(info.st_mode):o}"
    return tree


def remove_any(path):
    if os.path.isdir(path) and not os.path.islink(path):
        for folder, dirs, files in os.walk(path, topdown=False):
            for name in files:
                os.unlink(os.path.join(folder, name))
            for name in dirs:
                os.rmdir(os.path.join(folder, name))
        os.rmdir(path)
    elif os.path.lexists(path):
        os.unlink(path)


def replace_with(path, make):
    """Puts what make() makes at a name beside path, then renames it over path."""
    beside = path + ".new"
    make(beside)
    os.rename(beside, path)


def make_file(path):
    with open(path, "wb") as f:
        f.write(b"")


# What another process does to the assets folder while the lock is held.
ATTACKS = [
    ("the old lock file removed", lambda lock: remove_any(lock)),
    ("a new file renamed over the old lock file", lambda lock: replace_with(lock, make_file)),
    ("the old lock file removed and made again", lambda lock: (remove_any(lock), make_file(lock))),
    ("a link put at the old lock file's name",
     lambda lock: (remove_any(lock), os.symlink("elsewhere", lock))),
    ("a folder put at the old lock file's name", lambda lock: (remove_any(lock), os.mkdir(lock))),
]


class Holder:
    """Another launcher holding the assets folder's lock until it is let go."""

    def __init__(self, assets):
        self.process = subprocess.Popen([TOOL, "--hold", assets], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=ENV, text=True)
        line = self.process.stdout.readline()
        self.answer = json.loads(line) if line else {"held": False, "error": "no answer"}

    def let_go(self):
        self.process.stdin.close()
        status = self.process.wait()
        self.process.stdout.close()
        return status


def lock_rounds(server, assets, mods, failures):
    lock = os.path.join(assets, OLD_LOCK)
    for round_ in range(ROUNDS):
        what, attack = ATTACKS[round_ % len(ATTACKS)]
        names = ["alpha"] if round_ % 2 == 0 else []
        holder = Holder(assets)
        if not holder.answer.get("held"):
            failures.append(f"round {round_}: the holder did not get the lock: {holder.answer}")
            holder.let_go()
            break
        attack(lock)
        result, err = server.try_sync(assets, mods, names)
        if result is None:
            raise SystemExit(f"round {round_}: {err}")
        if result.get("busy") is not True:
            failures.append(f"round {round_} ({what}): a second sync got in: {result}")
        if holder.let_go() != 0:
            failures.append(f"round {round_}: the holder did not end cleanly")
        result, err = server.try_sync(assets, mods, names)
        if result is None:
            raise SystemExit(f"round {round_}: {err}")
        if result.get("busy") or not result.get("ok"):
            failures.append(f"round {round_} ({what}): no sync once the holder let go: {result}")
        expected = {p: (b"alpha %d" % i if names else b"original %d" % i)
                    for i, p in enumerate(sorted(p for p in GAME if p.startswith("dvddata/")))}
        for rel, data in expected.items():
            with open(os.path.join(assets, rel), "rb") as f:
                if f.read() != data:
                    failures.append(f"round {round_} ({what}): {rel} is not as {names} leave it")
        remove_any(lock)


def make_socket(path):
    bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bound.bind(path)
    bound.close()


def odd_things(server, assets, mods, scratch, pristine, failures):
    notes = os.path.join(scratch, "notes.txt")
    with open(notes, "wb") as f:
        f.write(b"the user's notes")
    kinds = [
        ("a link to a file of the user's", lambda lock: os.symlink(notes, lock)),
        ("a link that leads nowhere", lambda lock: os.symlink(os.path.join(scratch, "gone"), lock)),
        ("a FIFO", lambda lock: os.mkfifo(lock)),
        ("a folder holding a file", lambda lock: write_tree(lock, {"inside.txt": b"kept"})),
        ("a socket", make_socket),
    ]
    lock = os.path.join(assets, OLD_LOCK)
    for what, make in kinds:
        make(lock)
        before = snapshot(assets)
        for names in (["alpha"], []):
            result, err = server.sync(assets, mods, names)
            if result is None:
                raise SystemExit(f"{what}: {err}")
            if not result["ok"] or result["changed"] is not True:
                failures.append(f"{what}: the sync of {names} did not run: {result}")
        if snapshot(assets) != before:
            failures.append(f"{what}: the assets folder is not as it was after apply and restore")
        with open(notes, "rb") as f:
            if f.read() != b"the user's notes":
                failures.append(f"{what}: the user's file changed")
        remove_any(lock)
        if snapshot(assets) != pristine:
            failures.append(f"{what}: the folder is not the pristine one")


def main():
    failures = []
    server = SyncServer(TOOL, ENV)
    with tempfile.TemporaryDirectory() as scratch:
        assert os.path.isdir(scratch)
        mods = os.path.join(scratch, "mods")
        write_tree(mods, MODS)
        assets = os.path.join(scratch, "assets")
        write_tree(assets, GAME)
        pristine = snapshot(assets)
        lock_rounds(server, assets, mods, failures)
        odd_things(server, assets, mods, scratch, pristine, failures)
    errors = server.errors()
    if server.close() != 0:
        failures.append(f"the serving tool did not end cleanly: {errors[-400:]}")
    for failure in failures:
        print(failure)
    print(f"{ROUNDS} rounds, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
