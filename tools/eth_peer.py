#!/usr/bin/env python3
"""A watcher and sender of PPPoE frames on one network interface, for the
tests' access-concentrator side (run it inside that namespace):

    eth_peer.py --ifname VETH

Prints "mac HEX" first, then "rx HEX" for every PPPoE frame (discovery or
session) the interface receives; each line "send HEX" on stdin sends that
frame. Ends when stdin closes.
"""

import argparse
import os
import select
import socket
import sys

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ifname", required=True)
    args = ap.parse_args()
    pkt = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    pkt.bind((args.ifname, 0))
    print("mac " + pkt.getsockname()[4][:6].hex(), flush=True)
    stdin = sys.stdin.buffer
    pending = b""
    while True:
        r, _, _ = select.select([pkt, stdin], [], [])
        if pkt in r:
            frame, addr = pkt.recvfrom(65536)
            if addr[2] != PACKET_OUTGOING and frame[12:14] in (b"\x88\x63", b"\x88\x64"):
                print("rx " + frame.hex(), flush=True)
        if stdin in r:
            chunk = os.read(stdin.fileno(), 65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.split()
                if len(words) == 2 and words[0] == b"send":
                    pkt.send(bytes.fromhex(words[1].decode()))


if __name__ == "__main__":
    main()
