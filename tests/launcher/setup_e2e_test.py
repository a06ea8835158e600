#!/usr/bin/env python3
"""The launcher program's install road end to end, on the offscreen platform.

Usage: setup_e2e_test.py <launcher> <setup tool> <make_xiso.py> <test disc folder>

<launcher> is the test build of the launcher (it accepts the committed test disc as a release
and writes setup-run.log). Each case copies it and the stand-in setup tool into a scratch
install folder, makes a disc image, and runs "--install <image>".
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile

COMPILER_SHA256 = "70e49664a74374b48b51e6f3fdfbf437f6395d42509050588bd49abe52ba3d00"
RUN_TIMEOUT = 300  # a guard against hangs, not a measure of speed

launcher, tool, make_xiso, disc = sys.argv[1:5]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def install_tree(root):
    shutil.copy2(launcher, os.path.join(root, "VarrowLauncher"))
    shutil.copy2(tool, os.path.join(root, "setup-linux"))
    # A stamped compiler, so the run needs no network.
    stamp = os.path.join(root, "build", "toolchain", "linux-linux")
    os.makedirs(stamp)
    with open(os.path.join(stamp, "sha256.txt"), "w") as f:
        f.write(COMPILER_SHA256)


def make_image(root, source, name):
    image = os.path.join(root, name)
    subprocess.run([sys.executable, make_xiso, "--quiet", source, image], check=True)
    return image


def run_launcher(root, image):
    env = {k: v for k, v in os.environ.items()
           if k not in ("APPIMAGE", "APPDIR", "QT_SCALE_FACTOR") and not k.startswith("FAKE_SETUP_")}
    env.update(QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_DATA_HOME=os.path.join(root, "data"))
    proc = subprocess.run([os.path.join(root, "VarrowLauncher"), "--install", image], env=env,
                          cwd=root, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    with open(os.path.join(root, "setup-run.log"), encoding="utf-8") as f:
        record = f.read().splitlines()
    if "no setup page" in record:
        sys.exit("FAIL: the main window holds no SetupPage")
    return proc, record


def sanitizer_clean(stderr):
    return not any(word in stderr for word in ("AddressSanitizer", "LeakSanitizer", "runtime error:"))


def sha256sum(path):
    return subprocess.run(["sha256sum", path], check=True, capture_output=True,
                          text=True).stdout.split()[0]


def install_case(name, change=None):
    """An install from the test disc, changed by change(source) first."""
    with tempfile.TemporaryDirectory() as root:
        install_tree(root)
        source = os.path.join(root, "source")
        shutil.copytree(disc, source)
        # Enough data for several 4 MiB extraction chunks.
        with open(os.path.join(source, "media", "movie.bin"), "wb") as f:
            f.write(os.urandom(9 * 1024 * 1024 + 123))
        if change:
            change(source)
        image = make_image(root, source, "disc.iso")

        proc, record = run_launcher(root, image)
        print("\n".join(record))
        check(proc.returncode == 0, f"{name}: exit code {proc.returncode}: {proc.stderr[-2000:]}")
        check(sanitizer_clean(proc.stderr), f"{name}: sanitizer report")
        check("done" in record, f"{name}: the page did not report a finished build")

        progress = [int(line.split()[1]) for line in record if line.startswith("progress ")]
        check(progress == sorted(progress), f"{name}: progress went back: {progress}")
        check(progress[-1:] == [100], f"{name}: progress did not end at 100")
        check(any(0 < p < 35 for p in progress), f"{name}: no extraction progress seen")
        check(95 in progress and 35 in progress, f"{name}: build progress missing")

        game = os.path.join(root, "game")
        check(os.path.isfile(os.path.join(game, "Game")), f"{name}: no game program")
        check(os.path.isfile(os.path.join(game, "portable.txt")), f"{name}: no portable.txt")
        ini = configparser.ConfigParser(interpolation=None)
        ini.read(os.path.join(root, "launcher.ini"))
        check(ini.get("game", "kit", fallback="") == sha256sum(os.path.join(root, "setup-linux")),
              f"{name}: game/kit is not the setup tool's SHA-256")
        check(ini.get("setup", "iso", fallback="") == image, f"{name}: setup/iso not stored")
        diff = subprocess.run(["diff", "-r", source, os.path.join(game, "assets")],
                              capture_output=True, text=True)
        check(diff.returncode == 0, f"{name}: assets differ from the image's tree:\n" + diff.stdout)
        for leftover in ("assets.part", "assets.old"):
            check(not os.path.exists(os.path.join(game, leftover)), f"{name}: {leftover} left behind")


def capitals_and_empty_folders(source):
    """The disc stores DEFAULT.XBE in capitals and holds empty folders, nested too: the check
    passes, the setup tool finds the file, and the extracted tree holds every folder."""
    os.rename(os.path.join(source, "default.xbe"), os.path.join(source, "DEFAULT.XBE"))
    for folder in ("empty", "nested/deeper/deepest", "media/empty"):
        os.makedirs(os.path.join(source, folder))


def quit_case():
    with tempfile.TemporaryDirectory() as root:
        install_tree(root)
        source = os.path.join(root, "source")
        shutil.copytree(disc, source)
        with open(os.path.join(source, "big.bin"), "wb") as f:
            f.truncate(1 << 30)  # sparse: costs no disk in the source or the image
        image = make_image(root, source, "big.iso")
        shutil.rmtree(source)
        open(os.path.join(root, "quit-during-extraction"), "w").close()

        proc, record = run_launcher(root, image)
        print("\n".join(record))
        check(proc.returncode == 0, f"quit: exit code {proc.returncode}: {proc.stderr[-2000:]}")
        check(sanitizer_clean(proc.stderr), "quit: sanitizer report:\n" + proc.stderr[-4000:])
        check("quitting" in record and "done" not in record, "quit: did not quit mid-extraction")
        game = os.path.join(root, "game")
        check(not os.path.exists(os.path.join(game, "assets.part")), "quit: assets.part left behind")
        check(not os.path.exists(os.path.join(game, "Game")), "quit: a game was built")


install_case("install")
install_case("capitals", capitals_and_empty_folders)
quit_case()
if failures:
    sys.exit(1)
print("setup end to end: ok")
