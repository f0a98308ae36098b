#!/usr/bin/env python3
"""make bench: the simulated DSL line against the kernel's own ATM shaper.
1400-byte UDP packets at twice the line rate of 128 kbit/s, once through
dsl_line on loopback (LLC bridged, the rate from the departures it
schedules), once between two network namespaces made for the run and
removed after it, with "tc qdisc ... stab linklayer atm overhead 26 mtu 2048
tbf" on the sending veth (26 + the Ethernet header: the 40 bytes dsl_line
adds to an IP packet in its PPPoE frame). Figures: each IP rate and their
ratio (1.0 when the model and the kernel agree).

Usage: dsl_line_bench.py DSL_LINE_BINARY. Needs root for the namespaces;
without them it prints the model's figure alone."""

import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1] if len(sys.argv) > 1 else "dsl_line"
SYNC = 128000
SIZE = 1400
COUNT = 120
HERE = os.path.dirname(os.path.abspath(__file__))

SENDER = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
gap = 1.0 / float(sys.argv[2])
t = time.monotonic()
for i in range(int(sys.argv[3])):
    s.sendto(b"x" * (int(sys.argv[4]) - 28), (sys.argv[1], 5001))
    t += gap
    time.sleep(max(0.0, t - time.monotonic()))
"""

RECEIVER = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 5001))
s.settimeout(5)
times = []
print("ready", flush=True)
try:
    while len(times) < int(sys.argv[2]):
        s.recv(4096)
        times.append(time.monotonic())
except socket.timeout:
    pass
print(len(times), times[0] if times else 0, times[-1] if times else 0)
"""


def model_rate():
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    log = tempfile.NamedTemporaryFile(prefix="dsl_line_bench_", delete=False).name
    p = subprocess.Popen([BIN, "--up-in", "0", "--down-in", "0", "--up-out", "127.0.0.1:%d" % sink.getsockname()[1],
                          "--down-out", "127.0.0.1:9", "--sync", str(SYNC), str(SYNC), "--encap", "llc",
                          "--queue-up", "1000000", "1000", "--log", log, "--frames", str(COUNT)],
                         stdout=subprocess.PIPE, text=True)
    try:
        up_in = int(re.match(r"dsl_line ready up=(\d+)", p.stdout.readline()).group(1))
        send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        body = b"x" * (SIZE - 28)
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, SIZE, 0, 0, 64, 17, 0, bytes([10, 0, 2, 15]), bytes([10, 0, 9, 9]))
        frame = b"\x02\0\0\0\0\2\x02\0\0\0\0\1\x88\x64" + struct.pack(">BBHH", 0x11, 0, 1, SIZE + 2) + b"\0\x21" + ip
        frame += struct.pack(">HHHH", 5001, 5001, 8 + len(body), 0) + body
        for _ in range(COUNT):
            send.sendto(frame, ("127.0.0.1", up_in))
        p.wait(timeout=120)
        sched = [int(m.group(1)) for m in (re.search(r"sched=(\d+)", line) for line in open(log)) if m]
    finally:
        if p.poll() is None:
            p.kill()
        os.unlink(log)
    return (len(sched) - 1) * SIZE / ((sched[-1] - sched[0]) / 1e6)


def run(*cmd, check=True):
    return subprocess.run(cmd, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def kernel_rate():
    a, b = "zvdsl%da" % os.getpid(), "zvdsl%db" % os.getpid()
    try:
        run("ip", "netns", "add", a)
        run("ip", "netns", "add", b)
        run("ip", "link", "add", "v0", "netns", a, "type", "veth", "peer", "name", "v1", "netns", b)
        for ns, dev, addr in ((a, "v0", "10.77.0.1/30"), (b, "v1", "10.77.0.2/30")):
            run("ip", "-n", ns, "addr", "add", addr, "dev", dev)
            run("ip", "-n", ns, "link", "set", dev, "up")
            run("ip", "-n", ns, "link", "set", "lo", "up")
        # The shaper does not segment GSO packets.
        run("ip", "-n", a, "link", "set", "v0", "gso_max_size", "1500", "gso_max_segs", "1", check=False)
        run("tc", "-n", a, "qdisc", "add", "dev", "v0", "root", "stab", "linklayer", "atm", "overhead", "26",
            "mtu", "2048", "tbf", "rate", "%dbit" % SYNC, "burst", "1600", "limit", "1000000")
        rx = subprocess.Popen(["ip", "netns", "exec", b, sys.executable, "-c", RECEIVER, "10.77.0.2", str(COUNT)],
                              stdout=subprocess.PIPE, text=True)
        rx.stdout.readline()
        run("ip", "netns", "exec", a, sys.executable, "-c", SENDER, "10.77.0.2", str(2 * SYNC / 8 / SIZE), str(COUNT),
            str(SIZE))
        n, first, last = rx.communicate(timeout=120)[0].split()
        n, first, last = int(n), float(first), float(last)
        return (n - 1) * SIZE / (last - first) if n > 1 else 0.0
    finally:
        run("ip", "netns", "del", a, check=False)
        run("ip", "netns", "del", b, check=False)


def main():
    model = model_rate()
    print("dsl_line: 1400-byte packets at 128 kbit/s: %.0f B/s of IP (cells: %.0f B/s)"
          % (model, SYNC / 8 * 48 / 53))
    if os.geteuid() != 0:
        print("dsl_line: no namespaces without root; the kernel's figure is left out")
        return 0
    kernel = kernel_rate()
    print("dsl_line: the kernel's ATM tbf %.0f B/s of IP; ratio of the model to the kernel %.3f"
          % (kernel, model / kernel if kernel else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
