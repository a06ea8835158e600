#!/usr/bin/env python3
"""Runs the real launcher with "--screenshot" in scratch install folders.

Checks that the picture is written and the launcher exits 0; that "launcher/scale" = 150 in
launcher.ini (found beside the executable, or beside $APPIMAGE) makes the picture 1.5 times
larger; that a QT_SCALE_FACTOR already in the environment, even an empty one, wins over
launcher.ini; that the tab index picks the page; that a built game gets its portable.txt; and
that the resources are linked into the program uncompressed.

usage: startup_screenshot_test.py <VarrowLauncher> <resources folder>
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

LAUNCHER, RESOURCES = sys.argv[1], sys.argv[2]
PORTABLE_TEXT = b"This file keeps the game's settings, saves, logs and caches in this folder.\n"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def write_ini(folder, scale):
    with open(os.path.join(folder, "launcher.ini"), "w") as f:
        f.write(f"[launcher]\nscale={scale}\n")


def main():
    scratch = tempfile.mkdtemp(prefix="varrow-startup-")
    try:
        run_checks(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


def run_checks(scratch):
    # A screen large enough for the whole window at 100 % and at 150 %, so the window's size
    # does not depend on the scale.
    screen = os.path.join(scratch, "screen.json")
    with open(screen, "w") as f:
        json.dump({"screens": [{"name": "big", "x": 0, "y": 0, "width": 2560, "height": 1600,
                                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}, f)

    base_env = {k: v for k, v in os.environ.items()
                if k not in ("QT_SCALE_FACTOR", "APPIMAGE", "APPDIR", "GAMESCOPE_WAYLAND_DISPLAY",
                             "XDG_CURRENT_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY")}
    for name in ("home", "config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(scratch, name), mode=0o700)
    base_env.update({
        "QT_QPA_PLATFORM": "offscreen:configfile=" + screen,
        "HOME": os.path.join(scratch, "home"),
        "XDG_CONFIG_HOME": os.path.join(scratch, "config"),
        "XDG_DATA_HOME": os.path.join(scratch, "data"),
        "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(scratch, "runtime"),
    })

    # An install folder of its own: the executable is copied, since its real path decides
    # where launcher.ini is read.
    install = os.path.join(scratch, "install")
    os.makedirs(install)
    exe = os.path.join(install, "VarrowLauncher")
    shutil.copy2(LAUNCHER, exe)

    counter = [0]

    def shoot(program, tab=None, **env_changes):
        counter[0] += 1
        out = os.path.join(scratch, f"shot{counter[0]}.png")
        env = dict(base_env, **env_changes)
        args = [program, "--screenshot", out] + ([] if tab is None else [str(tab)])
        result = subprocess.run(args, env=env, cwd=scratch, timeout=120,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            print(result.stdout.decode(errors="replace"))
        check(result.returncode == 0, f"{' '.join(args[1:])} {env_changes} exits 0")
        check(os.path.isfile(out), f"picture written ({out})")
        return out

    plain = shoot(exe, 0)
    width, height = png_size(plain)
    check(width > 0 and height > 0, f"picture has a size ({width} x {height})")
    check(not os.path.exists(os.path.join(install, "game", "portable.txt")),
          "no portable.txt while the game is not built")

    write_ini(install, 150)
    check(png_size(shoot(exe, 0)) == (width * 3 // 2, height * 3 // 2),
          "scale 150 in launcher.ini beside the executable: 1.5 times larger")
    check(png_size(shoot(exe, 0, QT_SCALE_FACTOR="1")) == (width, height),
          "QT_SCALE_FACTOR=1 in the environment wins over launcher.ini")
    check(png_size(shoot(exe, 0, QT_SCALE_FACTOR="")) == (width, height),
          "an empty QT_SCALE_FACTOR in the environment wins over launcher.ini")
    write_ini(install, 100)
    check(png_size(shoot(exe)) == (width, height), "scale 100: unchanged")
    write_ini(install, "auto")
    check(png_size(shoot(exe)) == (width, height), "scale auto outside gamescope: unchanged")
    check(png_size(shoot(exe, XDG_CURRENT_DESKTOP="gamescope")) == (width * 5 // 4, height * 5 // 4),
          "scale auto inside gamescope: 1.25 times larger")

    # APPIMAGE names the install folder: its launcher.ini counts, not the one beside the
    # executable that runs.
    appimage_root = os.path.join(scratch, "appimage")
    os.makedirs(appimage_root)
    write_ini(appimage_root, 150)
    write_ini(install, 100)
    appimage = os.path.join(appimage_root, "Varrow-x86_64.AppImage")
    check(png_size(shoot(exe, APPIMAGE=appimage)) == (width * 3 // 2, height * 3 // 2),
          "scale 150 in the AppImage's folder: 1.5 times larger")

    # A built game: the settings tabs show, the tab index picks the page, and the game folder
    # gets its portable marker. A setup tool beside it without a stamp would ask for a rebuild,
    # but not with "--screenshot".
    os.makedirs(os.path.join(install, "game"))
    with open(os.path.join(install, "game", "Game"), "wb") as f:
        f.write(b"\x7fELF")
    with open(os.path.join(install, "setup-linux"), "wb") as f:
        f.write(b"setup tool")
    tab0, tab2, tab9 = shoot(exe, 0), shoot(exe, 2), shoot(exe, 9)
    with open(os.path.join(install, "game", "portable.txt"), "rb") as f:
        check(f.read() == PORTABLE_TEXT, "portable.txt written with its text")
    with open(tab0, "rb") as a, open(tab2, "rb") as b, open(tab9, "rb") as c:
        first, third, none = a.read(), b.read(), c.read()
    check(first != third, "tab 2 shows another page than tab 0")
    check(first == none, "tab 9 of seven changes nothing")
    check(png_size(tab0) == (width, height), "same size with the settings page")

    # The resources are linked in as they are on disk (uncompressed).
    with open(LAUNCHER, "rb") as f:
        program = f.read()
    for name in ("roomwords.txt", "banner.jpg", "credits.html"):
        with open(os.path.join(RESOURCES, name), "rb") as f:
            check(f.read() in program, f"{name} is stored uncompressed in the program")


if __name__ == "__main__":
    sys.exit(main())
