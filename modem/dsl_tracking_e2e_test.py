"""TCP tracking over a DSL session end to end, on the bed of dsl_ip_e2e (the
application's PPP client with a TUN on COM1 of the real zorvwin.exe, the
PPPoE session through the frame bridge to pppoe-server and the provider's
PPP end with a TUN): resets that fit a tracked connection and resets that
do not, sent by hping3 with the sequence numbers tshark saw, and the
transmit bound learnt from a long upload through a kernel token bucket.

Run by ctest (dsl_tracking_e2e, in a Wine environment of its own; needs root
for the namespaces). Prints one line per case and "N passed, N failed".
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zorvwin_harness import case, check, expect_eq, run_cases  # noqa: E402

from dsl_lab import Lab  # noqa: E402
from dsl_ip_e2e_test import ECHO_SERVER, ISP, Bed, capture_running, count_rows, tshark_fields  # noqa: E402

cases = []

# A client of the provider's echo server that the test steers: prints its
# port, then for each line on standard input sends a byte and prints
# "echoed", "closed" or "error NAME".
CLIENT = """
import errno, socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=20)
print("port %d" % s.getsockname()[1], flush=True)
for line in sys.stdin:
    try:
        s.sendall(b"x")
        print("echoed" if s.recv(1) == b"x" else "closed", flush=True)
    except OSError as e:
        print("error %s" % errno.errorcode.get(e.errno, e.errno), flush=True)
"""


def next_seq(cap, src_port, dst_port):
    """The sequence number after the last segment from src_port to dst_port
    in the capture."""
    rows = tshark_fields(cap, "tcp.srcport == %d && tcp.dstport == %d" % (src_port, dst_port), "tcp.seq_raw",
                         "tcp.len")
    check(rows, "segments from %d to %d" % (src_port, dst_port))
    return (int(rows[-1][0]) + int(rows[-1][1])) % (1 << 32)


def settled(cap, port, echoes):
    """Waits until the live capture holds the echoes' one-byte segments both
    ways and the application's acknowledgement of the last: the next
    sequence numbers of the provider's side and of the application's."""
    for src, dst in ((7777, port), (port, 7777)):
        count_rows(cap, "tcp.srcport == %d && tcp.dstport == %d && tcp.len == 1" % (src, dst), echoes)
    in_next = next_seq(cap, 7777, port)
    count_rows(cap, "tcp.srcport == %d && tcp.dstport == 7777 && tcp.ack_raw == %d" % (port, in_next), 1)
    return in_next, next_seq(cap, port, 7777)


@case(cases)
def resets_inside_and_outside_the_window():
    # The application holds a connection to the provider's echo server.
    # A reset from the provider's side far outside both windows is refused
    # ("invalid RST" and the three RST lines with the tracked numbers), the
    # application never sees it and the connection goes on; a reset at
    # the sequence number the application expects reaches it and ends the
    # tracked connection: the next segment of that connection is refused
    # as "connection non-active".
    with Bed(param="COM1 -dfVVV") as bed:
        lab = bed.lab
        server = os.path.join(bed.work, "echo.py")
        client = os.path.join(bed.work, "client.py")
        for path, text in ((server, ECHO_SERVER), (client, CLIENT)):
            with open(path, "w") as f:
                f.write(text)
        lab.start_in(lab.ac_ns, [sys.executable, server, "7777"])
        app = bed.dial("ATS75=385S12=0S89=1S92=1D")
        cap = os.path.join(bed.work, "app.pcap")
        tshark = lab.capture(lab.app_ns, "zvapp0", cap)
        capture_running(bed, cap)
        lab.wait_listening(lab.ac_ns, 7777)
        c = lab.start_in(lab.app_ns, [sys.executable, client, ISP, "7777"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)

        def ask():
            c.stdin.write("x\n")
            c.stdin.flush()
            return c.stdout.readline().strip()

        port = int(c.stdout.readline().split()[1])
        expect_eq(ask(), "echoed", "the connection echoes")
        in_next, out_next = settled(cap, port, 1)
        rst = ["hping3", "-n", "-q", "-c", "1", "-R", "-A", "-s", "7777", "-k", "-p", str(port)]
        resets = "tcp.srcport == 7777 && tcp.dstport == %d && tcp.flags.reset == 1" % port
        far_seq, far_ack = (in_next + (1 << 31)) % (1 << 32), (out_next + (1 << 31)) % (1 << 32)
        lab.run_in(lab.ac_ns, rst + ["-M", str(far_seq), "-L", str(far_ack), app.ip], timeout=30)
        expect_eq(ask(), "echoed", "the connection goes on after the refused reset")
        expect_eq(count_rows(cap, resets), 0, "refused resets that reached the application")
        trace = bed.z.trace()
        for line in (r"RX: firewall: refused %d/TCP \(RST, ACK\) from 203\.0\.113\.1:7777 to local:%d \(invalid RST\)\n"
                     % (port, port),
                     r"RST: incoming: s=%d a=%d tfl=14\n" % (far_seq, far_ack),
                     r"RST: bx: seq=%d, acked=%d, winend=\d+, max_win=\d+, cnt=\d+\n" % (out_next, out_next),
                     r"RST: ax: seq=%d, acked=%d, winend=\d+, max_win=\d+, cnt=\d+\n" % (in_next, in_next)):
            check(re.search(line, trace), "no log line %r in:\n%s" % (line, "\n".join(
                l for l in trace.splitlines() if "RST" in l)))
        in_next, out_next = settled(cap, port, 2)
        lab.run_in(lab.ac_ns, rst + ["-M", str(in_next), "-L", str(out_next), app.ip], timeout=30)
        expect_eq(count_rows(cap, resets, 1), 1, "the fitting reset reached the application")
        check(ask() in ("error ECONNRESET", "error EPIPE"), "the application's connection was reset")
        lab.run_in(lab.ac_ns, ["hping3", "-n", "-q", "-c", "1", "-A", "-s", "7777", "-k", "-p", str(port),
                               "-M", str(in_next), "-L", str(out_next), app.ip], timeout=30)
        r = bed.app_run(["ping", "-n", "-c", "1", "-W", "10", ISP])
        check(" 1 received" in r.stdout, "ping: %s" % r.stdout)
        check(re.search(r"RX: firewall: refused %d/TCP from 203\.0\.113\.1:7777 to local:%d \(connection non-active\)\n"
                        % (port, port), bed.z.trace()), "the tracked connection ended with the reset")
        expect_eq(len(re.findall(r"\(invalid RST\)", bed.z.trace())), 1, "resets refused")
        c.stdin.close()
        c.wait(30)
        Lab.stop_capture(tshark)
        app.close()


def line_size(ip_len, overhead=6, metric=32):
    """The line bytes the tracking counts for one outgoing segment of a PPPoE
    session: its IP packet with the protocol field and the session's header,
    at least 46, plus the metric, in 48-byte cells."""
    return (max(46, overhead + 2 + ip_len) + metric + 47) // 48 * 48


# The upload's two ends. iperf3 ends its upload with the receiver's reset
# (its server closes the data connection with data still arriving), and a
# reset ends a tracked connection without learning; these end with a FIN
# from each side once the receiver has read everything.
SINK = """
import socket, sys
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("0.0.0.0", int(sys.argv[1])))
l.listen(1)
l.settimeout(120)
s = l.accept()[0]
s.settimeout(60)
n = 0
while True:
    d = s.recv(65536)
    if not d:
        break
    n += len(d)
s.close()
print(n, flush=True)
"""
UPLOADER = """
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=60)
block, n = b"u" * 16384, 0
end = time.time() + float(sys.argv[3])
while time.time() < end:
    n += s.send(block)
s.shutdown(socket.SHUT_WR)
while s.recv(4096):
    pass
print(n, flush=True)
"""


def upload(bed, seconds, port):
    """An upload of `seconds` to a receiver of its own in the provider's
    namespace: the bytes the receiver got."""
    lab = bed.lab
    sink, uploader = os.path.join(bed.work, "sink.py"), os.path.join(bed.work, "uploader.py")
    for path, text in ((sink, SINK), (uploader, UPLOADER)):
        with open(path, "w") as f:
            f.write(text)
    server = lab.start_in(lab.ac_ns, [sys.executable, sink, str(port)], stdout=subprocess.PIPE, text=True)
    lab.wait_listening(lab.ac_ns, port)
    r = bed.app_run([sys.executable, uploader, ISP, str(port), str(seconds)], timeout=seconds + 90)
    check(r.returncode == 0, "the %d-s upload: %s %s" % (seconds, r.stdout, r.stderr[-500:]))
    got = server.communicate(timeout=60)[0].strip()
    expect_eq(got, r.stdout.strip(), "the %d-s upload: bytes received" % seconds)
    return int(got)


@case(cases)
def long_upload_teaches_the_lower_transmit_bound():
    # Through a token bucket of 400 kbit/s on the line, with the shaping
    # trace (-dJ): a 7-s upload learns nothing (its connection lasts less
    # than 10 s); a 12-s one logs the lower bound it learnt when its
    # connection closes, within 10 % of the line bytes of the application's
    # segments (tshark on its TUN, retransmissions left out) per
    # millisecond from its first segment after the handshake to the
    # connection's last.
    with Bed(param="COM1 -dJf") as bed:
        lab = bed.lab
        lab.ns(lab.cl_ns, "tc", "qdisc", "add", "dev", lab.cl_if, "root", "tbf", "rate", "400kbit", "burst", "1600",
               "limit", "24000")
        # A send buffer of 32 KB at most: what stays queued when the sender
        # ends drains in well under a second.
        lab.ns(lab.app_ns, "sysctl", "-qw", "net.ipv4.tcp_wmem=4096 16384 32768")
        app = bed.dial("ATS75=385S12=0S89=1S92=1D")
        cap = os.path.join(bed.work, "app.pcap")
        tshark = lab.capture(lab.app_ns, "zvapp0", cap, extra=("-s", "96"))
        capture_running(bed, cap)
        learnt = r"increasing lower tx bound from (\d+) to (\d+)\n"
        sent = upload(bed, 7, 5301)
        check(sent > 100000, "the 7-s upload: %d bytes" % sent)
        expect_eq(re.findall(learnt, bed.z.trace()), [], "bounds learnt from the 7-s upload")
        sent = upload(bed, 12, 5302)
        check(sent > 200000, "the 12-s upload: %d bytes" % sent)
        r = bed.app_run(["ping", "-n", "-c", "1", "-W", "10", ISP])
        check(" 1 received" in r.stdout, "ping: %s" % r.stdout)
        Lab.stop_capture(tshark)
        trace = bed.z.trace()
        got = [(int(a), int(b)) for a, b in re.findall(learnt, trace)]
        short, long = (upload_figures(cap, port, app.ip) for port in (5301, 5302))
        want = long[0] * 1000 / long[1]
        print("  learnt %s; tshark: 7 s: %d line bytes in %.0f ms; 12 s: %d line bytes in %.0f ms "
              "(%d segments, %d retransmitted): %.0f bytes/s" % ((got,) + short[:2] + long + (want,)))
        check(short[1] < 10000 < long[1], "the uploads' connections lasted %.0f and %.0f ms" % (short[1], long[1]))
        expect_eq(len(got), 1, "bounds learnt")
        expect_eq(got[0][0], 0, "the bound learnt starts from nothing")
        check(abs(got[0][1] - want) <= 0.1 * want, "learnt %d against %.0f bytes/s" % (got[0][1], want))
        app.close()


def upload_figures(cap, port, ip):
    """Of the upload's connection to port in the capture: the line bytes of
    the segments from ip that the tracking counts (none before the other
    side's SYN, no retransmission), the milliseconds from the first of them
    to the connection's last segment, their number and the number of
    retransmitted ones."""
    rows = tshark_fields(cap, "tcp.port == %d" % port, "frame.time_epoch", "ip.src", "ip.len", "tcp.flags.syn",
                         "tcp.analysis.retransmission", "tcp.analysis.fast_retransmission",
                         "tcp.analysis.spurious_retransmission")
    ours = [r for r in rows if r[1] == ip and r[3] == "0"]
    check(ours, "segments of the upload to %d" % port)
    counted = [r for r in ours if not any(r[4:])]
    return (sum(line_size(int(r[2])) for r in counted), (float(rows[-1][0]) - float(ours[0][0])) * 1000,
            len(counted), len(ours) - len(counted))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dsl_tracking_e2e: needs root for the network namespaces")
        sys.exit(1)
    sys.exit(run_cases(cases))
