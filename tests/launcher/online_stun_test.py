"""The STUN query against Python responders on loopback, one per kind of reply, all queries at
once (each its own router): which reply gives the address, which give none (the query then ends
with the no-answer text after 5000 ms), and one signal per query however many replies arrive.
The requests themselves are checked: three per query, 20 bytes, Binding, the magic cookie and one
transaction id.

In a network and mount namespace of its own (root, else that part is skipped): a server name that
resolves to an IPv6 address only (a hosts file bound over /etc/hosts) gives the could-not-reach
text, and the local address is null with no route and with routes over loopback only; a
look-up that ends after the no-answer report sends nothing through the query's deleted socket.

Usage: online_stun_test.py <online_probe>"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

from online_checks import Checks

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
    lines = [line for line in run.stdout.splitlines() if not line.startswith(("public", "end"))]
    # Over loopback the socket gets 0.0.0.0 when the route names no source, else 127.0.0.1.
    checks.equal(lines, ["null", "null", "null"],
                 "local address without a route, over loopback, over loopback from 127.0.0.1")


def slow_dns(delay):
    """Runs in the namespace: a name server on 127.0.0.1 that answers every query after the
    delay (A queries with 127.0.0.1, others with no record), and a STUN port on 127.0.0.1 that
    prints each datagram it gets."""
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind(("127.0.0.1", 53))
    stun = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stun.bind(("127.0.0.1", 3478))

    def answer(query, peer):
        end = 12
        while query[end]:
            end += 1 + query[end]
        qtype = struct.unpack(">H", query[end + 1:end + 3])[0]
        question = query[12:end + 5]
        records = b""
        if qtype == 1:
            records = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        header = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1 if records else 0, 0, 0)
        dns.sendto(header + question + records, peer)

    def serve():
        while True:
            query, peer = dns.recvfrom(512)
            threading.Timer(delay, answer, (query, peer)).start()

    threading.Thread(target=serve, daemon=True).start()
    print("ready", flush=True)
    while True:
        data, _ = stun.recvfrom(2048)
        print("stun datagram", len(data), flush=True)


def late_lookup(probe, checks):
    """A look-up that ends after the no-answer report: the query's socket is gone by then, and
    nothing is sent (under ASan a send through the freed socket would stop the probe)."""
    with tempfile.TemporaryDirectory(prefix="online_stun_dns_") as folder:
        resolv = os.path.join(folder, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:15 attempts:1\n")
        script = ('mount --bind "$0" /etc/resolv.conf && ip link set lo up && '
                  '{ "$2" "$3" --slow-dns 5.3 & dns=$!; } && sleep 1 && '
                  'echo "stun slow.varrow.test 3478" | "$1"; status=$?; sleep 0.5; '
                  # Only the shell's own running DNS server: never an empty id or one that ended.
                  'if [ "${dns:-0}" -gt 0 ] && grep -qs "^$dns ([^)]*) [^Z] $$ " /proc/$dns/stat; '
                  'then kill $dns; else echo "not signalling the DNS server ($dns): it ended" >&2; '
                  'fi; exit $status')
        run = subprocess.run(["unshare", "--net", "--mount", "sh", "-c", script, resolv, probe,
                              sys.executable, os.path.abspath(__file__)],
                             capture_output=True, text=True, timeout=120)
    checks.equal(run.returncode, 0, "late look-up: probe exit code")
    if run.returncode:
        print(run.stdout, run.stderr)
    got = signals(run.stdout).get(0, [])
    checks.equal([(a, e) for _, a, e in got], [("null", "No answer from slow.varrow.test.")],
                 "late look-up: the no-answer report")
    checks.equal([line for line in run.stdout.splitlines() if line.startswith("stun datagram")],
                 [], "late look-up: nothing sent after the report")
    checks.expect("ready" in run.stdout, "late look-up: the name server ran")


def main(probe):
    checks = Checks()
    replies(probe, checks)
    namespace(probe, checks)
    if os.geteuid() == 0 and shutil.which("unshare"):
        late_lookup(probe, checks)
    return checks.finish()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--slow-dns":
        slow_dns(float(sys.argv[2]))
    sys.exit(main(sys.argv[1]))
