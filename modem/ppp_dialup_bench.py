"""make bench: PPP dial-up through the real zorvwin.exe against the same
peers joined directly. pppd in a user-mode Linux fetches 1 MB over TCP from
slirp's side and pings 10.0.2.2 twenty times, once through zorvwin on COM1,
an ISDN call of the simulated exchange (fast mode) and the frame bridge to
slirp, once with its pty joined straight to slirp's. Figures of one run:
TCP throughput and ping p50 and p99 through zorvwin as ratios to direct.
The smoke run moves 100 KB and pings five times.

zorvwin runs with the end-to-end test's trace (frame decoder and verbosity
at 3), buffered: without the write-through of the test's "f" (each line of a
write-through trace is written to CTRACE.TXT by the thread that writes it,
under the port lock; with it the path gave 78 KB/s here where the buffered
trace gave 114, direct about 400-630)."""
import os
import re
import select
import shutil
import statistics
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "capi2032"))
from capi_exchange_bench import bench_options  # noqa: E402
from bench_smoke import rounds  # noqa: E402
import slirp_peer  # noqa: E402
import tcp_transfer  # noqa: E402
import uml_pppd  # noqa: E402

N_BYTES = rounds(1 << 20)
PINGS = rounds(20, 5)
# The guest has a /tmp of its own: the tool runs from the run directory.
TT_SOURCE = os.path.abspath(os.path.join(HERE, "..", "testtools", "tcp_transfer.py"))
TT = "/mnt/tcp_transfer.py"
# (ping -w waits for every reply up to its deadline; without it ping gives
# up two round trips after the last request, too soon on a loaded machine.)
JOB = ("ping -c %d -i 0.2 -W 5 -w 60 10.0.2.2 >/mnt/ping.out 2>&1; s=$(date +%%s%%N); "
       "python3 %s get 10.0.2.2 %d %d /mnt/get.out 2>/mnt/get.err; e=$(date +%%s%%N); echo $((e - s)) >/mnt/get.ns" %
       (PINGS, TT, tcp_transfer.SOURCE_PORT, N_BYTES))


def figures(guest):
    """(bytes per second, ping p50 and p99 in ms) of the guest's job."""
    if guest.wait_file("job.rc", 240) is None:
        raise RuntimeError("the job did not end: %s" % guest.read("pppd.log")[-2000:])
    if guest.read("get.out") != tcp_transfer.digest(tcp_transfer.pattern(N_BYTES)):
        raise RuntimeError("the transfer was not intact: got %r, the fetch printed %r; pppd's log ends:\n%s" %
                           (guest.read("get.out"), guest.read("get.err")[-1500:], guest.read("pppd.log")[-1500:]))
    ns = int(guest.read("get.ns").strip())
    times = [float(t) for t in re.findall(r"time=([0-9.]+) ms", guest.read("ping.out"))]
    if len(times) < PINGS:
        raise RuntimeError("pings lost: %s" % guest.read("ping.out"))
    times.sort()
    return N_BYTES / (ns / 1e9), statistics.median(times), times[min(len(times) - 1, len(times) * 99 // 100)]


def direct():
    work = tempfile.mkdtemp(prefix="zv-ppp-bench-")
    try:
        with slirp_peer.SlirpPeer(work, auth="pap", secrets=[("bob", "pw")], size=N_BYTES) as slirp, \
                uml_pppd.UmlPppd(work, uml_pppd.client_args("bob", "pw"), job=JOB, after="kill $pid",
                                 files=[TT_SOURCE]) as guest:
            stop = []

            def pump():
                while not stop:
                    r, _, _ = select.select([guest.master, slirp.master], [], [], 0.05)
                    for fd in r:
                        try:
                            data = os.read(fd, 65536)
                        except (BlockingIOError, OSError):
                            continue
                        uml_pppd.write_all(slirp.master if fd == guest.master else guest.master, data)

            t = threading.Thread(target=pump, daemon=True)
            t.start()
            try:
                return figures(guest)
            finally:
                stop.append(1)
                t.join(5)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The trace of ppp_dialup_e2e's INI without its write-through.
PARAM = "COM1 COM2 -dNNNVVV"


def through_zorvwin():
    from ppp_dialup_e2e_test import dialup
    with dialup(job=JOB, size=N_BYTES, fast=True, ini={"Zorv": {"param": PARAM}}) as d:
        return figures(d.guest)


def main():
    opts = bench_options()
    os.environ.update(ZV_BINARY_DIR=opts.build, ZV_SOURCE_DIR=os.path.join(HERE, ".."), ZV_WINE_STATE=opts.state)
    for name, why in (("pppd", uml_pppd.available()), ("slirp", slirp_peer.available())):
        if why:
            print("ppp dial-up: skipped (%s)" % why)
            return 0
    d_rate, d_ping, d_p99 = direct()
    z_rate, z_ping, z_p99 = through_zorvwin()
    print("ppp dial-up direct: TCP %.0f KB/s, ping p50 %.2f ms p99 %.2f ms" % (d_rate / 1024, d_ping, d_p99))
    print("ppp dial-up through zorvwin (fast): TCP %.0f KB/s, ping p50 %.2f ms p99 %.2f ms" %
          (z_rate / 1024, z_ping, z_p99))
    print("ppp dial-up: TCP throughput ratio %.3f, ping p50 ratio %.2f, p99 ratio %.2f (through zorvwin / direct)" %
          (z_rate / d_rate, z_ping / d_ping, z_p99 / d_p99))
    return 0


if __name__ == "__main__":
    sys.exit(main())
