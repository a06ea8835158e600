"""Drives net_harness processes and speaks the system link's wire format from plain Python
sockets, so that the tests read and write datagrams independently of the C++ code."""

import os
import queue
import socket
import struct
import subprocess
import tempfile
import threading

ARRIVAL_S = 10.0  # generous bound for a datagram to cross loopback or a veth pair


def keyless(from_port, to_port, payload=b""):
    return b"KC" + struct.pack(">HH", from_port, to_port) + payload


def keyed(key, from_port, to_port, payload=b"", version=1):
    return b"KK" + struct.pack(">HIHH", version, key, from_port, to_port) + payload


def pattern(n):
    """The bytes the harness's sendn command sends."""
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


class Harness:
    """One net_harness process: a command line in, an answer line out."""

    def __init__(self, exe, *args, prefix=None):
        self.args = list(args)
        self.log = tempfile.NamedTemporaryFile(prefix="net_harness_", suffix=".log", delete=False)
        command = list(prefix or []) + [exe] + self.args
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, bufsize=0)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self._expect_ready("ready")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.decode().rstrip("\n"))
        self.lines.put(None)

    def ask(self, command, timeout=ARRIVAL_S + 20):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        try:
            answer = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no answer to {command!r}; log:\n{self.stderr()}")
        if answer is None:
            raise AssertionError(f"harness ended on {command!r}; log:\n{self.stderr()}")
        return answer

    def _expect_ready(self, expected):
        try:
            line = self.lines.get(timeout=60)
        except queue.Empty:
            line = None
        if line != expected:
            raise AssertionError(f"harness said {line!r}, not {expected!r}; log:\n{self.stderr()}")

    def relaunch(self, command):
        """exec or exec-keep: waits until the re-executed program is ready."""
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        self._expect_ready("ready relaunched")

    # Typed helpers over ask().
    def status(self):
        words = self.ask("status").split()
        return dict(zip(words[0::2], words[1::2]))

    def socket(self):
        answer = self.ask("socket")
        assert answer.startswith("handle "), answer
        return int(answer.split()[1])

    def bind(self, handle, port):
        answer = self.ask(f"bind {handle} {port}")
        assert answer == "ok", answer

    def send(self, handle, address, port, payload):
        return self.ask(f"send {handle} {address} {port} {payload.hex() or '-'}")

    def recv(self, handle, ms=int(ARRIVAL_S * 1000)):
        """(address, port, payload), or the answer text when nothing was received."""
        answer = self.ask(f"recv {handle} {ms}")
        words = answer.split()
        if words[0] != "from":
            return answer
        data = b"" if words[3] == "-" else bytes.fromhex(words[3])
        return words[1], int(words[2]), data

    def counters(self):
        words = self.ask("counters").split()
        return {"keyless_public": int(words[1]), "other_key": int(words[2]),
                "other_version": int(words[3]), "strangers": int(words[5])}

    def stderr(self):
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")

    def quit(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            pass
        code = self.process.wait(timeout=60)
        return code

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.unlink(self.log.name)


def udp_socket(address, port=0, broadcast=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if broadcast:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((address, port))
    return s


def receive(s, timeout=ARRIVAL_S):
    """(bytes, (address, port)), or None when nothing came within the time."""
    s.settimeout(timeout)
    try:
        return s.recvfrom(70000)
    except socket.timeout:
        return None


def free_port(addresses):
    """A UDP port that is free on every one of the addresses."""
    for _ in range(200):
        probe = udp_socket(addresses[0])
        port = probe.getsockname()[1]
        probe.close()
        held = []
        try:
            for a in addresses:
                held.append(udp_socket(a, port))
            return port
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise AssertionError("no free port")


class Checks:
    """Collects failures so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAIL:", message, flush=True)
        return condition

    def equal(self, actual, expected, what):
        def short(value):
            text = repr(value)
            return text if len(text) <= 300 else text[:300] + f"... ({len(text)} characters)"
        return self.expect(actual == expected, f"{what}: got {short(actual)}, expected {short(expected)}")

    def finish(self):
        if self.failures:
            print(f"{len(self.failures)} checks failed")
            return 1
        print("all checks passed")
        return 0
