"""A room hosted and joined through the launcher's Multiplayer tab, end to end, in the router
test's three namespaces: client (the host's launcher and game, behind the router) - router
(miniupnpd, masquerading the client) - internet (coturn, the joining launcher and game).

- The host's launcher presses "Host a room": the router maps the port and the tab shows a code;
  "New code" replaces it. The joining launcher joins with the first code, then the second.
- Python's tomllib reads both settings.toml files: the host's has no join address, the
  joiner's the router's public address with the port, both the same (new) key.
- Two system-link harnesses started with those values exchange keyed datagrams through the
  router's mapped port; a third holding the first code's key is refused and counted.
- "This network only" removes the mapping from the router's ruleset.

Usage: online_rooms_test.py <online_window_driver> <net_harness>. Needs root, miniupnpd and
turnserver; exits 77 (skipped) otherwise. Nothing leaves the three namespaces. With
ONLINE_ROOMS_PICTURE=<file.png> in the environment the host's window is saved there while it
hosts (the README's picture of the tab)."""

import os
import subprocess
import sys
import tempfile
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "system"))

from online_checks import Checks  # noqa: E402
from online_router_test import INTERNET, WAN, in_namespaces, router_and_stun  # noqa: E402
from net_driver import Harness  # noqa: E402

PORT = 3074
JOINED = ("✓ Room code verified: ready to connect. Press Play, then Multiplayer → Online Play → "
          "Play, and pick the host's match.")


class Launcher:
    """One online_window_driver process: the launcher's window over an install folder."""

    def __init__(self, exe, folder, prefix=()):
        env = dict(os.environ,
                   QT_QPA_PLATFORM="offscreen:configfile=" + os.path.join(HERE, "screens", "hd.json"))
        self.proc = subprocess.Popen([*prefix, exe, folder], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1, env=env)

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the launcher ended during {command!r}")
        return line.rstrip("\n")

    def settings(self):
        with open(self.ask("settings"), "rb") as f:
            return tomllib.load(f)

    def quit(self):
        self.proc.stdin.close()
        return self.proc.wait(60)


def outer(driver, harness):
    return in_namespaces(os.path.abspath(__file__), "varrow-room", [driver, harness])


def exchange(checks, harness, host_settings, join_settings, stale_key, in_internet):
    """The host's and the joiner's games, started with the values their launchers saved."""
    def game(settings, prefix=()):
        args = ["--settings-port", str(settings["system_link_port"]),
                "--settings-key", hex(settings["system_link_key"])]
        if settings["join_ip"]:
            args += ["--settings-join", settings["join_ip"]]
        return Harness(harness, *args, prefix=list(prefix))

    host = game(host_settings)
    try:
        checks.equal(host.ask("init"), "ok", "host game init")
        h = host.socket()
        host.bind(h, 1000)
        joiner = game(join_settings, in_internet)
        try:
            checks.equal(joiner.ask("init"), "ok", "joining game init")
            j = joiner.socket()
            joiner.bind(j, 1000)
            checks.equal(joiner.send(j, WAN, 1000, b"hello host"), "sent 10",
                         "the joiner sends to the router's public address")
            got = host.recv(h)
            checks.equal(got[1:] if isinstance(got, tuple) else got, (1000, b"hello host"),
                         "the host's game receives through the mapped port")
            if isinstance(got, tuple):
                checks.equal(host.send(h, got[0], 1000, b"hello joiner"), "sent 12", "host answers")
                answer = joiner.recv(j)
                checks.equal(answer[1:] if isinstance(answer, tuple) else answer,
                             (1000, b"hello joiner"), "the joiner's game receives the answer")
            checks.equal(joiner.quit(), 0, "joining game's exit code")
        finally:
            joiner.close()

        # A player still holding the first code's key.
        stale = game(dict(join_settings, system_link_key=stale_key), in_internet)
        try:
            stale.ask("init")
            s = stale.socket()
            stale.bind(s, 1000)
            before = host.counters()
            checks.equal(stale.send(s, WAN, 1000, b"old code"), "sent 8", "the stale player sends")
            checks.equal(host.recv(h, 1500), "timeout", "the older code's key is refused")
            after = host.counters()
            checks.equal(after["other_key"] - before["other_key"], 1, "the refusal is counted")
            checks.equal(stale.quit(), 0, "stale game's exit code")
        finally:
            stale.close()
        checks.equal(host.quit(), 0, "host game's exit code")
    finally:
        host.close()


def inside(names, driver, harness):
    """Runs in the client namespace, as the host's computer."""
    checks = Checks()
    in_internet = ("ip", "netns", "exec", names[2])
    with (tempfile.TemporaryDirectory(prefix="online_rooms_") as folder,
          router_and_stun(names, folder) as router):
        host = joiner = None
        try:
            router.start(WAN)
            host = Launcher(driver, os.path.join(folder, "host"))
            joiner = Launcher(driver, os.path.join(folder, "joiner"), in_internet)
            for launcher in (host, joiner):
                checks.equal(launcher.ask(f"stun {INTERNET} 3478"), "ok", "STUN server set")

            first = host.ask("host")
            checks.equal(first.startswith("code "), True, f"hosting shows a code ({first})")
            checks.equal(router.mapped_ports(), [PORT], "the router maps the port to the host")
            stale_key = host.settings()["system_link_key"]
            checks.equal(joiner.ask("join " + first[5:]), JOINED, "joined with the first code")
            checks.equal(joiner.settings()["system_link_key"], stale_key, "the first code's key")

            second = host.ask("new")
            checks.equal(second.startswith("code ") and second != first, True,
                         f"a new code ({second})")
            checks.equal(joiner.ask("join " + second[5:]), JOINED, "joined with the new code")
            if os.environ.get("ONLINE_ROOMS_PICTURE"):
                checks.equal(host.ask("shot " + os.environ["ONLINE_ROOMS_PICTURE"]), "ok", "picture")

            host_settings, join_settings = host.settings(), joiner.settings()
            key = host_settings["system_link_key"]
            checks.equal(0 < key < 1 << 20 and key != stale_key, True, f"a new key ({key:#x})")
            checks.equal((host_settings["join_ip"], host_settings["system_link_port"]), ("", PORT),
                         "the host's settings: no join address, the port")
            checks.equal((join_settings["join_ip"], join_settings["system_link_key"],
                          join_settings["system_link_port"]), (f"{WAN}:{PORT}", key, PORT),
                         "the joiner's settings: the public address with the port, the key")

            exchange(checks, harness, host_settings, join_settings, stale_key, in_internet)

            checks.equal(host.ask("local"), "ok", "this network only")
            checks.equal(router.mapped_ports(), [], "the mapping left the router's ruleset")
            checks.equal((host.settings()["join_ip"], host.settings()["system_link_key"]), ("", 0),
                         "the host's settings after this network only")
        finally:
            for launcher in (host, joiner):
                if launcher:
                    checks.equal(launcher.quit(), 0, "launcher's exit code")
    return checks.finish()


if __name__ == "__main__":
    if len(sys.argv) == 7 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2:5], sys.argv[5], sys.argv[6]))
    sys.exit(outer(sys.argv[1], sys.argv[2]))
