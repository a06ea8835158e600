"""An independent peer for the socket tests: plain Python sockets on loopback, one role per run,
one line of output per event, so the C++ test can check what the other side saw.

Roles:
  server SIZE        listen on 127.0.0.1, print "port N"; accept one connection, print
                     "peer A.B.C.D:P"; then exchange SIZE bytes both ways (below)
  client PORT SIZE   connect to 127.0.0.1:PORT, print "local A.B.C.D:P"; then the exchange
  echo               listen, print "port N"; accept, print "peer A.B.C.D:P"; send back every
                     byte received until the other side closes; print "closed"
  push PORT SIZE     connect, print "local A.B.C.D:P", wait for one byte, then send SIZE bytes
                     of pattern 2 and close; print "sent SIZE"
  slow COUNT SIZE CHUNK PAUSE_MS
                     listen with a small receive buffer, print "port N"; then COUNT times:
                     accept, print "peer A.B.C.D:P"; read SIZE bytes CHUNK at a time with a
                     pause of PAUSE_MS after each read and check them against pattern 1
                     ("received ok SIZE" or "received mismatch at I of N"); read until the other
                     side closes ("closed")
  stall COUNT        listen with a small receive buffer, print "port N"; accept COUNT
                     connections, printing "peer A.B.C.D:P" for each, and read nothing from
                     them for TIMEOUT_S (the test ends it sooner)
  reset COUNT        listen with a small receive buffer, print "port N"; COUNT times: accept,
                     print "peer A.B.C.D:P", read one byte, then reset the connection (a close
                     with a zero linger time) and print "reset"
  datagram PORT TO SIZE
                     from 127.0.0.2 send one system link datagram (keyless header, sender
                     link port 7000, receiver link port TO) of SIZE bytes of pattern 3 to the
                     link socket at 127.0.0.1:PORT; print "sent"

The exchange: read SIZE bytes and check them against pattern 1 ("received ok SIZE" or
"received mismatch at I"), then send SIZE bytes of pattern 2, then read until the other side
closes ("closed"). Exit code 0 when every check held."""

import functools
import socket
import struct
import sys
import time

TIMEOUT_S = 60.0
SMALL_RECEIVE_BUFFER = 16384


@functools.lru_cache(maxsize=4)
def pattern(size, seed, offset=0):
    return bytes(((i + seed * 101) * 31 + (i >> 8) * 7 + (i >> 16) * 3) & 0xFF
                 for i in range(offset, offset + size))


def address(pair):
    return f"{pair[0]}:{pair[1]}"


def receive_exactly(connection, size):
    data = bytearray()
    while len(data) < size:
        chunk = connection.recv(min(65536, size - len(data)))
        if not chunk:
            break
        data += chunk
    return bytes(data)


def wait_closed(connection):
    while connection.recv(65536):
        pass
    print("closed")


def check_pattern_1(received, size):
    expected = pattern(size, 1)
    if received == expected:
        print(f"received ok {size}")
        return True
    first = next((i for i in range(min(len(received), size)) if received[i] != expected[i]),
                 min(len(received), size))
    print(f"received mismatch at {first} of {len(received)}")
    return False


def exchange(connection, size):
    ok = check_pattern_1(receive_exactly(connection, size), size)
    connection.sendall(pattern(size, 2))
    wait_closed(connection)
    return ok


def listen(receive_buffer=0):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.settimeout(TIMEOUT_S)
    if receive_buffer:
        # Set before listen, so accepted connections advertise a small window from the start.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print(f"port {server.getsockname()[1]}")
    return server


def accept(server):
    connection, peer = server.accept()
    connection.settimeout(TIMEOUT_S)
    print(f"peer {address(peer)}")
    return connection


def listener():
    return accept(listen())


def connector(port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    print(f"local {address(connection.getsockname())}")
    return connection


def receive_slowly(connection, size, chunk, pause_s):
    data = bytearray()
    while len(data) < size:
        part = connection.recv(min(chunk, size - len(data)))
        if not part:
            break
        data += part
        time.sleep(pause_s)
    return bytes(data)


def main(argv):
    role = argv[0]
    if role == "server":
        return 0 if exchange(listener(), int(argv[1])) else 1
    if role == "client":
        return 0 if exchange(connector(int(argv[1])), int(argv[2])) else 1
    if role == "echo":
        connection = listener()
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            connection.sendall(chunk)
        print("closed")
        return 0
    if role == "slow":
        count, size, chunk, pause_ms = (int(word) for word in argv[1:5])
        server = listen(SMALL_RECEIVE_BUFFER)
        ok = True
        for _ in range(count):
            connection = accept(server)
            ok = check_pattern_1(receive_slowly(connection, size, chunk, pause_ms / 1000), size) and ok
            wait_closed(connection)
            connection.close()
        return 0 if ok else 1
    if role == "stall":
        server = listen(SMALL_RECEIVE_BUFFER)
        held = [accept(server) for _ in range(int(argv[1]))]
        time.sleep(TIMEOUT_S)
        return 0 if held else 1
    if role == "reset":
        server = listen(SMALL_RECEIVE_BUFFER)
        for _ in range(int(argv[1])):
            connection = accept(server)
            if len(connection.recv(1)) != 1:
                return 1
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()
            print("reset")
        return 0
    if role == "push":
        connection = connector(int(argv[1]))
        size = int(argv[2])
        connection.recv(1)
        connection.sendall(pattern(size, 2))
        connection.close()
        print(f"sent {size}")
        return 0
    if role == "datagram":
        port, to, size = int(argv[1]), int(argv[2]), int(argv[3])
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind(("127.0.0.2", 0))
        sender.sendto(b"KC" + struct.pack(">HH", 7000, to) + pattern(size, 3), ("127.0.0.1", port))
        print("sent")
        return 0
    print(f"unknown role {role}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
