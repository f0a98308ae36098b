#!/usr/bin/env python3
"""The frame bridge between the simulated driver's Ethernet adapter and a
real network interface: Wine cannot open a raw socket, so this Linux-side
tool does. It listens on 127.0.0.1 in the namespace it starts in, then enters
the test's client-side network namespace and binds a packet socket to the
interface there.

    eth_bridge.py --netns NAME --ifname VETH

    eth_bridge.py --netns NAME --ifname VETH --line

With --line the frames cross a line model (sim/dsl_line) on the way: the
bridge also prints "line UP DOWN", the loopback UDP ports where it takes the
model's upstream output (sent on to the interface) and its downstream output
(sent on to the driver), and then reads "model UP_IN DOWN_IN" on its standard
input, the model's ports for frames from the driver and from the interface.

Prints "port N" when it listens. For each connection (the simulated driver):
first a record with the interface's MAC, then records {16-bit big-endian
length, frame} both ways. Frames below 60 bytes go out zero-padded as a
network card pads them; the socket's own outgoing copies are not passed back;
a frame the full queue refuses (ENOBUFS) is counted as lost. Runs until
killed; "lost N" goes to stderr at each connection's end.
"""

import argparse
import errno
import os
import select
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from netns_enter import enter_netns  # noqa: E402

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send_wire(pkt, frame):
    """A frame out on the interface, padded as a network card pads it: False
    when the full queue refused it."""
    if len(frame) < 60:
        frame += bytes(60 - len(frame))
    try:
        pkt.send(frame)
    except OSError as e:
        if e.errno != errno.ENOBUFS:
            raise
        return False
    return True


def pump(conn, pkt, mac, line=None):
    """line: (upstream output socket, downstream output socket, the model's
    upstream input, its downstream input) or None."""
    conn.sendall(struct.pack(">H", 6) + mac)
    lost = 0
    pending = b""
    watched = [conn, pkt] + ([line[0], line[1]] if line else [])
    while True:
        r, _, _ = select.select(watched, [], [])
        if pkt in r:
            # Drain what is there: one record per frame.
            while True:
                try:
                    frame, addr = pkt.recvfrom(65536, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                if addr[2] == PACKET_OUTGOING:
                    continue
                if line:
                    line[0].sendto(frame, line[3])
                else:
                    conn.sendall(struct.pack(">H", len(frame)) + frame)
        if line:
            for sock, to_wire in ((line[0], True), (line[1], False)):
                if sock not in r:
                    continue
                while True:
                    try:
                        frame = sock.recv(65536, socket.MSG_DONTWAIT)
                    except BlockingIOError:
                        break
                    if to_wire:
                        lost += 0 if send_wire(pkt, frame) else 1
                    else:
                        conn.sendall(struct.pack(">H", len(frame)) + frame)
        if conn in r:
            chunk = conn.recv(65536)
            if not chunk:
                return lost
            pending += chunk
            while len(pending) >= 2:
                n = struct.unpack(">H", pending[:2])[0]
                if len(pending) < 2 + n:
                    break
                frame = pending[2:2 + n]
                pending = pending[2 + n:]
                if line:
                    line[0].sendto(frame, line[2])
                elif not send_wire(pkt, frame):
                    lost += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--netns", required=True)
    ap.add_argument("--ifname", required=True)
    ap.add_argument("--line", action="store_true")
    args = ap.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    line = None
    if args.line:
        # Opened before the namespace is entered: they stay on this side's
        # loopback, where the model runs.
        outs = []
        for _ in range(2):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
            s.bind(("127.0.0.1", 0))
            outs.append(s)
        print("line %d %d" % (outs[0].getsockname()[1], outs[1].getsockname()[1]), flush=True)
        words = sys.stdin.readline().split()
        if len(words) != 3 or words[0] != "model":
            sys.exit("eth_bridge: expected 'model UP_IN DOWN_IN', got %r" % words)
        line = (outs[0], outs[1], ("127.0.0.1", int(words[1])), ("127.0.0.1", int(words[2])))
    enter_netns(args.netns)
    pkt = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    pkt.bind((args.ifname, 0))
    mac = pkt.getsockname()[4][:6]
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            lost = pump(conn, pkt, mac, line)
        except OSError:
            lost = -1
        conn.close()
        print("lost %d" % lost, file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
