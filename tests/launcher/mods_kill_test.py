#!/usr/bin/env python3
"""The mods engine never loses a game original, whatever call fails and wherever the process dies.

Runs mods_sync_tool under strace: once killed at every file-changing system call of an applying,
a handing-over and a restoring sync, and once with single calls failing (EIO, ENOSPC, EXDEV).
Every kill is checked to have landed. Each stopped tree is then healed four ways, each on its
own copy: a sync with no mod (PLAY with nothing enabled) must give the pristine tree at once; a
sync with the same mods must give exactly the tree those mods give on the pristine one, and one
without them the pristine tree again; the same with another set of mods (a file the stopped
sync copied but did not record must not pass for the other mod's); a sync with the mods and
one without (the long way). One mod replaces default.xbe, so a stop between its set-aside and
its copy is among them.

    mods_kill_test.py <mods_sync_tool> [part]   exits 77 when strace cannot trace here

part runs one share of the work, so that ctest runs the shares beside each other: "apply",
"hand-over" or "restore" (the kills of that sync), or "failures" (the failing calls); without
it everything runs.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mods_sync_server import SyncServer  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
PARTS = ("apply", "hand-over", "restore", "failures")
PART = sys.argv[2] if len(sys.argv) > 2 else None
# The calls that change files, each counted apart by strace.
CHANGING = ["rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir", "mkdir", "mkdirat",
            "open", "openat", "creat", "write", "pwrite64", "writev", "copy_file_range",
            "sendfile", "fsync", "fdatasync", "ftruncate", "link", "linkat", "fchmod"]
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # LeakSanitizer cannot run under ptrace

GAME = {
    "default.xbe": b"XBEH" + bytes(60),
    "dvddata/sound/menu.wav": b"RIFF original menu",
    "dvddata/levels/a.bin": b"level a" * 300,
    "dvddata/levels/b.bin": b"level b",
    "movies/intro.xmv": b"movie",
}
MODS = {
    "alpha/DVDData/Sound/Menu.WAV": b"alpha menu",
    "alpha/dvddata/levels/a.bin": b"alpha level a",
    "alpha/mod.txt": b"Alpha\n",
    "beta/dvddata/levels/a.bin": b"beta level a",
    "beta/dvddata/levels/b.bin": b"beta level b" * 1000,
    "beta/extra/new.bin": b"no counterpart",
    "beta/DEFAULT.XBE": b"XBEH beta's program" + bytes(40),
}
failures = []


def write_tree(root, files):
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def snapshot(root, skip_manifest=False):
    """Every folder and file below root, files by their SHA-256. skip_manifest leaves out the
    manifest and the state folder's own folders (a restore leaves its emptied folders in the
    store while the state folder stays), keeping every stored original."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            rel = os.path.relpath(os.path.join(folder, d), root)
            if skip_manifest and rel.startswith(".launcher-mods"):
                continue
            tree[rel + "/"] = "folder"
        for f in files:
            rel = os.path.relpath(os.path.join(folder, f), root)
            if skip_manifest and rel == ".launcher-mods/manifest.json":
                continue
            with open(os.path.join(folder, f), "rb") as data:
                tree[rel] = hashlib.sha256(data.read()).hexdigest()
    return tree


# Plain syncs go to a serving tool of the calling thread's own; the traced ones run apart.
SERVERS = []
LOCAL = threading.local()


def server():
    if getattr(LOCAL, "server", None) is None or not LOCAL.server.alive():
        LOCAL.server = SyncServer(TOOL, ENV)
        SERVERS.append(LOCAL.server)
    return LOCAL.server


def sync(assets, mods, names, strace=None, status=None):
    """Runs one sync; returns (the tool's result or None when it did not end, strace's stderr).
    status, a list when given, receives the exit status of a sync run as a process of its own
    (with strace); without either, the calling thread's serving tool runs it."""
    if strace is None and status is None:
        return server().sync(assets, mods, names)
    command = [TOOL, assets, mods] + names
    if strace is not None:
        command = ["strace", "-f", "-qq"] + strace + ["--"] + command
    run = subprocess.run(command, env=ENV, capture_output=True, text=True)
    if status is not None:
        status.append(run.returncode)
    if run.returncode != 0:
        return None, run.stderr
    return json.loads(run.stdout.strip().splitlines()[-1]), run.stderr


def killed(code):
    """Whether an exit status is SIGKILL's: strace passes its tracee's death on as its own,
    or as 128 + the signal."""
    return code in (-9, 128 + 9)


def check(label, condition, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}")
        print(f"FAIL {label}: {detail}", flush=True)


class Workspace:
    """A scratch copy of one starting state of the assets folder beside the shared mods."""

    def __init__(self, scratch, mods, start):
        self.root = tempfile.mkdtemp(dir=scratch)
        self.assets = os.path.join(self.root, "assets")
        self.mods = mods
        shutil.copytree(start, self.assets, symlinks=True)

    def path(self, relative):
        return os.path.join(self.assets, relative)

    def recover(self, label, names, pristine):
        """A sync with the mods, one without: the pristine tree, nothing of the engine's left."""
        self.heal(label, [names, []], pristine)
        shutil.rmtree(self.root)

    def heal(self, label, runs, pristine, first_tree=None):
        """Runs the syncs of runs (lists of mod names) in turn; each must succeed. The first must
        leave first_tree (manifest aside) when given, the last the pristine tree."""
        for i, step in enumerate(runs):
            result, err = sync(self.assets, self.mods, step)
            check(f"{label}: recovery sync {step}", result is not None and result["ok"],
                  f"{result} {err[-400:]}")
            if i == 0 and first_tree is not None:
                got = snapshot(self.assets, skip_manifest=True)
                check(f"{label}: first sync {step} gives the tree of its mods", got == first_tree,
                      f"differs: {sorted(set(got.items()) ^ set(first_tree.items()))}")
        check(f"{label}: pristine after recovery", snapshot(self.assets) == pristine,
              f"differs: {sorted(set(snapshot(self.assets).items()) ^ set(pristine.items()))}")

    def heal_every_way(self, label, names, other, pristine, trees):
        """The stopped tree healed each way, each on a copy of its own: trees holds the tree each
        set of mods gives on the pristine one."""
        ways = [("no mod", [[]], None),
                ("same mods", [names, []], trees[tuple(names)]),
                ("other mods", [other, []], trees[tuple(other)]),
                ("mods then none", [names, []], None)]
        for way, runs, first_tree in ways:
            copy = os.path.join(self.root, "heal-" + way.replace(" ", "-"))
            shutil.copytree(self.assets, copy, symlinks=True)
            other = Workspace.__new__(Workspace)
            other.root, other.assets, other.mods = self.root, copy, self.mods
            other.heal(f"{label}, healed by {way}", runs, pristine, first_tree)
        shutil.rmtree(self.root)


def counts(scratch, mods, start, names):
    """For each changing call: how often the sync makes it, and its first use on the tree."""
    ws = Workspace(scratch, mods, start)
    log = os.path.join(ws.root, "trace")
    result, err = sync(ws.assets, mods, names,
                       ["-y", "-o", log, "-e", "trace=" + ",".join(CHANGING)])
    assert result is not None and result["ok"], err
    seen = {}
    with open(log) as f:
        for line in f:
            m = re.match(r"\d+\s+(\w+)\(", line)
            if not m or m.group(1) not in CHANGING:
                continue
            count, first = seen.get(m.group(1), (0, None))
            count += 1
            if first is None and scratch in line:
                first = count
            seen[m.group(1)] = (count, first)
    shutil.rmtree(ws.root)
    return {call: (count, first) for call, (count, first) in seen.items() if first is not None}


def kill_everywhere(scratch, mods, label, start, names, other, pristine, trees):
    """Kills the sync at each use of each changing call, from its first use on the tree to one
    past its last, where the sync must run to its end. other names the other set of mods that
    heals the stopped tree too."""
    def one(call, n, last):
        ws = Workspace(scratch, mods, start)
        status = []
        result, err = sync(ws.assets, mods, names, [f"--inject={call}:signal=SIGKILL:when={n}"],
                           status)
        if n == last:
            check(f"{label}: runs to its end past the last {call}",
                  result is not None and result["ok"], f"{result} {err[-400:]}")
        else:
            check(f"{label}: killed at {call} #{n}", killed(status[0]),
                  f"exit status {status[0]}, {result} {err[-400:]}")
        ws.heal_every_way(f"{label} killed at {call} #{n}", names, other, pristine, trees)
    jobs = [(call, n, count + 1)
            for call, (count, first) in sorted(counts(scratch, mods, start, names).items())
            for n in range(first, count + 2)]
    # Independent runs in scratch folders of their own; a few at a time saves waiting.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for future in [pool.submit(one, *job) for job in jobs]:
            future.result()
    print(f"{label}: {len(jobs)} runs", flush=True)


def inject(scratch, mods, label, start, names, strace, error, reference=None, trace_has=None,
           injected=False, untouched=None):
    """One sync with failing calls: its message, then the tree healed by the next syncs.
    injected: the trace must show a call the injection answered; untouched: a game file that
    must still hold its original bytes at its own name."""
    ws = Workspace(scratch, mods, start)
    log = os.path.join(ws.root, "trace")
    args = ["-o", log, "-y"]
    for path in strace[0]:
        args += ["-P", ws.path(path)]
    result, err = sync(ws.assets, mods, names, args + strace[1])
    check(f"{label}: completes", result is not None, err[-400:])
    if result is not None:
        expected = error.replace("%A", ws.assets).replace("%M", mods)
        check(f"{label}: message", result["error"] == expected, f"{result['error']!r} != {expected!r}")
        check(f"{label}: ok", result["ok"] == (error == ""), str(result))
    if reference is not None:
        check(f"{label}: same tree as without the failure",
              snapshot(ws.assets, skip_manifest=True) == reference,
              f"{sorted(set(snapshot(ws.assets, True).items()) ^ set(reference.items()))}")
    if trace_has is not None:
        # A call on the entry as strace -y shows it: the folder's descriptor, then the name.
        folder, name = trace_has
        shown = f'{ws.path(folder)}>, "{name}"'
        with open(log) as f:
            check(f"{label}: copy road taken", shown in f.read(), shown)
    if injected:
        with open(log) as f:
            check(f"{label}: the injection landed", "(INJECTED)" in f.read(), log)
    if untouched is not None:
        with open(ws.path(untouched), "rb") as f:
            check(f"{label}: {untouched} left whole at its name", f.read() == GAME[untouched], "")
    # No original is lost: each stays in place or below "original" whatever the message.
    for path, data in GAME.items():
        kept = [p for p in (ws.path(path), ws.path(".launcher-mods/original/" + path))
                if os.path.exists(p) and open(p, "rb").read() == data]
        check(f"{label}: original {path} kept", kept, "")
    ws.recover(label, names, PRISTINE)


def runs(part):
    """Whether this run does part of the work."""
    return PART is None or PART == part


def main():
    if PART is not None and PART not in PARTS:
        print(f"unknown part {PART!r}; the parts are {', '.join(PARTS)}")
        return 2
    probe = subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True) \
        if shutil.which("strace") else None
    if probe is None or probe.returncode != 0:
        print("strace cannot trace here (missing, or ptrace not allowed): skipped")
        return 77
    global PRISTINE
    with tempfile.TemporaryDirectory() as scratch:
        scratch = os.path.realpath(scratch)
        mods = os.path.join(scratch, "mods")
        write_tree(mods, MODS)
        pristine_dir = os.path.join(scratch, "pristine")
        write_tree(pristine_dir, GAME)
        PRISTINE = snapshot(pristine_dir)
        # The trees the mods give on the pristine one, as each stopped run must come back to.
        trees = {}
        for names in (["alpha", "beta"], ["alpha"], ["beta"], []):
            folder = os.path.join(scratch, "applied-" + "-".join(names))
            shutil.copytree(pristine_dir, folder)
            result, err = sync(folder, mods, names)
            assert result is not None and result["ok"], (result, err)
            trees[tuple(names)] = snapshot(folder, skip_manifest=True)
        applied_dir = os.path.join(scratch, "applied-alpha-beta")
        applied = trees[("alpha", "beta")]
        check("both mods replace default.xbe's bytes", applied["default.xbe"] !=
              PRISTINE["default.xbe"], "default.xbe unchanged")

        # The other set of each: after a hand-over from both mods to alpha, beta wants back the
        # files the stopped sync handed to alpha.
        if runs("apply"):
            kill_everywhere(scratch, mods, "apply", pristine_dir, ["alpha", "beta"], ["alpha"],
                            PRISTINE, trees)
        if runs("hand-over"):
            kill_everywhere(scratch, mods, "hand-over", applied_dir, ["alpha"], ["beta"],
                            PRISTINE, trees)
        if runs("restore"):
            kill_everywhere(scratch, mods, "restore", applied_dir, [], ["beta"], PRISTINE, trees)
        if not runs("failures"):
            return report()

        menu = "dvddata/sound/menu.wav"
        menu_original = ".launcher-mods/original/" + menu
        # The engine acts through the folders' descriptors: strace matches a call by the folder
        # it names (-P on the folder), and shows the entry's own name beside it. A move that
        # must not replace anything (a set-aside) is renameat2 with RENAME_NOREPLACE; one that
        # replaces (a restore) reaches the kernel as renameat.
        sound, sound_original = "dvddata/sound", ".launcher-mods/original/dvddata/sound"
        # Another file system under the originals: each move goes the copy road.
        inject(scratch, mods, "EXDEV set-aside", pristine_dir, ["alpha", "beta"],
               ([sound, sound_original], ["--inject=renameat2:error=EXDEV:when=1"]),
               "", reference=applied,
               trace_has=(sound_original, "menu.wav.launcher-part"))
        inject(scratch, mods, "EXDEV restore", applied_dir, [],
               ([sound_original, sound], ["--inject=renameat:error=EXDEV:when=1"]),
               "",
               reference=PRISTINE, trace_has=(sound, "menu.wav.launcher-part"))
        # A full disc while copying a mod file in: the original goes back in place.
        inject(scratch, mods, "ENOSPC copy", pristine_dir, ["alpha", "beta"],
               ([menu], ["--inject=write,copy_file_range:error=ENOSPC"]),
               "Could not copy DVDData/Sound/Menu.WAV from the mod alpha: No space left on device")
        # Neither road of the set-aside works.
        inject(scratch, mods, "EIO set-aside", pristine_dir, ["alpha", "beta"],
               ([sound, sound_original],
                ["--inject=renameat2:error=EIO", "--inject=openat:error=EIO"]),
               f"Could not set aside the original {menu}: Input/output error")
        # The set-aside's copy road stands complete, but the file in place cannot be removed:
        # the original then stands twice and no member records it.
        inject(scratch, mods, "EIO set-aside removal", pristine_dir, ["alpha", "beta"],
               ([sound], ["--inject=renameat2:error=EXDEV:when=1", "--inject=unlinkat:error=EIO"]),
               f"Could not set aside the original {menu}: Input/output error")
        inject(scratch, mods, "EIO restore", applied_dir, [],
               ([sound_original, sound],
                ["--inject=renameat:error=EIO", "--inject=openat:error=EIO:when=2+"]),
               f"Could not restore {menu}: Input/output error")
        # A set-aside that reports success but leaves the game's file at its name, as when
        # another process put it back meanwhile: the copy that follows finds the name taken and
        # fails, and the file standing there, which this sync did not write, stays whole. The
        # trace must show the injected call, or the case proved nothing.
        inject(scratch, mods, "set-aside undone under the copy", pristine_dir, ["alpha", "beta"],
               ([sound, sound_original], ["--inject=renameat2:retval=0:when=1"]),
               "Could not copy DVDData/Sound/Menu.WAV from the mod alpha: File exists",
               trace_has=(sound, "menu.wav"), injected=True, untouched=menu)
        inject(scratch, mods, "EIO manifest", applied_dir, [],
               ([".launcher-mods"], ["--inject=renameat:error=EIO"]),
               "Could not write %A/.launcher-mods/manifest.json")
        inject(scratch, mods, "EIO manifest after applying", pristine_dir, ["alpha", "beta"],
               ([".launcher-mods"], ["--inject=renameat:error=EIO"]),
               "Could not write %A/.launcher-mods/manifest.json")
    return report()


def report():
    for each in SERVERS:
        errors = each.errors()
        check("a serving tool ends cleanly", each.close() == 0, errors[-400:])
    if failures:
        print(f"{len(failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
