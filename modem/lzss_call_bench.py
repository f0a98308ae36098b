#!/usr/bin/env python3
"""make bench: the channel compression on a call at the line rate. Two
ports of the real zorvwin.exe (-4, AT&K1) call each other through our
CAPI2032.DLL and the exchange paced at 8000 bytes/s per direction; text and
random bytes written on COM1 are read on COM2. Figures of one run: the
application's rate as a ratio to the line rate, and the B channel's bytes
as a share of the application's."""
import glob
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "capi2032"))
sys.path.insert(0, HERE)
from capi_exchange_bench import bench_options  # noqa: E402
from bench_smoke import rounds  # noqa: E402


def measure(name, data):
    import lzss_e2e_test as t
    work = tempfile.mkdtemp(prefix="zv-lzss-bench-")
    try:
        with t.compressed_call(work, fast=False) as (ex, fd1, fd2, c1, c2):
            got = []
            reader = threading.Thread(target=lambda: got.append(t.read_until_size(fd2, len(data), 300)))
            start = time.monotonic()
            reader.start()
            t.write_all(fd1, data)
            reader.join(310)
            took = time.monotonic() - start
        if not got or got[0] != data:
            return "%s: transfer failed" % name
        files = glob.glob(os.path.join(work, "capture", "in-*.bin"))
        line = os.path.getsize(files[0]) if files else 0
        rate = len(data) / took
        return ("%s, %d bytes: %.0f bytes/s, ratio to the plain line rate of 8000 bytes/s %.2f; "
                "the B channel carried %.1f %% of the bytes" % (name, len(data), rate, rate / 8000,
                                                              100.0 * line / len(data)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    opts = bench_options()
    os.environ.update(ZV_BINARY_DIR=opts.build, ZV_SOURCE_DIR=os.path.join(HERE, ".."), ZV_WINE_STATE=opts.state)
    import lzss_e2e_test as t
    print("lzss call: " + measure("text", t.text_file(rounds(96 << 10), 1)))
    print("lzss call: " + measure("random", t.random_file(rounds(32 << 10), 2)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
