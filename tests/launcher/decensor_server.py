#!/usr/bin/env python3
"""A local HTTPS stand-in for GitHub's release feed and download host.

    decensor_server.py <folder>

Makes a throwaway certificate authority and a certificate for 127.0.0.1 with openssl in folder
(ca.pem, and other-ca.pem from a second authority), writes archive.zip with archive.sha256
(hashlib) and expected/ (zipfile's own extraction of its dvddata files), serves over TLS with Python's threaded
http.server, prints "PORT <n>" once listening and runs until stdin closes. Every request is
logged to folder/requests.jsonl (method, path, headers). Routes:
  .../releases/latest       folder/feed.json (re-read on each request); below /slow after 3 s,
                            below /missing a 404
  /archive.zip              folder/archive.zip with its length
  /redirect                 302 to /archive.zip;  /redirect-http: 302 to http://... (refused)
  /nolength                 the archive without Content-Length, in two halves half a second
                            apart (closes at its end)
  /trickle                  the archive's length, then a byte every 50 ms
  /cut                      the archive's length, then half of it and a closed connection
  /oversized                the archive, then as many bytes again (no length)
  /half                     a length of 2,000,000, then 499,999 bytes, one more once the file
                            folder/half-go appears (then removed), then nothing until the
                            client goes
  /files/<name>             folder/files/<name> with its length (archives a test writes)
"""
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time

FOLDER = sys.argv[1]


def openssl(*args):
    subprocess.run(["openssl", *args], cwd=FOLDER, check=True, capture_output=True)


def make_certificates():
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", f"/CN=Throwaway {ca}", "-keyout", f"{ca}.key", "-out", f"{ca}.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(FOLDER, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def archive(self):
        with open(os.path.join(FOLDER, "archive.zip"), "rb") as f:
            return f.read()

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        self.end_headers()

    def do_GET(self):
        with self.log_lock, open(os.path.join(FOLDER, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items())}) + "\n")
        path = self.path
        try:
            if path.endswith("/releases/latest"):
                if path.startswith("/missing/"):
                    return self.head(404, 0)
                if path.startswith("/slow/"):
                    time.sleep(3)
                with open(os.path.join(FOLDER, "feed.json"), "rb") as f:
                    body = f.read()
                self.head(200, len(body), [("Content-Type", "application/json")])
                self.wfile.write(body)
            elif path == "/archive.zip":
                body = self.archive()
                self.head(200, len(body))
                self.wfile.write(body)
            elif path in ("/redirect", "/redirect-http"):
                scheme = "https" if path == "/redirect" else "http"
                port = self.server.server_address[1]
                self.head(302, 0, [("Location", f"{scheme}://127.0.0.1:{port}/archive.zip")])
            elif path == "/nolength":
                body = self.archive()
                self.head(200)
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                time.sleep(0.5)
                self.wfile.write(body[len(body) // 2:])
                self.close_connection = True
            elif path == "/trickle":
                body = self.archive()
                self.head(200, len(body))
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.05)
            elif path == "/cut":
                body = self.archive()
                self.head(200, len(body))
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif path == "/oversized":
                body = self.archive()
                self.head(200)
                self.wfile.write(body + body)
                self.close_connection = True
            elif path == "/half":
                go = os.path.join(FOLDER, "half-go")
                self.head(200, 2000000)
                self.wfile.write(bytes(499999))
                self.wfile.flush()
                # The last byte once the test has seen the others arrive and let the client's
                # progress report interval pass, so that the client reports the 500,000th.
                for _ in range(6000):
                    if os.path.exists(go):
                        break
                    time.sleep(0.02)
                if os.path.exists(go):
                    os.remove(go)
                self.wfile.write(bytes(1))
                self.wfile.flush()
                self.rfile.read(1)  # returns when the client closes the connection
                self.close_connection = True
            elif path.startswith("/files/") and os.path.isfile(
                    os.path.join(FOLDER, "files", os.path.basename(path))):
                with open(os.path.join(FOLDER, "files", os.path.basename(path)), "rb") as f:
                    body = f.read()
                self.head(200, len(body))
                self.wfile.write(body)
            else:
                self.head(404, 0)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def make_archive():
    """archive.zip, its SHA-256 (hashlib) and Python's own extraction of its game files."""
    import hashlib
    import zipfile
    entries = {"Decensor-v1/DVDData/Sound/Menu.wav": b"menu" * 5000,
               "Decensor-v1/dvddata/levels/a.bin": os.urandom(70000),
               "Decensor-v1/readme.txt": b"read me"}
    path = os.path.join(FOLDER, "archive.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            parts = name.split("/")
            lower = [p.lower() for p in parts]
            if "dvddata" in lower:
                rel = "/".join(["dvddata"] + parts[lower.index("dvddata") + 1:])
                target = os.path.join(FOLDER, "expected", rel)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(z.read(name))
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(FOLDER, "archive.sha256"), "w") as f:
        f.write(digest)


def main():
    make_certificates()
    make_archive()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(FOLDER, "server.pem"), os.path.join(FOLDER, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
