"""PLAY with "Close the launcher when the game starts" while hosting a room, through the
launcher's window (online_window_driver) against a real miniupnpd, in the router test's three
namespaces.

- The router has answered (a mapping is open): the launcher does not end with the game's
  start; it hides and watches the game, the mapping stays while the game runs, and the game's
  end removes it (one deletion reaches the router) and brings the window back.
- The router has not answered yet (PLAY pressed right after "Host a room"): the launcher ends
  with the game's start; the mapping the router adds after that is removed again as the
  launcher goes (the request reached the router, one deletion followed, no mapping is left),
  and settings.toml is as PLAY saved it.

Usage: online_play_close_test.py <online_window_driver>. Needs root, miniupnpd and turnserver;
exits 77 (skipped) otherwise. Nothing leaves the three namespaces."""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from online_checks import Checks  # noqa: E402
from online_rooms_test import PORT, Launcher  # noqa: E402
from online_router_test import INTERNET, WAN, in_namespaces, router_and_stun  # noqa: E402


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.1)
    return condition()


def stop(game):
    """Ends the stand-in game."""
    with open(game + ".stop", "w"):
        pass


def read(path):
    with open(path, "rb") as f:
        return f.read()


def answered(checks, router, folder):
    """A mapping is open when PLAY is pressed."""
    launcher = Launcher(sys.argv[-1], os.path.join(folder, "answered"))
    game = None
    try:
        checks.equal(launcher.ask(f"stun {INTERNET} 3478"), "ok", "answered: STUN server set")
        code = launcher.ask("host")
        checks.equal(code.startswith("code "), True, f"answered: hosting shows a code ({code})")
        checks.equal(router.mapped_ports(), [PORT], "answered: the router maps the port")
        deletions = router.deletions()
        game = launcher.ask("game")
        checks.equal(launcher.ask("play"), "hidden watching",
                     "answered: the launcher hides and watches the game")
        checks.equal(wait_for(lambda: os.path.exists(game + ".started")), True,
                     "answered: the game started")
        time.sleep(0.5)
        checks.equal(router.mapped_ports(), [PORT], "answered: the mapping stays while the game runs")
        stop(game)
        checks.equal(launcher.ask("shown"), "shown", "answered: the game's end shows the window")
        checks.equal(router.mapped_ports(), [], "answered: the game's end removes the mapping")
        checks.equal(router.deletions(), deletions + 1, "answered: one deletion sent")
    finally:
        if game:
            stop(game)
        checks.equal(launcher.quit(), 0, "answered: launcher's exit code")
    checks.equal(router.mapped_ports(), [], "answered: nothing mapped after the launcher's end")


def pending(checks, router, folder):
    """PLAY is pressed before the router has answered."""
    launcher = Launcher(sys.argv[-1], os.path.join(folder, "pending"))
    game = None
    try:
        checks.equal(launcher.ask(f"stun {INTERNET} 3478"), "ok", "pending: STUN server set")
        additions, deletions = router.additions(), router.deletions()
        game = launcher.ask("game")
        settings = launcher.ask("settings")
        checks.equal(launcher.ask("hostnow"), "pending", "pending: no answer yet")
        checks.equal(launcher.ask("play"), "hidden closed",
                     "pending: the launcher closes as the game starts")
        checks.equal(wait_for(lambda: os.path.exists(game + ".started")), True,
                     "pending: the game started")
        saved = read(settings)
    finally:
        # The end of input destroys the window, and with it the router.
        code = launcher.quit()
        if game:
            stop(game)
    checks.equal(code, 0, "pending: launcher's exit code")
    checks.equal(wait_for(lambda: router.additions() == additions + 1), True,
                 "pending: the request reached the router")
    checks.equal(wait_for(lambda: router.deletions() == deletions + 1), True,
                 "pending: one deletion followed it")
    time.sleep(0.5)
    checks.equal(router.mapped_ports(), [], "pending: no mapping is left on the router")
    checks.equal(read(settings), saved, "pending: settings.toml as PLAY saved it")


def inside(names):
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="online_play_close_") as folder:
        with router_and_stun(names, folder) as router:
            router.start(WAN)
            answered(checks, router, folder)
            pending(checks, router, folder)
        if checks.failures:
            print("--- miniupnpd log ---")
            print(router.daemon_log()[-3000:])
    return checks.finish()


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2:5]))
    sys.exit(in_namespaces(os.path.abspath(__file__), "varrow-pc", [sys.argv[1]]))
