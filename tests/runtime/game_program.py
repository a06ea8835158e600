"""Starting the game program for the end-to-end tests: one start in a folder of its own, with
HOME and the XDG folders pointed into that folder, its output kept in output.txt, its log read
back from logs/ and the message boxes a preloaded stand-in recorded in boxes.txt."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WAIT = 180.0  # generous: the program is built with sanitizers, the X server is shared and
# lavapipe compiles the first shaders slowly on a busy machine
# Waits for what the program does last as long as it keeps working: a busy machine slows a
# working program, it never stops it. Only a program that neither used CPU time nor wrote to its
# log for WAIT seconds is taken for stuck (a guard against a hang, not a measure).

RUNS = []


def kill_leftovers():
    """A failed test must not leave its game program running for the tests after it."""
    while RUNS:
        run = RUNS.pop()
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()
        if not run.output.closed:
            run.output.close()


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def portable_game(folder, game, assets):
    """The game program copied into folder with portable.txt and a copy of the assets folder
    beside it, so that its settings, saves and logs stay in folder."""
    shutil.copy2(game, os.path.join(folder, "Game"))
    open(os.path.join(folder, "portable.txt"), "w").close()
    shutil.copytree(assets, os.path.join(folder, "assets"))


def write_settings(folder, text):
    with open(os.path.join(folder, "settings.toml"), "w") as f:
        f.write(text)


def game_folder(test, prefix, args, settings=None):
    """A folder of test's own under args.work (removed when the test ends) with the portable game
    (args.game, args.assets) and, when given, settings.toml holding settings."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=args.work)
    test.addCleanup(shutil.rmtree, folder, True)
    portable_game(folder, args.game, args.assets)
    if settings is not None:
        write_settings(folder, settings)
    return folder


def log_lines(log):
    """The log's lines without their time stamps."""
    return [line.split(" ", 1)[1] for line in log.splitlines() if " " in line]


class Run:
    """One start of the game program (folder/executable). With shim, the message box stand-in
    is preloaded and records into boxes.txt; env is laid over the environment last."""

    def __init__(self, folder, executable="Game", args=(), shim="", env=None):
        self.folder = folder
        self.boxes = os.path.join(folder, "boxes.txt")
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        environment = dict(os.environ)
        environment.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_STATE_HOME": os.path.join(home, "state"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "SDL_VIDEO_DRIVER": environment.get("SDL_VIDEO_DRIVER", "x11"),
            # Sound goes nowhere: a test never plays through the machine's speakers.
            "SDL_AUDIO_DRIVER": environment.get("SDL_AUDIO_DRIVER", "dummy"),
        })
        if shim:
            environment["LD_PRELOAD"] = shim
            environment["VARROW_TEST_MSGBOX_LOG"] = self.boxes
        environment.update(env or {})
        self.output = open(os.path.join(folder, "output.txt"), "wb")
        self.process = subprocess.Popen([os.path.join(folder, executable), *args], cwd=folder,
                                        env=environment, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        RUNS.append(self)

    def log_path(self, name="game"):
        return os.path.join(self.folder, "logs", name + ".log")

    def log(self, name="game"):
        try:
            with open(self.log_path(name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def cpu_ticks(self):
        """Clock ticks of CPU time the program's threads have used so far (user and system,
        /proc/<pid>/stat fields 14 and 15); None once it cannot be read."""
        try:
            with open("/proc/%d/stat" % self.process.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            return None

    def progress(self, name="game"):
        """What the program has done so far: its CPU time and the size of its log."""
        try:
            size = os.path.getsize(self.log_path(name))
        except OSError:
            size = -1
        return self.cpu_ticks(), size

    def wait_while_working(self, done, what, name="game"):
        """Waits until done() holds or the program ends, as long as the program keeps working;
        answers whether done() held. A program that used no CPU time and wrote nothing to its
        log for WAIT seconds fails the test as stuck."""
        last, quiet_since = self.progress(name), time.monotonic()
        while True:
            if done():
                return True
            if self.process.poll() is not None:
                return done()
            now = self.progress(name)
            if now != last:
                last, quiet_since = now, time.monotonic()
            elif time.monotonic() - quiet_since > WAIT:
                raise AssertionError("the program did nothing for %d s while waiting for %s:\n%s\n%s"
                                     % (WAIT, what, self.log(name), self.printed()))
            time.sleep(0.05)

    def wait_for(self, text, name="game", after=None):
        """Waits until the log shows text; with after, text must come after that text's first
        showing (a line written later by the same step, not an earlier one alike)."""
        def shown():
            log = self.log(name)
            if after is not None:
                at = log.find(after)
                if at < 0:
                    return False
                log = log[at + len(after):]
            return text in log
        if self.wait_while_working(shown, repr(text), name):
            return
        raise AssertionError("log never showed %r:\n%s\n%s" % (text, self.log(name),
                                                                self.printed()))

    def finish(self):
        try:
            return self.process.wait(timeout=WAIT)
        finally:
            self.output.close()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.finish()

    def printed(self):
        if not self.output.closed:
            self.output.flush()
        with open(os.path.join(self.folder, "output.txt"), errors="replace") as f:
            return f.read()

    def message_boxes(self):
        try:
            with open(self.boxes, encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t") for line in f]
        except FileNotFoundError:
            return []

    def window(self, title="^Bracken Port$"):
        """The X window id of the program's window with that title (xdotool)."""
        found = []

        def shown():
            found[:] = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid),
                                       "--name", title], capture_output=True, text=True).stdout.split()
            return bool(found)
        if self.wait_while_working(shown, "its window"):
            return found[0]
        raise AssertionError("no game window:\n" + self.log())

    def wait_end(self):
        """The program's exit status, once it ended by itself while working towards it."""
        self.wait_while_working(lambda: False, "its end")
        return self.process.wait()

    def command_line(self):
        with open("/proc/%d/cmdline" % self.process.pid, "rb") as f:
            return f.read().split(b"\0")[:-1]


def display_test_arguments(*options):
    """The options a display test is started with (each required, e.g. "--game"), its --work
    folder made, and the arguments left for unittest; ends the test when no X server is set."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    os.makedirs(args.work, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("DISPLAY is not set: this test needs an X server", file=sys.stderr)
        sys.exit(1)
    return args, rest
