#!/usr/bin/env python3
"""The whole road, end to end, in two network namespaces joined by a veth pair: in each, the
launcher's road build installs the sample title's disc image with the stand-in setup tool (which
puts the built game program in place), shows PLAY, starts the game (one by a real click, the
other by "--play"), hides while it runs and comes back with PLAY enabled when its window is
closed. The games boot, hear each other's system link hello from their 10.254 addresses, and
write their sound into a file each through SDL's disk driver.

The steps that need parts of the sample the build may not have yet (its drawn scene, its sound,
its menu clicks, its first-person level) run when the sample says it has them (a line of its
log), and are reported as waiting otherwise.

Runs under own_display.py --window-manager (one Xvfb with evilwm); the X display reaches both
namespaces through its socket file. Needs root for the namespaces; exits 77 (skipped) when they
cannot be made. A failure names its step and keeps the launchers' and games' logs and the last
window grab in --work.

Usage: road_test.py --launcher <VarrowLauncherRoadTest> --tool <setup-linux> --game <Game>
                    --iso <sample.iso> --work <folder>"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

SKIP = 77
WAIT = 120.0  # a guard against hangs (sanitizer builds, a shared machine), not a measure
COMPILER_SHA256 = "70e49664a74374b48b51e6f3fdfbf437f6395d42509050588bd49abe52ba3d00"
LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
SIDES = {"a": "192.168.77.1", "b": "192.168.77.2"}

# Lines of the sample's log that say a later part of the road is in the build.
LINK_MARKER = "sample: link: listening on port 1000"
DRAW_MARKER = "sample: scene drawn"
SOUND_MARKER = "sample: sound playing"
MENU_MARKER = "sample: menu ready"
POVCAM_MARKER = "sample: play level"


class StepFailed(Exception):
    pass


def ip(*args):
    return subprocess.run(["ip", *args], capture_output=True, text=True)


def make_namespaces(names):
    a, b = names["a"], names["b"]
    steps = [
        ["netns", "add", a], ["netns", "add", b],
        ["link", "add", "ra", "netns", a, "type", "veth", "peer", "name", "rb", "netns", b],
        ["-n", a, "addr", "add", SIDES["a"] + "/24", "dev", "ra"],
        ["-n", b, "addr", "add", SIDES["b"] + "/24", "dev", "rb"],
        ["-n", a, "link", "set", "lo", "up"], ["-n", b, "link", "set", "lo", "up"],
        ["-n", a, "link", "set", "ra", "up"], ["-n", b, "link", "set", "rb", "up"],
        # The broadcast (255.255.255.255) needs a way out: over the pair, and no further.
        ["-n", a, "route", "add", "default", "dev", "ra"],
        ["-n", b, "route", "add", "default", "dev", "rb"],
    ]
    for step in steps:
        result = ip(*step)
        if result.returncode != 0:
            print("cannot make the namespaces:", " ".join(step), "->", result.stderr.strip())
            return False
    return True


def wait_until(what, step, predicate, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = predicate()
        if got:
            return got
        time.sleep(0.1)
    raise StepFailed(f"{step}: {what}")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Side:
    """One namespace's install folder, launcher and game."""

    def __init__(self, name, namespace, args):
        self.name, self.namespace, self.args = name, namespace, args
        self.root = os.path.join(args.work, name)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        shutil.copy2(args.launcher, os.path.join(self.root, "VarrowLauncher"))
        shutil.copy2(args.tool, os.path.join(self.root, "setup-linux"))
        # A stamped compiler, so the install needs no network.
        stamp = os.path.join(self.root, "build", "toolchain", "linux-linux")
        os.makedirs(stamp)
        with open(os.path.join(stamp, "sha256.txt"), "w") as f:
            f.write(COMPILER_SHA256)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.sound = os.path.join(self.root, "sound.raw")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("APPIMAGE", "APPDIR", "QT_SCALE_FACTOR", "QT_QPA_PLATFORM")}
        self.env.update(
            QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
            HOME=os.path.join(self.root, "home"),
            XDG_CONFIG_HOME=os.path.join(self.root, "config"),
            XDG_DATA_HOME=os.path.join(self.root, "data"),
            SDL_VIDEO_DRIVER="x11", SDL_AUDIO_DRIVER="disk", SDL_AUDIO_DISK_OUTPUT_FILE=self.sound,
            VK_ICD_FILENAMES=LAVAPIPE, FAKE_SETUP_GAME=args.game)
        self.launcher = None
        self.output = None

    # ---- the launcher ----

    def start_launcher(self, *options):
        quit_file = os.path.join(self.root, "road-quit")
        if os.path.exists(quit_file):
            os.remove(quit_file)
        if self.output:
            self.output.close()
        self.output = open(os.path.join(self.root, "launcher-output.txt"), "ab")
        self.launcher = subprocess.Popen(
            ["ip", "netns", "exec", self.namespace, os.path.join(self.root, "VarrowLauncher"),
             *options], cwd=self.root, env=self.env, stdout=self.output,
            stderr=subprocess.STDOUT)

    def state(self):
        """The observer's last report: (shown, play) with play None or (enabled, x, y)."""
        lines = read(os.path.join(self.root, "road-launcher.log")).splitlines()
        shown = play = None
        for line in lines:
            if line.startswith("window "):
                shown = line == "window shown"
            elif line == "play none":
                play = None
            elif line.startswith("play "):
                enabled, x, y = line.split()[1:]
                play = (enabled == "1", int(x), int(y))
        return shown, play

    def wait_play(self, step):
        def ready():
            shown, play = self.state()
            return play if shown and play and play[0] else None
        return wait_until(f"the launcher in {self.name} never showed PLAY enabled", step, ready)

    def game_ended(self):
        """The launcher's report of its game's end ("game ended <code> <crashed>"), or None."""
        for line in read(os.path.join(self.root, "road-launcher.log")).splitlines():
            if line.startswith("game ended "):
                return line
        return None

    def wait_hidden(self, step):
        wait_until(f"the launcher in {self.name} did not hide while its game ran", step,
                   lambda: self.state()[0] is False)

    def quit_launcher(self, step):
        open(os.path.join(self.root, "road-quit"), "w").close()
        try:
            code = self.launcher.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise StepFailed(f"{step}: the launcher in {self.name} did not quit")
        if code != 0:
            raise StepFailed(f"{step}: the launcher in {self.name} quit with status {code}")

    # ---- the game ----

    def game_log(self):
        return read(os.path.join(self.root, "game", "logs", "game.log"))

    def wait_log(self, text, step, timeout=WAIT):
        wait_until(f"the game log in {self.name} never showed {text!r}", step,
                   lambda: text in self.game_log(), timeout)

    def game_pid(self):
        """The game program's process id: the launcher's child named Game."""
        found = subprocess.run(["pgrep", "-P", str(self.launcher.pid)], capture_output=True,
                               text=True).stdout.split()
        # ip netns exec runs the launcher in place (exec), so the game is its child.
        for pid in found:
            if read(f"/proc/{pid}/comm").strip() == "Game":
                return int(pid)
        return None

    def game_window(self, step):
        def find():
            pid = self.game_pid()
            if pid is None:
                return None
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                  "--name", "Bracken Port"], capture_output=True, text=True)
            return out.stdout.split()[0] if out.stdout.split() else None
        return wait_until(f"the game in {self.name} showed no window", step, find)

    def grab(self):
        subprocess.run(["import", "-window", "root", os.path.join(self.args.work, "last-grab.png")],
                       capture_output=True)


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def close_window(window):
    """Asks the window to close as a user would: evilwm's Ctrl+Alt+Escape sends the window under
    the pointer WM_DELETE_WINDOW."""
    subprocess.run(["xdotool", "windowraise", window, "mousemove", "--window", window, "60", "60",
                    "key", "--clearmodifiers", "ctrl+alt+Escape"], capture_output=True)


def run_road(args, names):
    sides = [Side(name, names[name], args) for name in ("a", "b")]
    waiting = []
    try:
        # 0. The X display reaches each namespace through its socket file (the abstract socket
        # stays behind in the first namespace).
        step = "display"
        for side in sides:
            probe = subprocess.run(["ip", "netns", "exec", side.namespace, "xprop", "-root",
                                    "_NET_SUPPORTING_WM_CHECK"], env=side.env,
                                   capture_output=True, text=True)
            if "window id" not in probe.stdout:
                raise StepFailed(f"{step}: the X display and its window manager cannot be "
                                 f"reached from {side.name}: {probe.stderr.strip()}")

        # 1. The install: check, extraction and the tool's progress; Game and portable.txt.
        step = "install"
        for side in sides:
            side.start_launcher("--install", args.iso)
        for side in sides:
            side.wait_play(step)
            # The tool ran (its log) and put the built game program in place beside the
            # extracted disc.
            for needed in ("build/logs/setup.log", "game/Game", "game/portable.txt",
                           "game/assets/default.xbe"):
                if not os.path.isfile(os.path.join(side.root, needed)):
                    raise StepFailed(f"{step}: {needed} is missing in {side.name}")
            game = os.path.join(side.root, "game", "Game")
            with open(game, "rb") as mine, open(args.game, "rb") as built:
                if mine.read() != built.read() or not os.access(game, os.X_OK):
                    raise StepFailed(f"{step}: Game in {side.name} is not the built program")

        # 2. PLAY: a real click in a; b's install run quits and "--play" starts it again.
        step = "play"
        a, b = sides
        b.quit_launcher(step)
        # The first-person view may be toggled in b's game: the launcher started with "--play"
        # reads the settings as the file has them (none yet: it fills in the other keys).
        with open(os.path.join(b.root, "game", "settings.toml"), "x", encoding="utf-8") as f:
            f.write("povcam_toggle = true\n")
        b.start_launcher("--play")
        _, x, y = a.wait_play(step)
        a.grab()
        click(x, y)
        for side in sides:
            side.wait_hidden(step)

        # 3. Boot, then the system link: each hears the other's hello from a 10.254 address.
        step = "boot"
        for side in sides:
            side.wait_log("boot: ", step)
            side.game_window(step)
        a.grab()
        step = "link"
        if _marker(sides, LINK_MARKER):
            # Each sees the other as a peer (its own broadcasts never come back as one) and
            # hears its hello from the peer's virtual address.
            for side in sides:
                side.wait_log("nethle: peer 1 seen", step)
                side.wait_log("sample: link: heard hello from 10.254.", step)
        else:
            waiting.append("link (the sample has no system link round)")
        # The sound: once the sample plays, the disk driver's file the launcher's environment
        # names holds it (float samples, not all zero).
        step = "sound"
        if _marker(sides, SOUND_MARKER):
            for side in sides:
                wait_until(f"the game in {side.name} wrote no sound", step,
                           lambda: _audible(side.sound))
        # 4. The first-person view: Q (the left trigger's default key) in b's play level.
        step = "first-person view"
        if _marker([b], POVCAM_MARKER):
            window = b.game_window(step)
            subprocess.run(["xdotool", "key", "--window", window, "q"], check=True)
            b.wait_log("first-person view on", step, 30)
        for name, marker in (("picture", DRAW_MARKER), ("sound", SOUND_MARKER),
                             ("menu click", MENU_MARKER), ("first-person view", POVCAM_MARKER)):
            if not any(marker in side.game_log() for side in sides):
                waiting.append(f"{name} (the sample never logged {marker!r})")

        # 5. Closing each game window ends it with status 0; the launcher comes back.
        step = "close"
        for side in sides:
            window = side.game_window(step)
            for _ in range(3):
                close_window(window)
                if _ended(side, 20):
                    break
            ended = wait_until(f"closing the game window in {side.name} did not end it", step,
                               side.game_ended, 1)
            if ended != "game ended 0 0":
                raise StepFailed(f"{step}: the game in {side.name} ended as {ended!r}")
            side.wait_log("Exit (0)", step, 30)
            side.wait_play(step)
        for side in sides:
            side.quit_launcher(step)
        for line in waiting:
            print("WAITING: " + line)
        return 0
    except StepFailed as failure:
        sides[0].grab()
        print(f"FAIL: {failure}")
        print(f"The logs and the last grab are kept in {args.work}")
        return 1
    finally:
        for side in sides:
            if side.launcher and side.launcher.poll() is None:
                pid = side.game_pid()
                if pid:
                    os.kill(pid, 9)
                side.launcher.kill()
                side.launcher.wait()
            if side.output:
                side.output.close()
            logs = os.path.join(side.root, "game", "logs")
            if os.path.isdir(logs):
                for log in os.listdir(logs):
                    shutil.copy2(os.path.join(logs, log),
                                 os.path.join(args.work, f"{side.name}-{log}"))


def _marker(sides, marker):
    """Waits a little for a marker the sample prints early in its run."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if all(marker in side.game_log() for side in sides):
            return True
        time.sleep(0.1)
    return False


def _audible(path):
    """The disk driver's output (32-bit float samples) holds something other than silence."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return False
    samples = struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4])
    return any(abs(x) > 1e-4 for x in samples)


def _ended(side, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if side.game_ended():
            return True
        time.sleep(0.1)
    return False


def main():
    parser = argparse.ArgumentParser()
    for option in ("--launcher", "--tool", "--game", "--iso", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    for name in ("launcher", "tool", "game", "iso", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.work, exist_ok=True)
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("SKIP: network namespaces need root and iproute2")
        return SKIP
    names = {side: f"varrow-road-{side}-{os.getpid()}" for side in SIDES}
    try:
        if not make_namespaces(names):
            print("SKIP: network namespaces cannot be made here")
            return SKIP
        return run_road(args, names)
    finally:
        for name in names.values():
            ip("netns", "del", name)


if __name__ == "__main__":
    sys.exit(main())
