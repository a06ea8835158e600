"""Game instances on one machine: two harness processes run as loopback instances 1 and 2,
find each other by broadcast and exchange payloads both ways; an independent Python listener
in instance 3's place reads the bytes on the wire. A third, keyed instance takes hostile
datagrams. Instance 1 then re-executes itself and binds its port again.

Usage: net_loopback_test.py <net_harness>. Every address is on loopback."""

import sys

from net_driver import (Checks, Harness, keyed, keyless, free_port, pattern, receive, udp_socket)

ROOM_KEY = 0xABCDE


def main(exe):
    checks = Checks()
    port = free_port([f"127.0.0.{k}" for k in range(1, 10)])
    listener = udp_socket("127.0.0.3", port)  # where instance 3 would be
    settings = ["--settings-port", str(port)]
    one = Harness(exe, "--instance", "1", *settings)
    two = Harness(exe, "--instance", "2", *settings)
    keyed_four = Harness(exe, "--instance", "4", *settings, "--settings-key", hex(ROOM_KEY))
    try:
        for harness in (one, two, keyed_four):
            checks.equal(harness.ask("init"), "ok", "init")
        checks.equal(one.status(), {"port": str(port), "error": "0", "local": "127.0.0.1",
                                    "relaunched": "0"}, "instance 1")
        checks.equal(two.status()["local"], "127.0.0.2", "instance 2's address")

        a, b = one.socket(), two.socket()
        one.bind(a, 1000)
        two.bind(b, 1000)

        # Instance 2 broadcasts: instance 1 hears it from a virtual address, and the listener in
        # instance 3's place sees the keyless header from 127.0.0.2 at the link port.
        hello = b"hello from 2"
        checks.equal(two.send(b, "255.255.255.255", 1000, hello), f"sent {len(hello)}", "broadcast")
        checks.equal(one.recv(a), ("10.254.0.1", 1000, hello), "instance 1 hears instance 2")
        got = receive(listener)
        checks.equal(got, (keyless(1000, 1000, hello), ("127.0.0.2", port)), "broadcast on the wire")

        # Instance 1 answers the virtual address, and broadcasts too.
        reply = b"reply from 1"
        checks.equal(one.send(a, "10.254.0.1", 1000, reply), f"sent {len(reply)}", "reply")
        checks.equal(two.recv(b), ("10.254.0.1", 1000, reply), "instance 2 hears the reply")
        checks.equal(one.send(a, "255.255.255.255", 1000, b"one here"), "sent 8", "broadcast 1")
        checks.equal(two.recv(b), ("10.254.0.1", 1000, b"one here"), "instance 2 hears broadcast")
        got = receive(listener)
        checks.equal(got, (keyless(1000, 1000, b"one here"), ("127.0.0.1", port)),
                     "instance 1's broadcast on the wire")
        checks.equal(receive(listener, 0.3), None, "the unicast reply stays off instance 3")
        checks.equal(one.ask("peers"), "1", "instance 1's peers")

        # The largest payload that fits crosses whole; longer ones are refused, not lost.
        checks.equal(one.ask(f"sendn {a} 10.254.0.1 1000 65499"), "sent 65499", "largest payload")
        checks.equal(two.recv(b), ("10.254.0.1", 1000, pattern(65499)), "largest payload arrives")
        for size in (65500, 65536, 70000):
            checks.equal(one.ask(f"sendn {a} 10.254.0.1 1000 {size}"), "error 10040",
                         f"{size}-byte payload")

        hostile_datagrams(checks, keyed_four, port)
        relaunch(checks, one, two, a, b, port)

        for name, harness in (("instance 1", one), ("instance 2", two), ("instance 4", keyed_four)):
            checks.equal(harness.quit(), 0, f"{name}'s exit code")
    finally:
        for harness in (one, two, keyed_four):
            harness.close()
    return checks.finish()


def hostile_datagrams(checks, four, port):
    """A hostile sender on loopback: the keyed instance drops and counts what it must and keeps
    receiving."""
    c = four.socket()
    four.bind(c, 3000)
    hostile = udp_socket("127.0.0.5")
    link = ("127.0.0.4", port)
    wrong_version = keyed(ROOM_KEY, 7, 3000, b"from another build", version=2)
    for datagram in (b"", b"K", b"KC\x00", b"KK\x00\x01\x00\x0a\xbc\xde\x00",  # short, cut
                     b"XY\x00\x07\x0b\xb8 unknown kind",
                     keyed(0x12345, 7, 3000, b"another room"),
                     wrong_version,
                     keyless(7, 4242, b"nobody"),
                     keyless(7, 3000, b"private sender, no key needed"),
                     keyed(ROOM_KEY, 7, 3000, b"the room's key")):
        hostile.sendto(datagram, link)
    checks.equal(four.recv(c), ("10.254.0.1", 7, b"private sender, no key needed"), "keyless private")
    checks.equal(four.recv(c), ("10.254.0.1", 7, b"the room's key"), "keyed, right key")
    checks.equal(four.recv(c, 300), "timeout", "nothing else got through")
    checks.equal(four.counters(), {"keyless_public": 0, "other_key": 1, "other_version": 1,
                                   "strangers": 0}, "refusals")
    checks.expect("nethle: 6 bytes for port 4242, which nothing is bound to" in four.stderr(),
                  "the datagram for an unbound port is logged")
    # The keyed instance sends keyless to loopback (a private address).
    checks.equal(four.send(c, "10.254.0.1", 7, b"back"), "sent 4", "keyed instance answers")
    got = receive(hostile)
    checks.equal(got, (keyless(3000, 7, b"back"), ("127.0.0.4", port)), "answer on the wire")


def relaunch(checks, one, two, a, b, port):
    """Instance 1 re-executes itself (first without closing its game sockets): the new program
    binds the same port and inherits no socket."""
    for command in ("exec-keep", "exec"):
        one.relaunch(command)
        before = one.status()
        checks.equal((before["port"], before["relaunched"]), ("0", "1"),
                     f"{command}: status before the start")
        checks.equal(one.ask("fds"), "0", f"{command}: no socket inherited")
        checks.equal(one.ask("init"), "ok", f"{command}: init")
        checks.equal(one.status(), {"port": str(port), "error": "0", "local": "127.0.0.1",
                                    "relaunched": "1"}, f"{command}: link bound again")
        a = one.socket()
        one.bind(a, 1000)
        checks.equal(two.send(b, "10.254.0.1", 1000, b"after " + command.encode()),
                     f"sent {6 + len(command)}", f"{command}: send")
        checks.equal(one.recv(a), ("10.254.0.1", 1000, b"after " + command.encode()),
                     f"{command}: the relaunched instance receives")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
