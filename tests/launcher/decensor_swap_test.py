#!/usr/bin/env python3
"""The decensor install's swap and disc-full endings, driven from outside.

Runs decensor_install_tool against decensor_server.py: under strace, the renames of the swap
fail (each ending's message, the installed mod kept) and the process is killed between them (the
offline recovery the launcher runs as it opens and before each sync, and the next install, bring
the old mod back); in a private user and mount namespace, a
tiny tmpfs as the mods folder ends the download or the unpacking with its "disk full?" message.

    decensor_swap_test.py <decensor_install_tool> <decensor_server.py>
Parts that cannot run here (no strace, no user namespaces) are reported and skipped; exits 77
when none could run.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOOL, SERVER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", QT_QPA_PLATFORM="offscreen")
failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append(label)
        print(f"FAIL {label}: {detail}", flush=True)


def run(prefix, base, ca, mods):
    done = subprocess.run(prefix + [TOOL, base, ca, mods], env=ENV, capture_output=True, text=True,
                          timeout=300)
    lines = done.stdout.strip().splitlines()
    return (json.loads(lines[-1]) if done.returncode == 0 and lines else None), done.stderr


def tree(root):
    out = {}
    for folder, _, files in os.walk(root):
        for f in files:
            with open(os.path.join(folder, f), "rb") as data:
                out[os.path.relpath(os.path.join(folder, f), root)] = data.read()
    return out


def installed_before(mods):
    """A previous version of the mod, standing installed."""
    shutil.rmtree(mods, ignore_errors=True)
    os.makedirs(os.path.join(mods, "decensor", "dvddata"))
    with open(os.path.join(mods, "decensor", "dvddata", "old.bin"), "wb") as f:
        f.write(b"old version")
    return tree(os.path.join(mods, "decensor"))


def leftovers(mods):
    return [n for n in (".decensor-download.part", ".decensor-staging", ".decensor-old")
            if os.path.exists(os.path.join(mods, n))]


def swap_failures(base, ca, scratch):
    mods = os.path.join(scratch, "mods")
    target = os.path.join(mods, "decensor")
    # The install acts through the mods folder's descriptor: strace matches its calls by that
    # folder (-P), and the swap's renames are the first and second renameat2 there.
    cases = [
        ("first rename fails", ["-P", mods, "--inject=renameat2:error=EBUSY:when=1"],
         f"Could not replace {target} (is a file in it open?)"),
        ("second rename fails", ["-P", mods, "--inject=renameat2:error=EIO:when=2"],
         f"Could not move the new files into {target}"),
    ]
    for label, args, message in cases:
        before = installed_before(mods)
        result, err = run(["strace", "-f", "-qq", "-o", "/dev/null"] + args, base, ca, mods)
        check(f"{label}: ends", result is not None and result["stage"] == "install", err[-500:])
        if result:
            check(f"{label}: message", not result["ok"] and result["message"] == message,
                  str(result))
        check(f"{label}: installed mod kept", tree(target) == before, str(tree(target).keys()))
        check(f"{label}: nothing left but staging",
              [n for n in leftovers(mods) if n != ".decensor-staging"] == [], str(leftovers(mods)))
    # Killed between the swap's renames: the old mod stands as .decensor-old only.
    before = installed_before(mods)
    result, _ = run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", mods,
                     "--inject=renameat2:signal=SIGKILL:when=2"], base, ca, mods)
    check("killed between the renames", result is None)
    check("killed: old mod set aside",
          not os.path.exists(target) and tree(os.path.join(mods, ".decensor-old")) == before)
    # Offline, as the launcher opens and before each sync: the old mod is back with no network.
    done = subprocess.run([TOOL, "--recover", mods], env=ENV, capture_output=True, text=True,
                          timeout=300)
    check("killed: offline recovery ends", done.returncode == 0 and
          json.loads(done.stdout.strip().splitlines()[-1]) ==
          {"stage": "recover", "ok": True, "message": ""}, done.stdout + done.stderr[-300:])
    check("killed: offline recovery puts the old mod back",
          tree(target) == before and not os.path.exists(os.path.join(mods, ".decensor-old")))
    os.rename(target, os.path.join(mods, ".decensor-old"))  # stopped again, for the install
    # A failing install afterwards (here: the download refused) still brings it back. The mods
    # folder is opened once (openat #1 naming it), the download file made in it (openat #2).
    result, err = run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", mods,
                       "--inject=openat:error=EACCES:when=2"], base, ca, mods)
    check("after the kill: refused download",
          result is not None and not result["ok"] and result["message"].startswith("Could not write"),
          f"{result} {err[-300:]}")
    check("after the kill: the old mod is back", tree(target) == before)
    result, err = run([], base, ca, mods)
    check("after the kill: a full install", result is not None and result["ok"], f"{result} {err[-300:]}")
    check("after the kill: no leftovers", leftovers(mods) == [], str(leftovers(mods)))
    check("after the kill: the new version", "dvddata/old.bin" not in tree(target))
    with open(os.path.join(target, "version.json"), encoding="utf-8") as f:
        version = json.load(f)
    with open(os.path.join(scratch, "server", "archive.sha256")) as f:
        digest = f.read().strip()
    check("version.json as Python reads it", version == {
        "version": "v9", "published": "2025-01-02", "sha256": digest,
        "source": base + "/archive.zip"}, str(version))


def disc_full(base, ca, scratch):
    archive = os.path.getsize(os.path.join(scratch, "server", "archive.zip"))
    cases = [  # tmpfs size in KiB: the download does not fit; the download fits, the files not
        ("download", 16, "Could not write the download (disk full?)"),
        ("unpacking", (archive >> 10) + 24, "(disk full?)"),
    ]
    for label, kib, message in cases:
        mods = os.path.join(scratch, f"small-{label}")
        os.makedirs(mods)
        script = (f"mount -t tmpfs -o size={kib}k tmpfs '{mods}' && mkdir '{mods}/decensor' && "
                  f"mkdir '{mods}/decensor/dvddata' && echo kept > '{mods}/decensor/dvddata/k' && "
                  f"'{TOOL}' '{base}' '{ca}' '{mods}' && ls -a '{mods}' '{mods}/decensor/dvddata'")
        done = subprocess.run(["unshare", "-rm", "sh", "-c", script], env=ENV,
                              capture_output=True, text=True, timeout=300)
        lines = done.stdout.strip().splitlines()
        result = json.loads(lines[0]) if lines and lines[0].startswith("{") else None
        check(f"disc full while {label}: message",
              result is not None and not result["ok"] and result["message"].endswith(message),
              f"{result} {done.stderr[-300:]}")
        listing = lines[1:]
        check(f"disc full while {label}: no download or staging left",
              not any(n in listing for n in (".decensor-download.part", ".decensor-staging")),
              str(listing))
        check(f"disc full while {label}: installed mod kept", "k" in listing, str(listing))


def main():
    can_trace = shutil.which("strace") and subprocess.run(
        ["strace", "-o", "/dev/null", "true"], capture_output=True).returncode == 0
    can_unshare = shutil.which("unshare") and subprocess.run(
        ["unshare", "-rm", "sh", "-c", "mount -t tmpfs tmpfs /mnt"], capture_output=True).returncode == 0
    if not can_trace and not can_unshare:
        print("neither strace nor user namespaces work here: skipped")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        scratch = os.path.realpath(scratch)
        folder = os.path.join(scratch, "server")
        os.makedirs(folder)
        server = subprocess.Popen([sys.executable, SERVER, folder], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            base = "https://127.0.0.1:" + server.stdout.readline().split()[1]
            with open(os.path.join(folder, "archive.sha256")) as f:
                digest = f.read().strip()
            with open(os.path.join(folder, "feed.json"), "w") as f:
                json.dump({"tag_name": "v9", "published_at": "2025-01-02T00:00:00Z",
                           "assets": [{"name": "decensor.zip", "size": os.path.getsize(
                               os.path.join(folder, "archive.zip")),
                               "digest": "sha256:" + digest,
                               "browser_download_url": base + "/archive.zip"}]}, f)
            ca = os.path.join(folder, "ca.pem")
            if can_trace:
                swap_failures(base, ca, scratch)
            else:
                print("strace cannot trace here: the swap's failures are not tested")
            if can_unshare:
                disc_full(base, ca, scratch)
            else:
                print("no user namespaces here: the disc-full endings are not tested")
        finally:
            server.stdin.close()
            server.wait(timeout=30)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
