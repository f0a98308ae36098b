"""PPP dial-up end to end with real peers on both sides: Debian's pppd in a
user-mode Linux dials an ISDN number through the real zorvwin.exe (its
ttyS0 on a pty, joined to COM1 over RFC 2217), the simulated exchange's far
end bridges each B-channel block as one frame to Debian's slirp, a PPP
server with an IP stack in a network namespace of the test. Checks the
negotiation, the login lines and what crosses the line, ping and TCP
through the link, the keep-alive against a stopped server.

Run by ctest (ppp_dialup_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTTOOLS = os.path.join(HERE, "..", "testtools")
sys.path.insert(0, TESTTOOLS)
import tcp_transfer  # noqa: E402
import uml_pppd  # noqa: E402
from ppp_hdlc import Deframer, Pcap, split  # noqa: E402
import slirp_peer  # noqa: E402
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, call_session, run_with_capi_dll  # noqa: E402

cases = []
INI = {"Zorv": {"param": "COM1 COM2 -dfNNNVVV"}}
USER, SECRET = "bob", "pw-7Kq2"
LCP, PAP, CHAP, IPCP, CCP = 0xC021, 0xC023, 0xC223, 0x8021, 0x80FD
VJ_COMP, VJ_UNCOMP = 0x2D, 0x2F


def merged_ini(extra):
    ini = {section: dict(keys) for section, keys in INI.items()}
    for section, keys in (extra or {}).items():
        ini.setdefault(section, {}).update(keys)
    return ini


@contextlib.contextmanager
def dialup(auth="pap", secrets=((USER, SECRET),), job="true", after="kill $pid", pppd_extra=(), at=(),
           size=1 << 20, fast=True, password=SECRET, user=USER, llc=False, ini=None):
    """slirp, the exchange with its far end bridged to it, zorvwin, pppd
    dialling in the guest with the relay on COM1: yields a namespace with
    ex, z, slirp, bridge, guest, relay, work. at: AT commands put before
    the dial in pppd's chat script; ini: keys of zorv.ini beside INI's."""
    work = tempfile.mkdtemp(prefix="zv-ppp-dialup-")
    try:
        with slirp_peer.SlirpPeer(work, auth=auth, secrets=secrets, size=size) as slirp, \
                call_session("answer", ini=merged_ini(ini), fast=fast, com=None) as (ex, z, _):
            ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "control"})
            bridge = slirp_peer.SyncBridge(ex.control_port, None, slirp.master, llc=llc,
                                           pcap=os.path.join(work, "line"))
            args = uml_pppd.pppd_dial_args(FAR, user, password, at, pppd_extra)
            guest = uml_pppd.UmlPppd(work, args, job=job, after=after, files=[TT_SOURCE])
            relay = None
            try:
                guest.start()
                cable = []
                relay = uml_pppd.Rfc2217Relay(guest.master, z.com_port(1), dump=cable, hangup=guest.hangup,
                                             alive=guest.running)
                d = type("Dialup", (), dict(ex=ex, z=z, slirp=slirp, bridge=bridge, guest=guest, relay=relay,
                                            work=work, cable=cable))
                try:
                    yield d
                except Exception:
                    report(d, "the logs")
                    with open(os.path.join(work, "CTRACE.TXT"), "w") as f:
                        f.write(d.z.read("CTRACE_OLD.TXT") + d.z.trace())
                    raise
            finally:
                if relay:
                    relay.close()
                guest.stop()
                bridge.close()
                expect_eq(bridge.faults, [], "every block one PPP frame, every FCS from slirp good")
            app_side_checks(cable, work)
    finally:
        # ZV_PPP_KEEP=1 keeps the run's files (logs, captures, the trace).
        if os.environ.get("ZV_PPP_KEEP"):
            print("kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def app_side_checks(cable, work):
    """The relay's side: pppd's stream and the port's, deframed apart from
    the program's code. Every frame the port sent pppd has a good FCS; the
    frames of both directions go into app-in.pcap (from pppd) and
    app-out.pcap, and tshark finds none malformed and no bad IP checksum
    (TCP checksums toward pppd go unjudged: tshark misreads slirp's VJ)."""
    frames = {"in": [], "out": []}
    # "out" on the cable: from pppd; "in": from the port.
    deframers = {"out": Deframer(), "in": Deframer()}
    # Until both LCP Configure-Acks have crossed, the port escapes every
    # control byte toward pppd (its ACCM is all ones).
    # Frame by frame: one read of the port's stream can hold its own Ack and
    # the frames it sent once that Ack had opened LCP.
    acked, raw_before_open = set(), 0
    for dr, data in list(cable):
        if dr not in deframers:
            continue
        got = deframers[dr].feed(data)
        raws = deframers[dr].raw_frames[len(frames[dr]):]
        for f, raw in zip(got, raws):
            if dr == "in" and len(acked) < 2:
                raw_before_open += raw
            proto, info = split(f)
            if proto == LCP and info[:1] == b"\x02":
                acked.add(dr)
        frames[dr] += got
    expect_eq(deframers["in"].bad_fcs, 0, "every frame the port sent pppd has a good FCS")
    check(len(acked) == 2 or not frames["in"], "both LCP Acks seen on the relay")
    expect_eq(raw_before_open, 0, "no control byte unescaped toward pppd before LCP opened")
    for dr, name, tcp in (("out", "app-in", True), ("in", "app-out", False)):
        path = os.path.join(work, name + ".pcap")
        p = Pcap(path)
        for f in frames[dr]:
            p.write(dr == "out", f)
        p.close()
        if not frames[dr]:
            continue
        bad = tshark(path, ["frame.number", "_ws.expert.message"],
                     "_ws.malformed || ip.checksum.status == \"Bad\"" + (" || tcp.checksum.status == \"Bad\"" if tcp else ""))
        bad = [f for f in bad if "instead of 0x0000 (see RFC 1624)" not in f[-1]]
        check(bad == [], "tshark: the relay's %s frames are well formed (%d: %r)" % (name, len(bad), bad[:4]))


def cable_frames(cable, direction):
    """The frames of one direction of the relay ("in": from the port)."""
    d = Deframer()
    return sum((d.feed(data) for dr, data in list(cable) if dr == direction), [])


def pppd_log(d):
    return d.guest.read("pppd.log")


def report(d, what):
    """The logs of a failed step, for the test's output."""
    print("---- %s (the relay: %s; the cable: %r)\n-- pppd.log:\n%s\n-- console:\n%s\n-- job:\n%s\n-- slirp:\n%s\n-- trace:\n%s" % (
        what, d.relay.ended, [(dr, data[:40]) for dr, data in list(d.cable)[-14:]], pppd_log(d)[-3000:],
        d.guest.read("console.log")[-1500:], d.guest.read("job.out")[-1500:],
        d.slirp.stderr()[-800:], trace_lines(d.z.trace())[-6000:]), flush=True)


def trace_lines(t):
    """The trace without its hex dump lines."""
    return "".join(line for line in t.splitlines(True) if not re.match(r"\d+\.\d+ {5}", line))


def tshark(pcap, fields, display_filter):
    """tshark's fields of the capture's frames that pass the filter."""
    out = subprocess.run(["tshark", "-n", "-r", pcap, "-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE",
                          "-o", "tcp.relative_sequence_numbers:FALSE", "-Y", display_filter, "-T", "fields"] +
                         sum((["-e", f] for f in fields), []),
                         capture_output=True, text=True, timeout=120)
    return [line.split("\t") for line in out.stdout.splitlines()]


N_BYTES = 1 << 20
# The guest is a user-mode Linux: on a loaded machine its boot and dial, and
# a megabyte each way, take several times as long as on an idle one (each
# wait ends as soon as its file is there, or the guest has ended). WAIT
# bounds the rest: what follows within seconds on an idle machine (the
# trace's lines, pppd's end, slirp's answers).
LINK_WAIT, JOB_WAIT, WAIT = 300, 480, 120
# The guest has a /tmp of its own: it runs the transfer tool from its run
# directory (/mnt), where UmlPppd puts a copy.
TT_SOURCE = os.path.abspath(os.path.join(TESTTOOLS, "tcp_transfer.py"))
TT = "/mnt/tcp_transfer.py"
# The guest waits for the host's go (the run directory's file "go") first.
WAIT_GO = "while [ ! -f /mnt/go ]; do sleep 0.1; done; "
# ping waits for five answers (-w: until the deadline at most): with -W
# alone it gives the last one two round trips once any has come, and on a
# loaded machine the round trips vary more than that.
TRANSFER_JOB = (WAIT_GO + "ping -c 5 -i 0.2 -w 120 10.0.2.2 >/mnt/ping.out 2>&1; "
                "python3 %s get 10.0.2.2 %d %d /mnt/get.out && python3 %s put 10.0.2.2 %d %d" %
                (TT, tcp_transfer.SOURCE_PORT, N_BYTES, TT, tcp_transfer.SINK_PORT, N_BYTES))


@case(cases)
def pppd_to_slirp_ping_and_a_megabyte_each_way():
    with dialup(job=TRANSFER_JOB, size=N_BYTES) as d:
        up = d.guest.wait_file("ppp0", LINK_WAIT)
        check(up is not None and "inet 10.0.2.15 " in up, "ppp0 has 10.0.2.15 (%r)" % up)
        # The login lines, before the transfers make the trace move on.
        t = d.z.wait_trace("best MSS is", timeout=WAIT) or ""
        check("We just logged in.\n" in t, "the trace: We just logged in.")
        check("Local min MRU is 1500, remote min MRU is 1500.  Using MTU of 1500, best MSS is 1460.\n" in t,
              "the MRU and MSS line (%r)" % re.findall(r"[^\n]*min MRU[^\n]*", t))
        check('PAP[1]: username="%s"' % USER in t, "the PAP user name in the trace")
        d.guest.go()
        rc = d.guest.wait_file("job.rc", JOB_WAIT)
        expect_eq((rc or "").strip(), "0", "ping and both transfers ran")
        ping = d.guest.read("ping.out")
        # Requests 1-5 all answered, once each: when a round trip is longer
        # than the interval a sixth request is on its way as the fifth
        # answer ends ping, which counts it lost.
        answered = sorted(int(n) for n in re.findall(r"icmp_seq=(\d+) ", ping))
        check(answered[:5] == [1, 2, 3, 4, 5] and "DUP!" not in ping and "5 received" in ping,
              "ping 10.0.2.2 without loss (%r)" % ping[-200:])
        want = tcp_transfer.digest(tcp_transfer.pattern(N_BYTES))
        expect_eq(d.guest.read("get.out"), want, "1 MB from the server intact (SHA-256)")
        expect_eq(d.slirp.sink(1, WAIT), want, "1 MB to the server intact (SHA-256)")
        check(d.guest.wait_file("done", WAIT) is not None, "pppd ended")
        log = pppd_log(d)
        check("PAP authentication succeeded" in log, "slirp took the PAP secret")
        check("local  IP address 10.0.2.15" in log, "IPCP: the address from slirp")
        check(re.search(r"rcvd \[LCP ProtRej id=0x[0-9a-f]+ 80 fd", log), "pppd's CCP got a Protocol-Reject")
        check("Connection terminated." in log, "pppd ended the link itself")
        t = d.z.wait_trace("disco: main port", timeout=WAIT) or ""
        line = re.findall(r"disco: main port \([^\n]*", t)
        check(line and "Active Terminate-Request" in line[0], "the call ended with cause 36 (%r)" % line)
        t = d.z.read("CTRACE_OLD.TXT") + d.z.trace()
        for name in ("CTRACE.TXT", "CTRACE_OLD.TXT", "NDISLOG.TXT"):
            check(SECRET not in d.z.read(name), "the password is not in %s" % name)
        # CCP never crosses the line from the application; slirp's CCP is
        # answered with a Protocol-Reject of 6 bytes plus the packet.
        b = d.bridge
        check(CCP not in b.protocols("in"), "no CCP from the application reaches the line")
        check(CCP in b.protocols("out"), "slirp sent CCP")
        rejects = [f for dr, f in b.frames if dr == "in" and f[:5] == b"\xff\x03\xc0\x21\x08"]
        check(rejects and all(f[8:10] == b"\x80\xfd" for f in rejects), "slirp's CCP got a Protocol-Reject")
        theirs = [split(f)[1] for dr, f in b.frames if dr == "out" and split(f)[0] == CCP]
        check(all(int.from_bytes(f[6:8], "big") == len(f) - 4 and f[10:] in theirs for f in rejects),
              "each Protocol-Reject is 6 bytes plus slirp's CCP packet")
        mine = [split(f)[1] for f in cable_frames(d.cable, "in") if split(f)[0] == LCP and split(f)[1][:1] == b"\x08"]
        theirs = [split(f)[1] for f in cable_frames(d.cable, "out") if split(f)[0] == CCP]
        check(mine and all(p[4:6] == b"\x80\xfd" and int.from_bytes(p[2:4], "big") == len(p) and p[6:] in theirs
                           for p in mine),
              "pppd's CCP got Protocol-Rejects of 6 bytes plus its packet on the relay (%d)" % len(mine))
        # VJ both ways.
        check(VJ_COMP in b.protocols("in") and VJ_COMP in b.protocols("out"), "VJ-compressed TCP both ways")
        check("vjcompr" not in t, "no VJ decompression error in the trace")
        # tshark reads the line capture: every checksum it can check is good.
        # tshark rebuilds slirp's VJ headers of the unidirectional special
        # case with a wrong sequence number and carries it on (pppd takes
        # them, the bytes arrive intact): slirp's TCP checksums go unjudged.
        for direction, tcp_bad in (("in", " || tcp.checksum.status == \"Bad\""), ("out", "")):
            pcap = os.path.join(d.work, "line-%s.pcap" % direction)
            bad = tshark(pcap, ["frame.number", "_ws.expert.message"],
                         "ip.checksum.status == \"Bad\" || _ws.malformed" + tcp_bad)
            # 0xFFFF and 0x0000 are the same sum in ones' complement and every
            # receiver takes both (RFC 1624): tshark's note on it is no fault.
            bad = [f for f in bad if "instead of 0x0000 (see RFC 1624)" not in f[-1]]
            check(bad == [], "tshark: no bad checksum or malformed frame %s (%d: %r)" % (direction, len(bad), bad[:4]))
            n_tcp = tshark(pcap, ["frame.number"], "tcp")
            check(len(n_tcp) > 100, "tshark decodes the TCP traffic %s (%d frames)" % (direction, len(n_tcp)))


def transfer_job(n):
    return (WAIT_GO + "python3 %s get 10.0.2.2 %d %d /mnt/get.out && python3 %s put 10.0.2.2 %d %d" %
            (TT, tcp_transfer.SOURCE_PORT, n, TT, tcp_transfer.SINK_PORT, n))


@case(cases)
def llc_encapsulation_at_the_line_rate_64_kb_each_way():
    # S75 bits 0 and 1: the blocks carry FE FE 03 CF (the bridge strips and
    # adds it and fails on a block without it); the B channel paced.
    n = 64 << 10
    with dialup(job=transfer_job(n), size=n, fast=False, at=("ATS75=3",), llc=True) as d:
        check(d.guest.wait_file("ppp0", LINK_WAIT) is not None, "ppp0 is up")
        d.guest.go()
        expect_eq((d.guest.wait_file("job.rc", JOB_WAIT) or "").strip(), "0", "both transfers ran")
        want = tcp_transfer.digest(tcp_transfer.pattern(n))
        expect_eq(d.guest.read("get.out"), want, "64 KB from the server intact at the line rate")
        expect_eq(d.slirp.sink(1, WAIT), want, "64 KB to the server intact at the line rate")
        check(VJ_COMP in d.bridge.protocols("in"), "VJ-compressed TCP in LLC blocks")
        # The trace's one-liner of every TCP frame toward the line (VJ ones
        # decompressed) against tshark's reading of the line capture.
        mine = trace_tcp_lines(d.z.read("CTRACE_OLD.TXT") + d.z.trace(), "TX")
        theirs = tshark_tcp_lines(os.path.join(d.work, "line-in.pcap"))
        check(min(len(mine), len(theirs)) > 50,
              "TCP frames toward the line: %d in the trace, %d in the capture" % (len(mine), len(theirs)))
        a, b = aligned(mine, theirs)
        expect_eq(a, b, "the trace's TCP one-liners equal tshark's addresses, ports, flags, seq, ack and window")


def aligned(mine, theirs, slack=10):
    """The trace's one-liners and the capture's, each cut to where they
    overlap. The trace can begin later (its older part rotated away) and
    either can end a few frames early: the capture holds what the exchange
    has delivered, the trace what the program has written when they are
    read. The overlap found is the longest in which every frame agrees, at
    most slack frames short of the shorter list; without one, both lists
    whole (the difference then shows)."""
    best = None
    for o in range(-len(mine) + 1, len(theirs)):
        i, j = max(0, -o), max(0, o)
        n = min(len(mine) - i, len(theirs) - j)
        if n > 0 and mine[i:i + n] == theirs[j:j + n] and (best is None or n > best[2]):
            best = (i, j, n)
    if best is None or best[2] < min(len(mine), len(theirs)) - slack:
        return mine, theirs
    i, j, n = best
    return mine[i:i + n], theirs[j:j + n]


def trace_tcp_lines(t, direction):
    """(source, source port, destination, destination port, SYN, FIN, RST,
    ACK, seq, ack, window) of the trace's TCP one-liners of direction ("TX":
    from the application), the call's names ("local", "dns1") taken back to
    the addresses its login lines give them; ack 0 where the line names none."""
    names = dict(re.findall(r"  (local|dns1|dns2) = ([0-9.]+)\n", t))
    out = []
    for m in re.finditer(r" %s: IP/(?:VJ-[A-Za-z]+/)?TCP: ([^:\s]+):(\d+) to ([^:\s]+):(\d+); ([^\n]*)" % direction, t):
        rest = m.group(5)
        nums = dict(re.findall(r"(seq|ack|win)=(\d+)", rest))
        flags = tuple(int(f in rest) for f in ("SYN ", "FIN ", "RST ", " ack="))
        out.append((names.get(m.group(1), m.group(1)), int(m.group(2)), names.get(m.group(3), m.group(3)),
                    int(m.group(4))) + flags + (int(nums.get("seq", 0)), int(nums.get("ack", 0)), int(nums.get("win", 0))))
    return out


TCP_FIELDS = ["ip.src", "tcp.srcport", "ip.dst", "tcp.dstport", "tcp.flags.syn", "tcp.flags.fin", "tcp.flags.reset",
              "tcp.flags.ack", "tcp.seq", "tcp.ack", "tcp.window_size_value"]


def tshark_tcp_lines(pcap):
    """The same fields of every TCP frame of the capture, as tshark reads them."""
    return [(r[0], int(r[1]), r[2], int(r[3])) + tuple(int(x, 0) for x in r[4:]) for r in tshark(pcap, TCP_FIELDS, "tcp")]


def lcp_codes(d, direction, code):
    """The line's LCP packets of code in direction ("in": toward slirp)."""
    with d.bridge.lock:
        return [f for dr, f in d.bridge.frames
                if dr == direction and split(f)[0] == LCP and split(f)[1][:1] == bytes([code])]


def modem_text(d):
    """What the port sent the guest's line (result lines and PPP)."""
    return b"".join(data for dr, data in list(d.cable) if dr == "in")


@case(cases)
def keepalive_answers_pppd_locally_and_ends_the_call_when_slirp_stops():
    # Our Echo-Requests every 2 s, 4 unanswered end the call (8 to 10 s
    # after slirp stops); pppd asks every second and gives up only after 60.
    # A loaded machine can keep the guest from asking for many seconds, so
    # what counts is that each of its requests was answered here, and that
    # it asked at least once.
    with dialup(job=WAIT_GO + "ping -c 2 -W 5 10.0.2.2 >/mnt/ping.out 2>&1", after="",
                at=("ATS83=2", "ATS84=4"), pppd_extra=["lcp-echo-interval", "1", "lcp-echo-failure", "60"]) as d:
        check(d.guest.wait_file("ppp0", LINK_WAIT) is not None, "ppp0 is up")
        m = re.search(r"sent \[LCP ConfReq id=0x1 .*<magic (0x[0-9a-f]+)>", pppd_log(d))
        check(m, "pppd's magic number")
        magic = int(m.group(1), 16).to_bytes(4, "big")
        d.guest.go()
        check(d.guest.wait_file("job.rc", WAIT) is not None, "the ping ran")
        # Our requests reach slirp with the application's magic; its answers count.
        check(d.bridge.wait(lambda fs: len(lcp_codes(d, "out", 10)) >= 2, WAIT), "slirp answers our Echo-Requests")
        ours = lcp_codes(d, "in", 9)
        check(ours and all(f[8:12] == magic for f in ours), "our Echo-Requests carry pppd's magic")
        d.slirp.pause()
        stopped_at = len(lcp_codes(d, "in", 9))
        trace_at = len(d.z.trace())
        t = d.z.wait_trace("disco: main port", timeout=WAIT) or ""
        line = re.findall(r"disco: main port \([^\n]*", t)
        check(line and "Echo" in line[0] and "No response to Echo-Req" in line[0],
              "the keep-alive ended the call with cause 23 (%r)" % line)
        check(d.guest.wait_file("done", WAIT) is not None, "pppd ended")
        log = pppd_log(d)
        check("Modem hangup" in log, "pppd: Modem hangup")
        check(b"NO CARRIER" in modem_text(d), "the port said NO CARRIER")
        # pppd's requests (TX) answered here (rx) while slirp stood still.
        stood = trace_lines(d.z.trace()[trace_at:])
        asked = re.findall(r"TX: LCP Echo-Req\[\d+\]", stood)
        answered = re.findall(r"TX: LCP Echo-Req\[\d+\][^\n]*\n[^\n]* rx: LCP Echo-Reply", stood)
        # (The call may end between pppd's last request and its answer.)
        check(answered and len(answered) >= len(asked) - 1,
              "pppd's echoes answered while slirp stood still (%d of %d)" % (len(answered), len(asked)))
        check("No response to" not in log, "pppd never missed an echo answer")
        sent_stopped = len(lcp_codes(d, "in", 9)) - stopped_at
        check(sent_stopped <= 4, "only our own %d Echo-Requests reached the line while slirp stood still" %
              sent_stopped)
        d.slirp.resume()


def hex_text(s):
    return s.encode().hex()


# Logins against slirp's secrets: (name, slirp's auth, its secrets, pppd's
# user and password, AT commands, the user name the trace shows, whether
# slirp takes the login, texts that must not reach the logs; and keys of
# zorv.ini when the row needs any).
LOGINS = [
    ("chap", "chap", [(USER, SECRET)], USER, SECRET, (), None, True, [SECRET]),
    ("wrong PAP secret", "pap", [(USER, SECRET)], USER, "not-it", (), USER, False, ["not-it"]),
    ("realm appended", "pap", [(USER + "@realm", SECRET)], USER, SECRET, ('AT&S7="@realm"',), USER + "@realm", True,
     [SECRET]),
    ("user with an at sign kept", "pap", [(USER + "@other", SECRET)], USER + "@other", SECRET, ('AT&S7="@realm"',),
     USER + "@other", True, [SECRET]),
    ("user and password replaced", "pap", [("carol", "pw-13x")], USER, "pppd-pw", ('AT&S7="carol"', 'AT&S13="pw-13x"'),
     "carol", True, ["pw-13x", "pppd-pw"]),
    ("the installation's default realm", "pap", [(USER + "@dsl.example", SECRET)], USER, SECRET, (),
     USER + "@dsl.example", True, [SECRET], {"Zorv": {"DefaultRealm": "@dsl.example"}}),
]


def login_case(name, auth, secrets, user, password, at, shown, ok, hidden, ini=None):
    """One row of LOGINS as a case of its own (each is a whole dial-up)."""
    def login():
        with dialup(auth=auth, secrets=secrets, user=user, password=password, at=at, ini=ini) as d:
            up = d.guest.wait_file("ppp0", LINK_WAIT)
            check((up is not None) == ok, "%s: the link comes up: %s" % (name, ok))
            if not ok:
                check(d.guest.wait_file("done", WAIT) is not None, "%s: pppd gave up" % name)
                check("authentication failed" in pppd_log(d), "%s: pppd: authentication failed" % name)
            else:
                want = "%s authentication succeeded" % auth.upper()
                check(want in pppd_log(d), "%s: pppd: %s" % (name, want))
            if shown:
                t = d.z.wait_trace('username="%s"' % shown, timeout=WAIT) or ""
                check('PAP[1]: username="%s"' % shown in t, "%s: the trace shows the user %s" % (name, shown))
            logs = "".join(d.z.read(n) for n in ("CTRACE.TXT", "CTRACE_OLD.TXT", "NDISLOG.TXT"))
            for secret in hidden:
                check(secret not in logs and hex_text(secret) not in logs.replace(" ", "").replace("-", ""),
                      "%s: %r reaches no log" % (name, secret))
    login.__name__ = "login_" + re.sub(r"\W+", "_", name).strip("_")
    return login


for row in LOGINS:
    cases.append(login_case(*row))


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("ppp_dialup_e2e", cases))
