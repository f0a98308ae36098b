"""TCP transfers whose bytes both ends know: a source that sends N bytes of
a fixed pattern and a sink that records the SHA-256 and length of what it
got. The far end of the PPP tests runs `serve` (inside its network
namespace); the dial-up guest runs `get`/`put` as a program.

    python3 tcp_transfer.py get HOST PORT N OUT   # OUT: "<sha256> <length>"
    python3 tcp_transfer.py put HOST PORT N       # the sink records it
"""

import hashlib
import os
import socket
import sys
import threading

SOURCE_PORT, SINK_PORT = 7001, 7002


def pattern(n):
    """n bytes of the pattern: SHA-256 blocks of a counter."""
    out = bytearray()
    i = 0
    while len(out) < n:
        out += hashlib.sha256(b"zorv-%d" % i).digest()
        i += 1
    return bytes(out[:n])


def digest(data):
    return "%s %d" % (hashlib.sha256(data).hexdigest(), len(data))


def serve(directory, size, host="127.0.0.1"):
    """The source on SOURCE_PORT (size bytes per connection) and the sink on
    SINK_PORT (directory/sink-<n> per connection) as daemon threads."""
    data = pattern(size)

    def source(conn):
        with conn:
            conn.sendall(data)

    def sink(conn, n):
        got = bytearray()
        with conn:
            while True:
                b = conn.recv(65536)
                if not b:
                    break
                got += b
        path = os.path.join(directory, "sink-%d" % n)
        with open(path + ".tmp", "w") as f:
            f.write(digest(bytes(got)))
        os.replace(path + ".tmp", path)

    def accept(s, handler):
        n = 0
        while True:
            conn, _ = s.accept()
            n += 1
            args = (conn, n) if handler is sink else (conn,)
            threading.Thread(target=handler, args=args, daemon=True).start()

    # Listening before this returns: the caller starts the line after it.
    for port, handler in ((SOURCE_PORT, source), (SINK_PORT, sink)):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        s.listen(8)
        threading.Thread(target=accept, args=(s, handler), daemon=True).start()


def main(argv):
    mode, host, port, n = argv[0], argv[1], int(argv[2]), int(argv[3])
    s = socket.create_connection((host, port), timeout=120)
    if mode == "put":
        s.sendall(pattern(n))
        s.shutdown(socket.SHUT_WR)
        s.recv(1)
        s.close()
        return 0
    got = bytearray()
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
    s.close()
    with open(argv[4], "w") as f:
        f.write(digest(bytes(got)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
