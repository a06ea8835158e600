"""The system link between two network namespaces joined by a veth pair, with public and
private addresses on both sides: the harness runs in namespace A as the game, plain Python
sockets in namespace B are the other players and the listener that reads the wire.

- To a public address the keyed header with the room key goes out; to a private address, to
  the broadcast address and without a key, the keyless one.
- A keyless datagram from a public sender, another room's key and another header version are
  refused and counted; the right key and private senders get through.
- A broadcast outside instance mode goes to 255.255.255.255 port 3074 (and first to the join
  address); a loopback instance's broadcast never does.

Usage: net_netns_test.py <net_harness>. Needs root to make the namespaces; exits 77 (skipped)
when they cannot be made. No datagram leaves the two namespaces."""

import os
import shutil
import subprocess
import sys

from net_driver import Checks, Harness, keyed, keyless, receive, udp_socket

SKIP = 77
ROOM_KEY = 0xABCDE
A_PUBLIC, A_PRIVATE = "198.51.100.1", "192.168.77.1"
B_PUBLIC, B_OTHER, B_PRIVATE = "198.51.100.2", "198.51.100.9", "192.168.77.2"


def ip(*args):
    return subprocess.run(["ip", *args], capture_output=True, text=True)


def make_namespaces(a, b):
    """True when the namespaces and the veth pair are up; False when they cannot be made."""
    steps = [
        ["netns", "add", a], ["netns", "add", b],
        ["link", "add", "va", "netns", a, "type", "veth", "peer", "name", "vb", "netns", b],
        ["-n", a, "addr", "add", f"{A_PUBLIC}/24", "dev", "va"],
        ["-n", a, "addr", "add", f"{A_PRIVATE}/24", "dev", "va"],
        ["-n", b, "addr", "add", f"{B_PUBLIC}/24", "dev", "vb"],
        ["-n", b, "addr", "add", f"{B_OTHER}/24", "dev", "vb"],
        ["-n", b, "addr", "add", f"{B_PRIVATE}/24", "dev", "vb"],
        ["-n", a, "link", "set", "lo", "up"], ["-n", b, "link", "set", "lo", "up"],
        ["-n", a, "link", "set", "va", "up"], ["-n", b, "link", "set", "vb", "up"],
        # Default routes over the pair: the own address toward the Internet is A's public one,
        # and the broadcast has a way out (into namespace B, and no further).
        ["-n", a, "route", "add", "default", "dev", "va"],
        ["-n", b, "route", "add", "default", "dev", "vb"],
    ]
    for step in steps:
        result = ip(*step)
        if result.returncode != 0:
            print("cannot make the namespaces:", " ".join(step), "->", result.stderr.strip())
            return False
    return True


def outer(exe):
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("SKIP: network namespaces need root and iproute2")
        return SKIP
    a, b = f"varrow-net-a-{os.getpid()}", f"varrow-net-b-{os.getpid()}"
    try:
        if not make_namespaces(a, b):
            print("SKIP: network namespaces cannot be made here")
            return SKIP
        inner = subprocess.run(["ip", "netns", "exec", b, sys.executable, os.path.abspath(__file__),
                                "--inside", a, exe])
        return inner.returncode
    finally:
        ip("netns", "del", a)
        ip("netns", "del", b)


def inside(a, exe):
    """Runs in namespace B; the harness runs in namespace A."""
    checks = Checks()
    in_a = ["ip", "netns", "exec", a]
    wire = udp_socket("0.0.0.0", 3074)       # B's system link port: unicast and broadcasts
    join = udp_socket(B_PUBLIC, 3080)        # the room's host, as the join address names it
    public_peer = udp_socket(B_OTHER, 3075)  # another player with a public address
    private_peer = udp_socket(B_PRIVATE, 3076)
    link = (A_PUBLIC, 3074)
    link_private = (A_PRIVATE, 3074)

    game = Harness(exe, "--settings-key", hex(ROOM_KEY), "--settings-join", f"{B_PUBLIC}:3080",
                   prefix=in_a)
    try:
        checks.equal(game.ask("init"), "ok", "init")
        checks.equal(game.status(), {"port": "3074", "error": "0", "local": A_PUBLIC,
                                     "relaunched": "0"}, "the game on A's public address")
        h = game.socket()
        game.bind(h, 1000)

        checks.equal(game.send(h, B_PUBLIC, 1000, b"public"), "sent 6", "send to a public address")
        checks.equal(receive(wire), (keyed(ROOM_KEY, 1000, 1000, b"public"), link),
                     "keyed header to a public address")
        checks.equal(game.send(h, B_PRIVATE, 1000, b"private"), "sent 7", "send to a private address")
        checks.equal(receive(wire), (keyless(1000, 1000, b"private"), link_private),
                     "keyless header to a private address")

        # The broadcast: first the join address (public, so keyed), then 255.255.255.255:3074.
        checks.equal(game.send(h, "255.255.255.255", 1000, b"anyone"), "sent 6", "broadcast")
        checks.equal(receive(join), (keyed(ROOM_KEY, 1000, 1000, b"anyone"), link),
                     "the join address gets the broadcast with the key")
        got = receive(wire)
        checks.equal(got and got[0], keyless(1000, 1000, b"anyone"),
                     "the broadcast itself is keyless, on port 3074")

        # Players in B send to the game.
        before = game.counters()
        public_peer.sendto(keyless(7, 1000, b"no key"), link)
        public_peer.sendto(keyed(0x12345, 7, 1000, b"another room"), link)
        public_peer.sendto(keyed(ROOM_KEY, 7, 1000, b"another build", version=2), link)
        public_peer.sendto(keyed(ROOM_KEY, 7, 1000, b"the room's key"), link)
        private_peer.sendto(keyless(8, 1000, b"from the LAN"), link_private)
        got = game.recv(h)
        checks.equal(got[1:] if isinstance(got, tuple) else got, (7, b"the room's key"),
                     "the right key gets through")
        remote_address = got[0] if isinstance(got, tuple) else None
        got = game.recv(h)
        checks.equal(got[1:] if isinstance(got, tuple) else got, (8, b"from the LAN"),
                     "a private sender needs no key")
        lan_address = got[0] if isinstance(got, tuple) else None
        checks.equal(game.recv(h, 300), "timeout", "nothing else got through")
        after = game.counters()
        checks.equal({k: after[k] - before[k] for k in after},
                     {"keyless_public": 1, "other_key": 1, "other_version": 1, "strangers": 0},
                     "refusals counted by reason")

        # Answers to the players' virtual addresses: keyed to the public one, keyless to the LAN.
        checks.expect(remote_address and remote_address.startswith("10.254."), "virtual address")
        if remote_address and lan_address:
            checks.equal(game.send(h, remote_address, 7, b"hi remote"), "sent 9", "answer remote")
            checks.equal(receive(public_peer), (keyed(ROOM_KEY, 1000, 7, b"hi remote"), link),
                         "keyed answer to the public player")
            checks.equal(game.send(h, lan_address, 8, b"hi lan"), "sent 6", "answer LAN")
            checks.equal(receive(private_peer), (keyless(1000, 8, b"hi lan"), link_private),
                         "keyless answer to the LAN player")
        checks.equal(game.quit(), 0, "keyed game's exit code")
    finally:
        game.close()

    # Without a room key: keyless everywhere, and a keyless public sender is welcome.
    plain = Harness(exe, prefix=in_a)
    try:
        plain.ask("init")
        h = plain.socket()
        plain.bind(h, 1000)
        public_peer.sendto(keyless(7, 1000, b"no key needed"), link)
        got = plain.recv(h)
        checks.equal(got[1:] if isinstance(got, tuple) else got, (7, b"no key needed"),
                     "keyless public sender without a room key")
        checks.equal(plain.send(h, B_PUBLIC, 1000, b"plain"), "sent 5", "send without a key")
        checks.equal(receive(wire), (keyless(1000, 1000, b"plain"), link), "keyless without a key")
        checks.equal(plain.quit(), 0, "plain game's exit code")
    finally:
        plain.close()

    # Which port and address the command line and the settings give.
    for args, port, local in ((["--port", "4000", "--instance", "3"], "4000", A_PUBLIC),
                              (["--settings-port", "0"], "3074", A_PUBLIC),
                              (["--settings-port", "70000"], "3074", A_PUBLIC),
                              (["--settings-port", "3090"], "3090", A_PUBLIC),
                              (["--instance", "3"], "3074", "127.0.0.3")):
        harness = Harness(exe, *args, prefix=in_a)
        try:
            harness.ask("init")
            status = harness.status()
            checks.equal((status["port"], status["local"], status["error"]), (port, local, "0"),
                         " ".join(args))
            harness.quit()
        finally:
            harness.close()

    # A loopback instance broadcasts to the other instances only: nothing reaches B, whose
    # listener caught the real broadcast above.
    instance = Harness(exe, "--instance", "2", prefix=in_a)
    try:
        instance.ask("init")
        status = instance.status()
        checks.equal((status["port"], status["local"]), ("3074", "127.0.0.2"), "instance 2")
        h = instance.socket()
        instance.bind(h, 1000)
        checks.equal(instance.send(h, "255.255.255.255", 1000, b"instances only"), "sent 14",
                     "instance broadcast")
        checks.equal(receive(wire, 1.0), None, "no 255.255.255.255 broadcast from an instance")
        checks.equal(instance.quit(), 0, "instance's exit code")
    finally:
        instance.close()
    return checks.finish()


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2], sys.argv[3]))
    sys.exit(outer(sys.argv[1]))
