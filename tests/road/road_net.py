"""The road's two networks over one veth pair between two namespaces, and what crosses the pair.

- The system link network: both ends in 192.168.77.0/24, the broadcast going over the pair.
- Two public networks: 198.51.100.0/24 and 203.0.113.0/24, each end routing the other's subnet
  over the pair. The limited broadcast stays inside its namespace (routed to lo), as a home
  router keeps it from the internet, so only what a game sends to an address crosses.

Run as a program inside a namespace, it is the packet reader:
    road_net.py sniff <interface> <output file>
writes one line per IPv4 UDP datagram seen on the interface, either way:
    <source> <source port> <destination> <destination port> <payload in hex>"""

import os
import shutil
import socket
import struct
import subprocess
import sys

PAIR = ("ra", "rb")
LAN = ("192.168.77.1", "192.168.77.2")
PUBLIC = ("198.51.100.2", "203.0.113.2")
PUBLIC_NETS = ("198.51.100.0/24", "203.0.113.0/24")


def ip(*args):
    return subprocess.run(["ip", *args], capture_output=True, text=True)


def _run(steps):
    for step in steps:
        result = ip(*step)
        if result.returncode != 0:
            return "ip " + " ".join(step) + " -> " + result.stderr.strip()
    return None


def make_pair(namespaces):
    """Two namespaces joined by the pair, both ends up, no addresses; a reason when it fails.
    Their networks have no name server: "ip netns exec" gives each a resolv.conf of its own
    naming one on loopback, so a look-up (Qt's of an address asks for its name) fails at once
    rather than waiting for an answer from over the pair."""
    a, b = namespaces
    try:
        for namespace in namespaces:
            os.makedirs(os.path.join("/etc/netns", namespace), exist_ok=True)
            with open(os.path.join("/etc/netns", namespace, "resolv.conf"), "w") as f:
                f.write("nameserver 127.0.0.1\n")
    except OSError as e:
        return f"no resolver file for the namespaces: {e}"
    return _run([["netns", "add", a], ["netns", "add", b],
                 ["link", "add", PAIR[0], "netns", a, "type", "veth", "peer", "name", PAIR[1],
                  "netns", b],
                 ["-n", a, "link", "set", "lo", "up"], ["-n", b, "link", "set", "lo", "up"],
                 ["-n", a, "link", "set", PAIR[0], "up"], ["-n", b, "link", "set", PAIR[1], "up"]])


def _clear(namespaces):
    steps = []
    for namespace, end in zip(namespaces, PAIR):
        steps += [["-n", namespace, "addr", "flush", "dev", end],
                  ["-n", namespace, "route", "flush", "table", "main"]]
    return steps


def use_lan(namespaces):
    """One subnet: the broadcast (255.255.255.255) goes over the pair, and no further."""
    steps = _clear(namespaces)
    for namespace, end, address in zip(namespaces, PAIR, LAN):
        steps += [["-n", namespace, "addr", "add", address + "/24", "dev", end],
                  ["-n", namespace, "route", "add", "default", "dev", end]]
    return _run(steps)


def use_public(namespaces):
    """Two public subnets routed to each other over the pair; broadcasts stay home."""
    steps = _clear(namespaces)
    for namespace, end, address, net in zip(namespaces, PAIR, PUBLIC, PUBLIC_NETS):
        steps += [["-n", namespace, "addr", "add", address + "/" + net.split("/")[1], "dev", end],
                  ["-n", namespace, "route", "add", "default", "dev", end],
                  ["-n", namespace, "route", "add", "255.255.255.255/32", "dev", "lo"]]
    return _run(steps)


def remove(namespaces):
    for namespace in namespaces:
        ip("netns", "del", namespace)
        shutil.rmtree(os.path.join("/etc/netns", namespace), ignore_errors=True)


def datagrams(path):
    """The reader's lines as (source, source port, destination, destination port, payload)."""
    found = []
    try:
        with open(path, encoding="ascii") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 5:
                    found.append((parts[0], int(parts[1]), parts[2], int(parts[3]),
                                  b"" if parts[4] == "-" else bytes.fromhex(parts[4])))
    except FileNotFoundError:
        pass
    return found


def keyed_header(payload):
    """(key, from port, to port) of a keyed system link datagram, else None. The header: "KK",
    version 1, the room key, the sender's and the receiver's link ports, all big-endian."""
    if len(payload) < 12 or payload[:2] != b"KK":
        return None
    version, key, from_port, to_port = struct.unpack(">HIHH", payload[2:12])
    return (key, from_port, to_port) if version == 1 else None


def _udp(frame):
    """The IPv4 UDP datagram in an Ethernet frame, or None."""
    if len(frame) < 14 + 20 or frame[12:14] != b"\x08\x00":
        return None
    ip_header = frame[14:]
    length = (ip_header[0] & 0x0F) * 4
    if ip_header[0] >> 4 != 4 or ip_header[9] != 17 or len(ip_header) < length + 8:
        return None
    total = struct.unpack(">H", ip_header[2:4])[0]
    source, destination = socket.inet_ntoa(ip_header[12:16]), socket.inet_ntoa(ip_header[16:20])
    sport, dport, udp_length = struct.unpack(">HHH", ip_header[length:length + 6])
    payload = ip_header[length + 8:min(total, length + udp_length)]
    return source, sport, destination, dport, payload


def sniff(interface, output):
    reader = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))  # every kind
    reader.bind((interface, 0))
    with open(output, "w", encoding="ascii") as out:
        print("ready", file=out, flush=True)
        while True:
            found = _udp(reader.recv(65536))
            if found:
                source, sport, destination, dport, payload = found
                print(source, sport, destination, dport, payload.hex() or "-", file=out,
                      flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "sniff":
        sniff(sys.argv[2], sys.argv[3])
    else:
        sys.exit("usage: road_net.py sniff <interface> <output file>")
