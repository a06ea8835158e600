"""The STUN query against Python responders on loopback, one per kind of reply, all queries at
once (each its own router): which reply gives the address, which give none (the query then ends
with the no-answer text after 5000 ms), and one signal per query however many replies arrive.
The requests themselves are checked: three per query, 20 bytes, Binding, the magic cookie and one
transaction id.

In a network and mount namespace of its own (root, else that part is skipped): a server name that
resolves to an IPv6 address only (a hosts file bound over /etc/hosts) gives the could-not-reach
text at once, and the local address is null with no route and with routes over loopback only.

Usage: online_stun_test.py <online_probe>"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

COOKIE = 0x2112A442
XOR_MAPPED, MAPPED, SOFTWARE = 0x0020, 0x0001, 0x8022


def ipv4(text):
    return struct.unpack(">I", socket.inet_aton(text))[0]


def attribute(kind, value):
    padded = value + b"\0" * (-len(value) % 4)
    return struct.pack(">HH", kind, len(value)) + padded


def address_value(address, xor, family=1):
    if family == 2:
        return struct.pack(">BBH", 0, 2, 0x1234) + bytes(16)
    return struct.pack(">BBHI", 0, family, 0x1234 ^ (COOKIE >> 16 if xor else 0),
                       ipv4(address) ^ (COOKIE if xor else 0))


def reply(tid, *attributes, length=None):
    body = b"".join(attributes)
    return struct.pack(">HHI", 0x0101, len(body) if length is None else length, COOKIE) + tid + body


def xor_mapped(address):
    return attribute(XOR_MAPPED, address_value(address, True))


def mapped(address):
    return attribute(MAPPED, address_value(address, False))


# name: (replies for a request's transaction id, once per request or only to the first,
#        the expected address or None for the no-answer ending)
SCENARIOS = {
    "XOR-MAPPED-ADDRESS": (lambda t: [reply(t, xor_mapped("203.0.113.7"))], False, "203.0.113.7"),
    "MAPPED first": (lambda t: [reply(t, mapped("198.51.100.1"), xor_mapped("203.0.113.9"))],
                     False, "198.51.100.1"),
    "padding of an odd-length attribute": (
        lambda t: [reply(t, attribute(SOFTWARE, b"abcde"), attribute(0x8028, b"\1\2\3\4"),
                         xor_mapped("192.0.2.77"))], False, "192.0.2.77"),
    "short datagrams first": (lambda t: [b"\1" * 10, reply(t)[:20] + b"\0\0", reply(t),
                                         reply(t, xor_mapped("203.0.113.50"))],
                              False, "203.0.113.50"),
    "a seven-byte address is skipped": (
        lambda t: [reply(t, attribute(XOR_MAPPED, address_value("1.1.1.1", True)[:7]),
                         xor_mapped("203.0.113.51"))], False, "203.0.113.51"),
    "IPv6 only": (lambda t: [reply(t, attribute(XOR_MAPPED, address_value("", True, 2)))],
                  False, None),
    "attribute past the end": (
        lambda t: [reply(t, struct.pack(">HH", SOFTWARE, 200), xor_mapped("203.0.113.8"))],
        False, None),
    "wrong transaction id": (lambda t: [reply(bytes(b ^ 0xFF for b in t), xor_mapped("203.0.113.9"))],
                             False, None),
    "three replies, one signal": (lambda t: [reply(t, xor_mapped("203.0.113.10"))], True,
                                  "203.0.113.10"),
}


class Responder(threading.Thread):
    def __init__(self, make, every):
        super().__init__(daemon=True)
        self.make, self.every = make, every
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(8)
        self.port = self.sock.getsockname()[1]
        self.requests = []

    def run(self):
        try:
            while len(self.requests) < 3:
                data, peer = self.sock.recvfrom(2048)
                self.requests.append(data)
                if len(self.requests) == 1 or self.every:
                    for datagram in self.make(data[8:20]):
                        self.sock.sendto(datagram, peer)
        except OSError:
            pass


class Checks:
    def __init__(self):
        self.failures = 0

    def equal(self, got, want, what):
        if got != want:
            self.failures += 1
            print(f"FAIL: {what}: expected {want!r}, got {got!r}")

    def expect(self, condition, what):
        if not condition:
            self.failures += 1
            print(f"FAIL: {what}")


def signals(output):
    """query index -> list of (ms, address, error)."""
    found = {}
    for line in output.splitlines():
        if line.startswith("public "):
            _, index, ms, address, *error = line.split(" ")
            found.setdefault(int(index), []).append((int(ms), address, " ".join(error)))
    return found


def replies(probe, checks):
    names = list(SCENARIOS)
    responders = [Responder(*SCENARIOS[name][:2]) for name in names]
    for responder in responders:
        responder.start()
    command = "stun 127.0.0.1 " + " ".join(str(r.port) for r in responders) + "\n"
    run = subprocess.run([probe], input=command, capture_output=True, text=True, timeout=120)
    checks.equal(run.returncode, 0, "probe exit code")
    if run.returncode != 0:
        print(run.stderr)
    found = signals(run.stdout)
    for index, (name, responder) in enumerate(zip(names, responders)):
        responder.join(1)
        expected = SCENARIOS[name][2]
        got = found.get(index, [])
        checks.equal(len(got), 1, f"{name}: signals")
        if not got:
            continue
        ms, address, error = got[0]
        if expected:
            checks.equal((address, error), (expected, ""), name)
        else:
            checks.equal((address, error), ("null", "No answer from 127.0.0.1."), name)
            checks.expect(ms >= 4900, f"{name}: the no-answer ending came after {ms} ms")
        requests = responder.requests
        checks.equal(len(requests), 3, f"{name}: requests sent")
        for request in requests:
            checks.equal((len(request), request[:8]), (20, struct.pack(">HHI", 1, 0, COOKIE)),
                         f"{name}: Binding request header")
        checks.equal(len({r[8:20] for r in requests}), 1, f"{name}: one transaction id")


def namespace(probe, checks):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("SKIP (part): network and mount namespaces need root and unshare")
        return
    if subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True).returncode:
        print("SKIP (part): namespaces cannot be made here")
        return
    with tempfile.TemporaryDirectory(prefix="online_stun_") as folder:
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n::1 v6only.varrow.test\n")
        script = ('mount --bind "$0" /etc/hosts && printf "stun v6only.varrow.test 3478\\nlocal\\n" '
                  '| "$1" && ip link set lo up && ip route add default dev lo && echo local | "$1" && ip route replace default dev lo src 127.0.0.1 '
                  '&& echo local | "$1"')
        run = subprocess.run(["unshare", "--net", "--mount", "sh", "-c", script, hosts, probe],
                             capture_output=True, text=True, timeout=120)
    checks.equal(run.returncode, 0, "namespace run")
    if run.returncode:
        print(run.stdout, run.stderr)
    got = signals(run.stdout).get(0, [])
    checks.equal([(a, e) for _, a, e in got],
                 [("null", "Could not reach v6only.varrow.test (no internet connection?).")],
                 "a name with an IPv6 address only")
    checks.expect(got and got[0][0] < 4900, "the could-not-reach report comes before the timer")
    lines = [line for line in run.stdout.splitlines() if not line.startswith(("public", "end"))]
    # Over loopback the socket gets 0.0.0.0 when the route names no source, else 127.0.0.1.
    checks.equal(lines, ["null", "null", "null"],
                 "local address without a route, over loopback, over loopback from 127.0.0.1")


def main(probe):
    checks = Checks()
    replies(probe, checks)
    namespace(probe, checks)
    print("PASS" if not checks.failures else f"{checks.failures} failures")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
