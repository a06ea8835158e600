"""One side of the road: a namespace's install folder, its launcher (the road build, which reports
what its window shows in road-launcher.log) and the game program the launcher starts."""

import os
import shutil
import signal
import subprocess
import time
import tomllib

WAIT = 120.0  # a guard against hangs (sanitizer builds, a shared machine), not a measure
COMPILER_SHA256 = "70e49664a74374b48b51e6f3fdfbf437f6395d42509050588bd49abe52ba3d00"
LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"


def signal_child_of(parent, pid, sig):
    """Sends sig to pid only while it is a running child of parent: never to an id of 0 or
    below (a process group), nor to one that has ended, whose id may be another process's."""
    if pid <= 0:
        raise ValueError(f"refused to signal process {pid}: an id of 0 or below names a group")
    try:
        handle = os.pidfd_open(pid)  # held: the id cannot pass to another process meanwhile
    except ProcessLookupError:
        print(f"not signalling process {pid}: it has ended", flush=True)
        return False
    try:
        fields = read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()
        if fields[0] == "Z" or int(fields[1]) != parent:
            print(f"not signalling process {pid}: no running child of {parent}", flush=True)
            return False
        signal.pidfd_send_signal(handle, sig)
        return True
    finally:
        os.close(handle)


class StepFailed(Exception):
    pass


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


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def close_window(window):
    """Asks the window to close as a user would: evilwm's Ctrl+Alt+Escape sends the window under
    the pointer WM_DELETE_WINDOW. The window is activated first, so that it lies on top under the
    pointer where the other side's game window overlaps it."""
    subprocess.run(["xdotool", "windowraise", window, "windowactivate", "--sync", window,
                    "mousemove", "--window", window, "60", "60", "key", "--clearmodifiers",
                    "ctrl+alt+Escape"], capture_output=True)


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
            VK_ICD_FILENAMES=LAVAPIPE, FAKE_SETUP_GAME=args.game,
            # The sample's system link round runs only where it is asked for.
            VARROW_SAMPLE_LINK="1")
        self.launcher = None
        self.output = None

    # ---- the launcher ----

    def start_launcher(self, *options, env=None):
        """Starts the launcher (its report starts afresh); env: more environment for it and the
        game it starts."""
        for stale in ("road-quit", "road-launcher.log"):
            if os.path.exists(os.path.join(self.root, stale)):
                os.remove(os.path.join(self.root, stale))
        if self.output:
            self.output.close()
        self.output = open(os.path.join(self.root, "launcher-output.txt"), "ab")
        self.launcher = subprocess.Popen(
            ["ip", "netns", "exec", self.namespace, os.path.join(self.root, "VarrowLauncher"),
             *options], cwd=self.root, env=dict(self.env, **(env or {})), stdout=self.output,
            stderr=subprocess.STDOUT)

    def report(self):
        """The observer's last report: {"window": shown, "play": None or (enabled, x, y),
        "at": {control: (x, y)}, "code": text, "joined": text}."""
        lines = read(os.path.join(self.root, "road-launcher.log")).splitlines()
        starts = [i for i, line in enumerate(lines) if line.startswith("window ")]
        state = {"window": None, "play": None, "at": {}, "code": "", "joined": ""}
        for line in lines[starts[-1]:] if starts else []:
            kind, _, rest = line.partition(" ")
            if kind == "window":
                state["window"] = rest == "shown"
            elif kind == "play" and rest != "none":
                enabled, x, y = rest.split()
                state["play"] = (enabled == "1", int(x), int(y))
            elif kind == "at":
                name, x, y = rest.split()
                state["at"][name] = (int(x), int(y))
            elif kind in ("code", "joined"):
                state[kind] = rest
        return state

    def wait_play(self, step):
        def ready():
            state = self.report()
            play = state["play"]
            return play if state["window"] and play and play[0] else None
        return wait_until(f"the launcher in {self.name} never showed PLAY enabled", step, ready)

    def raise_window(self):
        """Brings the launcher's window above the other side's, which may cover it."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.launcher.pid)], capture_output=True, text=True)
        for window in found.stdout.split():
            subprocess.run(["xdotool", "windowraise", window], capture_output=True)

    def click_play(self, step):
        """Clicks PLAY until the window hides: a launcher just started may still be placed by
        the window manager, and a click at where PLAY was before misses."""
        for _ in range(5):
            self.wait_play(step)
            self.raise_window()
            _, x, y = self.wait_play(step)
            click(x, y)
            if within(10, lambda: self.report()["window"] is False):
                return

    def click_control(self, control, step):
        """Clicks a control of the window once it is on screen (see the observer's names)."""
        wait_until(f"the launcher in {self.name} never showed {control}", step,
                   lambda: self.report()["at"].get(control))
        self.raise_window()
        x, y = self.report()["at"][control]
        click(x, y)

    def open_multiplayer(self, step):
        """Clicks the Multiplayer tab until its buttons are on screen (a click while the window
        manager still places the window may miss)."""
        for _ in range(10):
            self.click_control("multiplayer", step)
            if within(3, lambda: "host" in self.report()["at"]):
                return
        raise StepFailed(f"{step}: the Multiplayer tab in {self.name} never opened")

    def wait_report(self, kind, step):
        return wait_until(f"the launcher in {self.name} never showed its {kind}", step,
                          lambda: self.report()[kind])

    def game_ended(self):
        """The launcher's report of its game's end ("game ended <code> <crashed>"), or None."""
        for line in read(os.path.join(self.root, "road-launcher.log")).splitlines():
            if line.startswith("game ended "):
                return line
        return None

    def wait_hidden(self, step):
        wait_until(f"the launcher in {self.name} did not hide while its game ran", step,
                   lambda: self.report()["window"] is False)

    def quit_launcher(self, step):
        open(os.path.join(self.root, "road-quit"), "w").close()
        try:
            code = self.launcher.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise StepFailed(f"{step}: the launcher in {self.name} did not quit")
        if code != 0:
            raise StepFailed(f"{step}: the launcher in {self.name} quit with status {code}")

    def settings(self):
        with open(os.path.join(self.root, "game", "settings.toml"), "rb") as f:
            return tomllib.load(f)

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
            # --all: xdotool matches any one of --pid and --name unless told otherwise, which
            # finds the other side's game window as well.
            out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                  str(pid), "--name", "Bracken Port"], capture_output=True,
                                 text=True)
            return out.stdout.split()[0] if out.stdout.split() else None
        return wait_until(f"the game in {self.name} showed no window", step, find)

    def close_game(self, step):
        """Closes the game's window; the game ends with status 0 and PLAY comes back."""
        window = self.game_window(step)
        for _ in range(3):
            close_window(window)
            if within(20, self.game_ended):
                break
        ended = wait_until(f"closing the game window in {self.name} did not end it", step,
                           self.game_ended, 1)
        if ended != "game ended 0 0":
            raise StepFailed(f"{step}: the game in {self.name} ended as {ended!r}")
        self.wait_log("Exit (0)", step, 30)
        self.wait_play(step)

    def stop(self):
        """Ends what is still running (after a failure)."""
        if self.launcher and self.launcher.poll() is None:
            pid = self.game_pid()
            if pid:
                signal_child_of(self.launcher.pid, pid, signal.SIGKILL)
            self.launcher.kill()
            self.launcher.wait()
        if self.output:
            self.output.close()
            self.output = None

    def forget_game_logs(self):
        shutil.rmtree(os.path.join(self.root, "game", "logs"), ignore_errors=True)

    def keep_logs(self, case):
        """Copies the game's logs into the test's folder, named by case and side."""
        logs = os.path.join(self.root, "game", "logs")
        if os.path.isdir(logs):
            for log in os.listdir(logs):
                shutil.copy2(os.path.join(logs, log),
                             os.path.join(self.args.work, f"{case}-{self.name}-{log}"))
        for own in ("road-launcher.log", "launcher-output.txt"):
            if os.path.exists(os.path.join(self.root, own)):
                shutil.copy2(os.path.join(self.root, own),
                             os.path.join(self.args.work, f"{case}-{self.name}-{own}"))


def within(timeout, predicate):
    """Whether predicate holds within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def grab(work):
    subprocess.run(["import", "-window", "root", os.path.join(work, "last-grab.png")],
                   capture_output=True)
