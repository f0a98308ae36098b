#!/usr/bin/env python3
"""make bench: the simulated exchange's figures, each a ratio measured in one
run: REQ/CONF round trips through our CAPI2032.DLL and the exchange (fast
mode) against a loopback TCP ping-pong of the same program, and the paced
echo throughput against the line rate of 8000 bytes/s per direction."""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from far_end import FarEnd  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testtools"))
from bench_smoke import rounds  # noqa: E402

FAR = "5550100"


def client(opts, args, env):
    out = subprocess.run([os.path.join(opts.tools, "wine-run"), "--state", opts.state, opts.client] + args,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    return out.stdout.decode(errors="replace")


def bench_options():
    """The options of a CAPI benchmark (--build, --tools, --state); our
    CAPI2032.DLL is put into that Wine environment."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the x64 build tree")
    ap.add_argument("--tools", required=True)
    ap.add_argument("--state", required=True)
    opts = ap.parse_args()
    dll = os.path.join(opts.build, "sim", "capi2032", "capi2032.dll")
    subprocess.run([os.path.join(opts.tools, "install-sim-dlls.sh"), "--state", opts.state, "--dll", dll],
                   check=True, stdout=subprocess.DEVNULL)
    return opts


def main():
    opts = bench_options()
    opts.client = os.path.join(opts.build, "sim", "capi2032", "capi_sim_client.exe")
    with FarEnd(fast=True, messages=False) as ex:
        out = client(opts, ["bench", str(rounds(3000, 300))], ex.wine_env())
        line = [l for l in out.splitlines() if l.startswith("bench ")]
        print("capi exchange: " + (line[0][6:] if line else "no result"))
    with FarEnd(far_end=[FAR + ":answer"]) as ex:
        blocks = rounds(16, 4)
        out = client(opts, ["call", FAR, str(blocks)], ex.wine_env())
        m = re.search(r"echo took ([0-9.]+) s", out)
        if m:
            rate = blocks * 2048 / float(m.group(1))
            print("capi exchange: paced echo %.0f bytes/s per direction, ratio to 8000 bytes/s %.2f" % (rate, rate / 8000))
        else:
            print("capi exchange: paced echo failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
