"""The router's port mapping against a real miniupnpd, and the STUN query against coturn, in
three network namespaces joined by veth pairs: client (the launcher, 192.168.50.2) - router
(miniupnpd with an nftables ruleset of the test's own, masquerading the client) - internet
(coturn answering STUN).

- A public WAN address: the mapping is added (the router's ruleset shows it, its lease reads
  back as the daemon's rule for "0"), the external address is reported, Close removes it and a
  second Close sends nothing; re-opening on another port leaves one mapping; ending the program
  removes the last one; a router destroyed while its mapping is being added removes it again.
- Refusals: a port outside the daemon's allow rules; a reserved WAN address (private-address
  note, no external address); a WAN without an address (not-connected note); no daemon at all;
  a device that answers the search but is no gateway, or whose description cannot be had.
- STUN: coturn reports the router's masqueraded WAN address; the local address is the LAN one.

Usage: online_router_test.py <online_probe>. Needs root, miniupnpd and turnserver; exits 77
(skipped) otherwise. Nothing leaves the three namespaces."""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from online_checks import Checks

SKIP = 77
CLIENT, LAN = "192.168.50.2", "192.168.50.1"
WAN, INTERNET = "11.22.33.1", "11.22.33.2"  # outside miniupnpc's reserved ranges
RESERVED_WAN = "192.0.2.1"
HTTP_PORT = 5000
REFUSED = "The router refused to open the port ({}).".format
PRIVATE_NOTE = ("Your router's own internet address is a private one (your provider shares one "
                "public address between customers, or another router is in front of it): players "
                "outside your network can't reach you this way. Use a VPN such as Tailscale or "
                "ZeroTier, or ask your provider for a public IPv4 address.")
NOT_CONNECTED = "The router reports it is not connected to the internet."

RULESET = """table inet varrow_upnp {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; oifname "r1" masquerade; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
"""

CONFIG = f"""ext_ifname=r1
listening_ip=r0
http_port={HTTP_PORT}
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
upnp_table_name=varrow_upnp
upnp_nat_table_name=varrow_upnp
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
uuid=5b1f7a52-3d3c-4e0f-9a3e-7f2d0c4b9a10
allow 1024-65535 192.168.50.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
"""


def run(*args, check=True):
    result = subprocess.run(list(args), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(" ".join(args) + " -> " + result.stderr.strip())
    return result


def make_namespaces(names):
    c, r, i = names
    for name in names:
        run("ip", "netns", "add", name)
        run("ip", "-n", name, "link", "set", "lo", "up")
    run("ip", "link", "add", "c0", "netns", c, "type", "veth", "peer", "name", "r0", "netns", r)
    run("ip", "link", "add", "r1", "netns", r, "type", "veth", "peer", "name", "i0", "netns", i)
    run("ip", "-n", c, "addr", "add", f"{CLIENT}/24", "dev", "c0")
    run("ip", "-n", r, "addr", "add", f"{LAN}/24", "dev", "r0")
    run("ip", "-n", i, "addr", "add", f"{INTERNET}/24", "dev", "i0")
    for ns, dev in ((c, "c0"), (r, "r0"), (r, "r1"), (i, "i0")):
        run("ip", "-n", ns, "link", "set", dev, "up")
    run("ip", "-n", c, "route", "add", "default", "via", LAN)
    run("ip", "-n", i, "route", "add", "default", "dev", "i0")
    run("ip", "netns", "exec", r, "sysctl", "-qw", "net.ipv4.ip_forward=1")


def outer(probe):
    return in_namespaces(os.path.abspath(__file__), "varrow-up", [probe])


def in_namespaces(script, prefix, args):
    """Makes the client, router and internet namespaces and runs "script --inside <their names>
    <args>" in the client one; its exit code, or 77 when they cannot be made here."""
    needed = ("ip", "nft", "miniupnpd", "turnserver")
    if os.geteuid() != 0 or any(shutil.which(tool) is None for tool in needed):
        print("SKIP: needs root and " + ", ".join(needed))
        return SKIP
    names = [f"{prefix}-{role}-{os.getpid()}" for role in ("c", "r", "i")]
    try:
        try:
            make_namespaces(names)
        except RuntimeError as error:
            print("SKIP: the namespaces cannot be made here:", error)
            return SKIP
        inner = subprocess.run(["ip", "netns", "exec", names[0], sys.executable, script,
                                "--inside", *names, *args])
        return inner.returncode
    finally:
        for name in names:
            run("ip", "netns", "del", name, check=False)


class Probe:
    """The online probe as the launcher: one router for its whole run."""

    def __init__(self, exe):
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)

    def ask(self, command, until=None):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline().rstrip("\n")
            if not line:
                raise RuntimeError(f"the probe ended during {command!r}")
            if until is None:
                return line
            if line == until:
                return lines
            lines.append(line)

    def open(self, port):
        """(ok, address, ms, detail)"""
        line = self.ask(f"open {port}", "end")[0]
        _, ok, address, ms, *detail = line.split(" ")
        return ok == "1", address, int(ms), " ".join(detail)

    def quit(self):
        self.proc.stdin.close()
        return self.proc.wait(60)


class Router:
    """miniupnpd in the router namespace, in the foreground, with the test's own config."""

    def __init__(self, ns, folder):
        self.ns, self.folder, self.proc = ns, folder, None
        self.log = os.path.join(folder, "miniupnpd.log")

    def nft(self, *args):
        return run("ip", "netns", "exec", self.ns, "nft", *args)

    def start(self, wan):
        self.stop()
        run("ip", "-n", self.ns, "addr", "flush", "dev", "r1")
        if wan:
            run("ip", "-n", self.ns, "addr", "add", f"{wan}/24", "dev", "r1")
        run("ip", "-n", self.ns, "link", "set", "r1", "up")
        self.nft("flush", "ruleset")
        ruleset = os.path.join(self.folder, "ruleset.nft")
        with open(ruleset, "w") as f:
            f.write(RULESET)
        self.nft("-f", ruleset)
        config = os.path.join(self.folder, "miniupnpd.conf")
        with open(config, "w") as f:
            f.write(CONFIG)
        self.logfile = open(self.log, "w")
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns, "miniupnpd", "-d", "-f", config,
             "-P", os.path.join(self.folder, "miniupnpd.pid")],
            stdout=self.logfile, stderr=subprocess.STDOUT)
        for _ in range(100):  # until the daemon serves its description
            try:
                urllib.request.urlopen(f"http://{LAN}:{HTTP_PORT}/rootDesc.xml", timeout=1).read()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("miniupnpd did not start: " + self.daemon_log())

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(30)
            self.logfile.close()
            self.proc = None

    def daemon_log(self):
        with open(self.log) as f:
            return f.read()

    def mapped_ports(self):
        """External UDP ports the daemon's NAT chain forwards to the client."""
        text = self.nft("list", "chain", "inet", "varrow_upnp", "prerouting_miniupnpd").stdout
        # miniupnpd matches the protocol as the IPv4 header's byte 9 (17 = UDP).
        pattern = r"@nh,72,8 0x11 th dport (\d+) dnat ip to " + re.escape(CLIENT) + r":(\d+)"
        return sorted(int(ext) for ext, internal in re.findall(pattern, text) if ext == internal)

    def lease(self, port):
        """The mapping's lease duration as the daemon reports it (GetSpecificPortMappingEntry)."""
        desc = urllib.request.urlopen(f"http://{LAN}:{HTTP_PORT}/rootDesc.xml", timeout=5).read().decode()
        match = re.search(r"<serviceType>(urn:schemas-upnp-org:service:WANIPConnection:\d)</serviceType>"
                          r".*?<controlURL>([^<]+)</controlURL>", desc, re.S)
        service, control = match.group(1), match.group(2)
        body = (f'<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                f's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                f'<u:GetSpecificPortMappingEntry xmlns:u="{service}"><NewRemoteHost></NewRemoteHost>'
                f'<NewExternalPort>{port}</NewExternalPort><NewProtocol>UDP</NewProtocol>'
                f'</u:GetSpecificPortMappingEntry></s:Body></s:Envelope>')
        request = urllib.request.Request(
            f"http://{LAN}:{HTTP_PORT}{control}", data=body.encode(),
            headers={"Content-Type": 'text/xml; charset="utf-8"',
                     "SOAPAction": f'"{service}#GetSpecificPortMappingEntry"'})
        reply = urllib.request.urlopen(request, timeout=5).read().decode()
        found = re.search(r"<NewLeaseDuration>(\d+)</NewLeaseDuration>", reply)
        return int(found.group(1)) if found else None

    def deletions(self):
        return self.daemon_log().count("#DeletePortMapping")

    def additions(self):
        return self.daemon_log().count("#AddPortMapping")


@contextlib.contextmanager
def router_and_stun(names, folder):
    """miniupnpd in the router namespace (for the caller to start) and coturn answering STUN in
    the internet one; both end when the block does."""
    turn = subprocess.Popen(
        ["ip", "netns", "exec", names[2], "turnserver", "--stun-only", "--no-cli", "--no-tls",
         "--no-dtls", "--listening-ip", INTERNET, "--listening-port", "3478",
         "--log-file", "stdout", "--no-stdout-log"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    router = Router(names[1], folder)
    try:
        yield router
    finally:
        router.stop()
        turn.terminate()
        turn.wait(30)


def public_wan(probe_exe, router, checks):
    router.start(WAN)
    probe = Probe(probe_exe)
    try:
        ok, address, _, detail = probe.open(3074)
        checks.equal((ok, address, detail), (True, WAN, ""), "mapping added")
        checks.equal(router.mapped_ports(), [3074], "the router forwards the port to the client")
        # The daemon turns lease "0" into a week and reports the time left.
        lease = router.lease(3074)
        checks.equal(lease is not None and 604800 - 60 <= lease <= 604800, True,
                     f"lease 0 under the daemon's rule (a week; {lease} s left)")
        checks.equal(probe.ask("local"), CLIENT, "local address")
        stun = probe.ask(f"stun {INTERNET} 3478", "end")
        checks.equal([s.split(" ", 3)[3] for s in stun], [WAN + " "],
                     "coturn sees the router's masqueraded WAN address")
        before = router.deletions()
        checks.equal(probe.ask("close"), "closed", "close")
        checks.equal(router.mapped_ports(), [], "close removes the mapping")
        checks.equal(router.deletions(), before + 1, "one deletion sent")
        probe.ask("close")
        time.sleep(0.5)
        checks.equal(router.deletions(), before + 1, "a second close sends nothing")

        probe.open(3074)
        checks.equal(probe.open(3080)[0], True, "re-opening on another port")
        checks.equal(router.mapped_ports(), [3080], "one mapping after re-opening elsewhere")
        checks.equal(probe.open(3080)[0], True, "re-opening on the same port")
        checks.equal(router.mapped_ports(), [3080], "still one mapping")

        ok, address, _, detail = probe.open(1000)
        checks.equal((ok, address, detail), (False, WAN, REFUSED("Action not authorized")),
                     "a port outside the allow rules")
        checks.equal(router.mapped_ports(), [3080], "a refusal keeps the recorded mapping")

        # A router destroyed while its mapping is being added (the launcher closing while it
        # hosts) waits for the answer and leaves nothing behind on the router.
        added = router.additions()
        answer = probe.ask("abandon 3090")
        checks.equal(answer.startswith("abandoned "), True, f"abandoned ({answer})")
        deadline = time.monotonic() + 20
        while router.additions() == added and time.monotonic() < deadline:
            time.sleep(0.1)
        checks.equal(router.additions(), added + 1, "the abandoned request reached the router")
        time.sleep(0.5)
        checks.equal(router.mapped_ports(), [3080], "the abandoned mapping was removed again")
    finally:
        code = probe.quit()
    checks.equal(code, 0, "probe exit code")
    checks.equal(router.mapped_ports(), [], "ending the program removes the last mapping")


def refusals(probe_exe, router, checks):
    cases = (
        (RESERVED_WAN, REFUSED("Action Failed") + " " + PRIVATE_NOTE, "a reserved WAN address"),
        (None, REFUSED("Action Failed") + " " + NOT_CONNECTED, "a WAN without an address"),
    )
    for wan, detail, what in cases:
        router.start(wan)
        probe = Probe(probe_exe)
        try:
            ok, address, _, got = probe.open(3074)
            checks.equal((ok, address, got), (False, "null", detail), what)
        finally:
            checks.equal(probe.quit(), 0, f"{what}: probe exit code")
        checks.equal(router.mapped_ports(), [], f"{what}: nothing mapped")

    router.stop()
    probe = Probe(probe_exe)
    try:
        ok, address, ms, detail = probe.open(3074)
        checks.equal((ok, address, detail),
                     (False, "null", "No router answered (UPnP is off, or not supported)."),
                     "no daemon")
        # miniupnpc waits 2000 ms for each of its search types before giving up.
        checks.equal(ms >= 6000, True, f"no daemon: the answer came after {ms} ms of searching")
    finally:
        checks.equal(probe.quit(), 0, "no daemon: probe exit code")


DEVICE = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>
<friendlyName>not a gateway</friendlyName><UDN>uuid:7d1f0a52-0000-4e0f-9a3e-7f2d0c4b9a11</UDN>
<serviceList></serviceList></device></root>
"""


FAULT = """<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>
<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>401</errorCode>
<errorDescription>Invalid Action</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>
"""


def fake_device(description):
    """Runs in the router namespace: answers every SSDP search with a description address on
    192.168.50.1:5001, served when a description is given (else the address leads nowhere)."""
    import http.server
    import socket
    import struct
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = DEVICE.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            # A device without the gateway's service refuses every action.
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            body = FAULT.encode()
            self.send_response(500)
            self.send_header("Content-Type", 'text/xml; charset="utf-8"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    if description:
        server = http.server.HTTPServer((LAN, 5001), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("0.0.0.0", 1900))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(LAN)))
    print("ready", flush=True)
    while True:
        data, peer = ssdp.recvfrom(2048)
        target = next((line.split(":", 1)[1].strip() for line in data.decode(errors="replace").splitlines()
                       if line.lower().startswith("st:")), "ssdp:all")
        ssdp.sendto((f"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: {target}\r\n"
                     f"USN: uuid:7d1f0a52-0000-4e0f-9a3e-7f2d0c4b9a11::{target}\r\nEXT:\r\n"
                     f"LOCATION: http://{LAN}:5001/desc.xml\r\n\r\n").encode(), peer)


def no_gateway(probe_exe, router, checks):
    """Devices that answer the search but are no gateway, with and without a description."""
    router.stop()
    cases = (
        (True, (False, "null", REFUSED("Invalid Action") + " " + NOT_CONNECTED),
         "a device that is no gateway"),
        (False, (False, "null", "No internet gateway found on this network."),
         "a device whose description cannot be had"),
    )
    for description, expected, what in cases:
        device = subprocess.Popen(["ip", "netns", "exec", router.ns, sys.executable,
                                   os.path.abspath(__file__), "--device", str(int(description))],
                                  stdout=subprocess.PIPE, text=True)
        try:
            device.stdout.readline()
            probe = Probe(probe_exe)
            try:
                ok, address, _, detail = probe.open(3074)
                checks.equal((ok, address, detail), expected, what)
            finally:
                checks.equal(probe.quit(), 0, f"{what}: probe exit code")
        finally:
            device.terminate()
            device.wait(30)


def inside(names, probe_exe):
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="online_router_") as folder:
        with router_and_stun(names, folder) as router:
            public_wan(probe_exe, router, checks)
            refusals(probe_exe, router, checks)
            no_gateway(probe_exe, router, checks)
        if checks.failures:
            print("--- miniupnpd log (last run) ---")
            print(router.daemon_log()[-3000:])
        print(router.nft("list", "ruleset").stdout)
    return checks.finish()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--device":
        fake_device(sys.argv[2] == "1")
    if len(sys.argv) == 6 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2:5], sys.argv[5]))
    sys.exit(outer(sys.argv[1]))
