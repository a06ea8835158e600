#!/usr/bin/env python3
"""The whole road, end to end, in two network namespaces joined by a veth pair, in two cases.

The system link case: in each namespace the launcher's road build installs the sample title's
disc image with the stand-in setup tool (which puts the built game program in place), shows
PLAY, starts the game (one by a real click, the other by "--play"), hides while it runs and
comes back with PLAY enabled when its window is closed. The games boot, play their sound into a
file each through SDL's disk driver, and hear each other's system link hello from their 10.254
addresses.

The room case, over the same installs: the namespaces move to two public subnets routed to each
other over the pair, so no broadcast crosses. coturn's STUN server on the joiner's side gives the
host its address; the host's launcher shows its room code, which is typed into the joiner's
Multiplayer tab; PLAY in both. The games link through the join address: every system link
datagram read off the pair carries the keyed header with the room's key. The joiner plays the
sample's play level, where Q (the left trigger's default key) turns the first-person view on.

The games show the sample's shows: in the system link case a's game (VARROW_SAMPLE_MENU in the
environment its launcher passes on) shows the menu, where a click on item 3 chooses it, and b's
the default picture, which a window grab matches with the scene numpy computes; in the room case
the host's game draws the picture. Both launchers play 640 x 480 windowed (their settings files,
written before they start, are what PLAY saves again).

Runs under own_display.py --window-manager (one Xvfb with evilwm); the X display reaches both
namespaces through its socket file. Needs root for the namespaces; exits 77 (skipped) when they
cannot be made. A failure names its case and step and keeps the launchers' and games' logs and
the last screen grab in --work.

Usage: road_test.py --launcher <VarrowLauncherRoadTest> --tool <setup-linux> --game <Game>
                    --iso <sample.iso> --work <folder>"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "title"))
sys.path.insert(0, os.path.join(HERE, "..", "runtime", "game"))
sys.dont_write_bytecode = True

import menu_place  # noqa: E402
import road_net  # noqa: E402
import sample_picture_oracle  # noqa: E402
from road_side import WAIT, Side, StepFailed, grab, wait_until, within  # noqa: E402

SKIP = 77

# Lines the sample and the runtime print today.
LINK_LISTENING = "DbgPrint: sample: link: listening on port 1000"
HEARD_PEER = "DbgPrint: sample: link: heard hello from 10.254."
SOUND_DONE = "DbgPrint: sample: sound done"
LEVEL_PLAYS = "DbgPrint: play: level 1 plays"
FIRST_PERSON_ON = "povcam: first-person view on"

# The sample's default picture: its first frame is presented, then its window matches the scene
# numpy computes (every cell but the overlay's corner; Escape first, the pause scene opens the
# overlay). The settings give the 640 x 480 windowed picture the oracle draws.
PICTURE_FIRST_FRAME = "DbgPrint: sample: scene drawn"
MAIN_ENDS = "DbgPrint: sample: main thread ends"
PICTURE_CHECK = sample_picture_oracle.shown_in_window
# The sample's menu show (VARROW_SAMPLE_MENU), item 3 placed in the window from its trace.
MENU_ENV = {"VARROW_SAMPLE_MENU": "1", "XBE_TRACE_MENU_MOUSE": "", "XBE_TRACE_UI": "1"}
MENU_READY = "DbgPrint: menu: shows 6 items, cursor 0 "
MENU_ITEM_3 = menu_place.item_in_window
MENU_CLICK_TRACED = "menu mouse: click at "
MENU_CHOSE_ITEM_3 = "DbgPrint: menu: chose item 3"
ESCAPE_SEEN = "ui: message 100 wparam 1B lparam 0\n"
CLICK_ATTEMPTS, CLICK_SECONDS = 5, 8
SETTINGS = sample_picture_oracle.SETTINGS
MENU_SETTINGS = SETTINGS + menu_place.PLAYER1_MOUSE

STUN_PORT = 3478
ROOM_JOINED = "✓ Room code verified"


class Road:
    def __init__(self, args, sides):
        self.args, self.sides = args, sides

    # ---- steps shared by both cases ----

    def boot(self, step):
        for side in self.sides:
            side.wait_log("boot: ", step)
            side.game_window(step)
        grab(self.args.work)

    def link(self, step):
        """Each sees the other as a peer (its own broadcasts never come back as one) and hears
        its hello from the peer's virtual address."""
        for side in self.sides:
            side.wait_log(LINK_LISTENING, step)
            side.wait_log("nethle: peer 1 seen", step)
            side.wait_log(HEARD_PEER, step)

    def sound(self, step):
        """Once the sample's sound thread is done, the disk driver's file the launcher's
        environment names holds its sound (float samples, not all zero)."""
        for side in self.sides:
            side.wait_log(SOUND_DONE, step)
            wait_until(f"the game in {side.name} wrote only silence", step,
                       lambda: _audible(side.sound))

    def picture(self, side, step):
        """The sample's picture, once its first frame is presented and its main thread is done,
        matches the scene in a grab of the game's window."""
        side.wait_log(PICTURE_FIRST_FRAME, step)
        side.wait_log(MAIN_ENDS, step)
        window = side.game_window(step)
        subprocess.run(["xdotool", "windowraise", window, "windowactivate", "--sync", window],
                       capture_output=True)
        try:
            _, faults = PICTURE_CHECK(window, WAIT)
        except (AssertionError, subprocess.CalledProcessError) as problem:
            raise StepFailed(f"{step}: the window of {side.name}'s game could not be grabbed: "
                             f"{problem}")
        subprocess.run(["import", "-window", window,
                        os.path.join(self.args.work, f"{side.name}-picture.png")],
                       capture_output=True)
        if faults:
            raise StepFailed(f"{step}: the picture in {side.name}: " + "; ".join(faults))

    def menu_click(self, side, step):
        """A click on item 3 of the sample's menu logs that it was chosen. The button is held
        until the click is traced and clicked again when a slow frame dropped it."""
        side.wait_log(MENU_READY, step)
        side.wait_log(MAIN_ENDS, step)
        side.wait_log(menu_place.PANEL, step)
        window = side.game_window(step)
        # The pause scene left the overlay open, which keeps the mouse from the menu: Escape,
        # with the pointer over no item.
        subprocess.run(["xdotool", "windowraise", window, "windowactivate", "--sync", window],
                       capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", window, "5", "5"], check=True)
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], check=True)
        side.wait_log(ESCAPE_SEEN, step, 30)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, check=True).stdout
        place = dict(line.split("=") for line in geometry.split())
        try:
            x, y = MENU_ITEM_3(side.game_log(), (int(place["WIDTH"]), int(place["HEIGHT"])), 3)
        except (AssertionError, KeyError) as problem:
            raise StepFailed(f"{step}: the menu trace in {side.name} places no item 3: {problem}")
        subprocess.run(["xdotool", "mousemove", "--window", window, str(round(x)),
                        str(round(y))], check=True)
        time.sleep(0.2)
        for _ in range(CLICK_ATTEMPTS):
            held = side.game_log().count(MENU_CLICK_TRACED) + 1
            subprocess.run(["xdotool", "mousedown", "1"], check=True)
            try:
                within(CLICK_SECONDS, lambda: side.game_log().count(MENU_CLICK_TRACED) >= held)
            finally:
                subprocess.run(["xdotool", "mouseup", "1"], check=True)
            if within(CLICK_SECONDS, lambda: MENU_CHOSE_ITEM_3 in side.game_log()):
                return
        raise StepFailed(f"{step}: clicks at {round(x)},{round(y)} in {side.name}'s game never "
                         f"logged {MENU_CHOSE_ITEM_3!r}")

    def first_person(self, side, step):
        """Q, the left trigger's default key, turns the first-person view on in the play level
        ("povcam_toggle" is on in the side's settings)."""
        side.wait_log(LEVEL_PLAYS, step)
        window = side.game_window(step)
        for _ in range(20):
            # Held over several frames' pad reads, in the window that has the focus: raised
            # above the other side's game, with the pointer in it, and activated.
            subprocess.run(["xdotool", "windowraise", window, "mousemove", "--window", window,
                            "100", "100", "windowactivate", "--sync", window, "windowfocus",
                            "--sync", window], capture_output=True)
            subprocess.run(["xdotool", "keydown", "q"], check=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "keyup", "q"], check=True)
            if within(2, lambda: FIRST_PERSON_ON in side.game_log()):
                return
        raise StepFailed(f"{step}: Q in {side.name}'s play level never logged {FIRST_PERSON_ON!r}")

    def close(self, step):
        """Closing each game window ends it with status 0; the launcher comes back."""
        for side in self.sides:
            side.close_game(step)
        for side in self.sides:
            side.quit_launcher(step)

    # ---- the system link case ----

    def system_link(self, names):
        step = "network"
        if problem := road_net.use_lan(names):
            raise StepFailed(f"{step}: {problem}")

        # The X display reaches each namespace through its socket file (the abstract socket
        # stays behind in the first namespace).
        step = "display"
        for side in self.sides:
            probe = subprocess.run(["ip", "netns", "exec", side.namespace, "xprop", "-root",
                                    "_NET_SUPPORTING_WM_CHECK"], env=side.env,
                                   capture_output=True, text=True)
            if "window id" not in probe.stdout:
                raise StepFailed(f"{step}: the X display and its window manager cannot be "
                                 f"reached from {side.name}: {probe.stderr.strip()}")

        # The install: check, extraction and the tool's progress; Game and portable.txt.
        step = "install"
        for side in self.sides:
            side.start_launcher("--install", self.args.iso)
        for side in self.sides:
            side.wait_play(step)
            # The tool ran (its log) and put the built game program in place beside the
            # extracted disc.
            for needed in ("build/logs/setup.log", "game/Game", "game/portable.txt",
                           "game/assets/default.xbe"):
                if not os.path.isfile(os.path.join(side.root, needed)):
                    raise StepFailed(f"{step}: {needed} is missing in {side.name}")
            game = os.path.join(side.root, "game", "Game")
            with open(game, "rb") as mine, open(self.args.game, "rb") as built:
                if mine.read() != built.read() or not os.access(game, os.X_OK):
                    raise StepFailed(f"{step}: Game in {side.name} is not the built program")

        # PLAY: the install runs quit; each launcher starts again over a settings file of the
        # test's, which it reads as the file has it and fills in the rest. a's game shows the
        # menu, player 1 on the mouse; the first-person view may be toggled in b's game (in the
        # room case). a is played by a real click, b by "--play".
        step = "play"
        a, b = self.sides
        for side, settings in ((a, MENU_SETTINGS), (b, SETTINGS + "povcam_toggle = true\n")):
            side.quit_launcher(step)
            with open(os.path.join(side.root, "game", "settings.toml"), "x",
                      encoding="utf-8") as f:
                f.write(settings)
        b.start_launcher("--play")
        a.start_launcher(env=MENU_ENV)
        grab(self.args.work)
        a.click_play(step)
        for side in self.sides:
            side.wait_hidden(step)

        self.boot("boot")
        self.link("link")
        self.sound("sound")
        self.picture(b, "picture")
        self.menu_click(a, "menu click")
        self.close("close")

    # ---- the room case ----

    def room(self, names):
        step = "network"
        if problem := road_net.use_public(names):
            raise StepFailed(f"{step}: {problem}")
        host, joiner = self.sides
        stun = road_net.PUBLIC[1]
        turn = subprocess.Popen(
            ["ip", "netns", "exec", joiner.namespace, "turnserver", "--stun-only", "--no-cli",
             "--no-tls", "--no-dtls", "--listening-ip", stun, "--listening-port", str(STUN_PORT),
             "--log-file", "stdout", "--no-stdout-log"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wire = os.path.join(self.args.work, "room-pair.txt")
        sniffer = subprocess.Popen(["ip", "netns", "exec", host.namespace, sys.executable,
                                    os.path.join(HERE, "road_net.py"), "sniff",
                                    road_net.PAIR[0], wire])
        try:
            wait_until("the packet reader on the pair did not start", step,
                       lambda: os.path.exists(wire) and os.path.getsize(wire) > 0, 30)
            self._room(host, joiner, wire, f"{stun}:{STUN_PORT}")
        finally:
            for helper in (sniffer, turn):
                helper.terminate()
                helper.wait(30)

    def _room(self, host, joiner, wire, stun):
        # Hosting: the router finds no gateway here, so the STUN server gives the address.
        step = "host a room"
        host.start_launcher(env={"ROAD_STUN": stun})
        joiner.start_launcher(env={"VARROW_SAMPLE_LEVEL": "1"})
        host.wait_play(step)
        host.open_multiplayer(step)
        host.click_control("host", step)
        code = host.wait_report("code", step)

        step = "join with the code"
        joiner.wait_play(step)
        joiner.open_multiplayer(step)
        joiner.click_control("join_room", step)
        joiner.click_control("join_code", step)
        subprocess.run(["xdotool", "type", "--delay", "20", code], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        joined = joiner.wait_report("joined", step)
        if not joined.startswith(ROOM_JOINED):
            raise StepFailed(f"{step}: the joiner's tab says {joined!r} to {code!r}")
        # What the launchers saved (read by Python's tomllib): the host's address as coturn saw
        # it, with the port, and both with the room's key.
        hosted, joining = host.settings(), joiner.settings()
        key = hosted["system_link_key"]
        port = hosted["system_link_port"]
        if not 0 < key < 1 << 20 or hosted["join_ip"] != "":
            raise StepFailed(f"{step}: the host saved {hosted['join_ip']!r} with key {key:#x}")
        expected = (f"{road_net.PUBLIC[0]}:{port}", key)
        if (joining["join_ip"], joining["system_link_key"]) != expected:
            raise StepFailed(f"{step}: the joiner saved {joining['join_ip']!r} with key "
                             f"{joining['system_link_key']:#x}, not {expected}")

        step = "play"
        for side in self.sides:
            side.click_play(step)
            side.wait_hidden(step)

        self.boot("boot")
        self.link("link")
        step = "keyed link"
        between = {road_net.PUBLIC, road_net.PUBLIC[::-1]}

        def both_ways():
            seen = {(d[0], d[2]) for d in road_net.datagrams(wire)
                    if d[1] == port and d[3] == port and road_net.keyed_header(d[4])}
            return between <= seen
        wait_until("no keyed datagrams crossed the pair both ways", step, both_ways)
        for source, sport, destination, dport, payload in road_net.datagrams(wire):
            if destination == "255.255.255.255":
                raise StepFailed(f"{step}: a broadcast from {source}:{sport} crossed the pair")
            if port in (sport, dport):
                header = road_net.keyed_header(payload)
                if (source, destination) not in between or header is None or header[0] != key:
                    raise StepFailed(f"{step}: {source}:{sport} -> {destination}:{dport} sent "
                                     f"{payload[:12].hex()} over the pair, not the room's "
                                     f"keyed header (key {key:#x})")
        self.picture(host, "picture")
        # The host's game closes first, so that the joiner's window is the only game window
        # for the keys that follow.
        host.close_game("close")
        self.first_person(joiner, "first-person view")
        joiner.close_game("close")
        for side in self.sides:
            side.quit_launcher("close")


def _audible(path):
    """The disk driver's output (32-bit float samples) holds something other than silence."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return False
    samples = struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4])
    return any(abs(x) > 1e-4 for x in samples)


def run_road(args, names):
    sides = [Side(name, names[i], args) for i, name in enumerate(("a", "b"))]
    road = Road(args, sides)
    for case, run in (("system link", road.system_link), ("room", road.room)):
        try:
            for side in sides:
                side.forget_game_logs()
            run(names)
        except StepFailed as failure:
            grab(args.work)
            print(f"FAIL: {case} case, {failure}")
            print(f"The logs and the last grab are kept in {args.work}")
            return 1
        finally:
            for side in sides:
                side.stop()
                side.keep_logs(case.replace(" ", "-"))
    return 0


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
    names = [f"varrow-road-{side}-{os.getpid()}" for side in ("a", "b")]
    try:
        if problem := road_net.make_pair(names):
            print("SKIP: network namespaces cannot be made here: " + problem)
            return SKIP
        return run_road(args, names)
    finally:
        road_net.remove(names)


if __name__ == "__main__":
    sys.exit(main())
