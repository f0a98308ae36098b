#!/usr/bin/env python3
"""make bench: calls between two ports of the real zorvwin.exe through our
CAPI2032.DLL at the exchange's line rate (8000 bytes/s per channel and
direction). A ZMODEM transfer of 64 KB from COM1 to COM2 (sz and rz on the
ports' ptys): its time over 64 KB / 8000 bytes/s (1 would be no overhead at
all). COM1 sends 48 KB to COM3 on one channel, then on a call of two
channels (AT&B2&M1, the second on an auxiliary port of each side): the
two-channel throughput over the one-channel throughput of the same run (2
would be every byte of the second channel used)."""
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "capi2032"))
from capi_exchange_bench import bench_options  # noqa: E402
from bench_smoke import rounds  # noqa: E402

SIZE = rounds(48 << 10)


def throughput(channels):
    """Bytes per second COM1 to COM3 on a call of that many channels."""
    from bundle_e2e_test import bundled_call, com1_com3
    from incall_e2e_test import carry
    data = random.Random(channels).randbytes(SIZE)
    with com1_com3(fast=False) as (ex, z, m1, m3):
        if channels == 2:
            bundled_call(z, m1, m3)
        else:
            m1.s.write(b"ATD1003\r")
            m3.until(b"RING\r\n")
            if b"CONNECT" not in m3.result(b"ATA\r") + m1.until(b"\r\n", 20) + m1.until(b"\r\n", 20):
                raise RuntimeError("no call")
        t = time.perf_counter()
        got = carry(m1, m3, data, timeout=60)
        took = time.perf_counter() - t
        if got != data:
            raise RuntimeError("%d channel(s): %d of %d bytes came" % (channels, len(got), SIZE))
        m1.s.dtr = False
        m1.until(b"NO CARRIER\r\n")
    return SIZE / took


def zmodem_time(size):
    """Seconds a ZMODEM transfer of size bytes takes from COM1 to COM2."""
    from call_data_e2e_test import port_to_port, zmodem_between
    with port_to_port(fast=False) as (fd1, fd2, work):
        same, took = zmodem_between(fd1, fd2, size, 9, work)
        if not same:
            raise RuntimeError("the received file differs")
    return took


def main():
    opts = bench_options()
    os.environ.update(ZV_BINARY_DIR=opts.build, ZV_SOURCE_DIR=os.path.join(HERE, ".."), ZV_WINE_STATE=opts.state)
    size = rounds(64 << 10)
    took = zmodem_time(size)
    line = size / 8000.0
    print("zorvwin ZMODEM between two ports at the line rate: %d KB in %.1f s; over %d KB / 8000 bytes/s %.2f, "
          "the line's rate reached %.2f (goal >= 0.90)" % (size >> 10, took, size >> 10, took / line, line / took))
    one = throughput(1)
    two = throughput(2)
    print("zorvwin bundled call at the line rate: one channel %.0f bytes/s, two channels %.0f bytes/s; "
          "two over one %.2f" % (one, two, two / one))
    return 0


if __name__ == "__main__":
    sys.exit(main())
