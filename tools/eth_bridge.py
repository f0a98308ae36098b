#!/usr/bin/env python3
"""The frame bridge between the simulated driver's Ethernet adapter and a
real network interface: Wine cannot open a raw socket, so this Linux-side
tool does. It listens on 127.0.0.1 in the namespace it starts in, then enters
the test's client-side network namespace and binds a packet socket to the
interface there.

    eth_bridge.py --netns NAME --ifname VETH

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


def pump(conn, pkt, mac):
    conn.sendall(struct.pack(">H", 6) + mac)
    lost = 0
    pending = b""
    while True:
        r, _, _ = select.select([conn, pkt], [], [])
        if pkt in r:
            # Drain what is there: one record per frame.
            while True:
                try:
                    frame, addr = pkt.recvfrom(65536, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                if addr[2] == PACKET_OUTGOING:
                    continue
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
                if len(frame) < 60:
                    frame += bytes(60 - len(frame))
                try:
                    pkt.send(frame)
                except OSError as e:
                    if e.errno != errno.ENOBUFS:
                        raise
                    lost += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--netns", required=True)
    ap.add_argument("--ifname", required=True)
    args = ap.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    enter_netns(args.netns)
    pkt = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    pkt.bind((args.ifname, 0))
    mac = pkt.getsockname()[4][:6]
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            lost = pump(conn, pkt, mac)
        except OSError:
            lost = -1
        conn.close()
        print("lost %d" % lost, file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
