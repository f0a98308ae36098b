"""Frame tables of the PPP code: frames made with scapy go through the PPP
entry points on a port fixture (ppp_frame_tool: the deframer and the line
receiver, the inspector, the send path, the decoder and the ping), and what
comes out is judged by scapy and by tshark, not by the program's parser.

    ppp_frames_test.py TOOL     (TOOL: ppp_frame_tool.exe, run under Wine)

Prints one line per case and "N passed, N failed".
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from scapy.layers.inet import ICMP, IP, TCP, UDP, IPOption, defragment  # noqa: E402
from scapy.layers.inet6 import IPv6  # noqa: E402
from scapy.layers.ppp import (HDLC, PPP, PPP_CHAP, PPP_IPCP, PPP_IPCP_Option_DNS1,  # noqa: E402
                              PPP_IPCP_Option_IPAddress, PPP_LCP_ACCM_Option, PPP_LCP_Auth_Protocol_Option,
                              PPP_LCP_Configure, PPP_LCP_Magic_Number_Option, PPP_LCP_MRU_Option, PPP_PAP_Request)
from scapy.packet import Raw  # noqa: E402
from ppp_hdlc import Deframer, Pcap, hdlc  # noqa: E402
from zorvwin_harness import Build, case, check, expect_eq, run_cases  # noqa: E402

cases = []
TOOL = None
build = None
APP_IP, LINE_IP, DNS_IP = "10.0.2.15", "10.0.2.2", "10.0.2.3"
APP_MAGIC, LINE_MAGIC = 0xA1A2A3A4, 0xB1B2B3B4
PING_FILLER = b"Practice random kindness and senseless acts of beauty! - "
TIME_STAMP = 0x1122334455667788  # the fixture's clock


def ppp(payload, proto=0x21):
    """FF 03, the protocol in two bytes (scapy's PPP would compress 0x21)."""
    return b"\xff\x03" + proto.to_bytes(2, "big") + bytes(payload)


def lcp(code, ident, options):
    return bytes(HDLC() / PPP() / PPP_LCP_Configure(code=code, id=ident, options=options))


def ipcp(code, ident, options):
    return bytes(HDLC() / PPP() / PPP_IPCP(code=code, id=ident, options=options))


class Script:
    """The tool's script of one case: each step's line number is what the
    results name its output by."""

    def __init__(self, name, *setup):
        self.lines = ["case " + name] + list(setup)

    def add(self, *words):
        self.lines.append(" ".join(str(w) for w in words))
        return len(self.lines)

    def app(self, frame, accm=0xFFFFFFFF):
        return self.add("app", hdlc(frame, accm).hex())

    def app_raw(self, data):
        return self.add("app", data.hex())

    def line(self, frame):
        return self.add("line", frame.hex())

    def login(self, ether=False, app_accm=0):
        """LCP and IPCP both ways (on ether the MRUs the adapter line
        needs): the login of the call. Returns the app's ACCM after it."""
        mru = 1492 if ether else 1500
        app_opts = [PPP_LCP_MRU_Option(max_recv_unit=1500), PPP_LCP_Magic_Number_Option(magic_number=APP_MAGIC)]
        if not ether:
            app_opts.insert(1, PPP_LCP_ACCM_Option(accm=app_accm))
        line_opts = [PPP_LCP_MRU_Option(max_recv_unit=mru), PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)]
        app_seen = [PPP_LCP_MRU_Option(max_recv_unit=mru)] + app_opts[1:]
        self.app(lcp(1, 1, app_opts))
        self.line(lcp(1, 1, line_opts))
        self.line(lcp(2, 1, app_seen))
        self.app(lcp(2, 1, line_opts))
        addrs = [PPP_IPCP_Option_IPAddress(data=APP_IP), PPP_IPCP_Option_DNS1(data=DNS_IP)]
        self.app(ipcp(1, 1, addrs), 0)
        self.line(ipcp(2, 1, addrs))
        self.line(ipcp(1, 1, [PPP_IPCP_Option_IPAddress(data=LINE_IP)]))
        self.app(ipcp(2, 1, [PPP_IPCP_Option_IPAddress(data=LINE_IP)]), 0)
        return 0


class Result:
    def __init__(self):
        self.steps = {}
        self.log = []
        self.count = {}
        self.cause = 0
        self.disco = None

    def app(self, step):
        """The frames the application got at that step (FCS checked by the
        test's own deframer) and the deframer."""
        d = Deframer()
        frames = d.feed(self.steps.get(step, {}).get("app", b""))
        check(d.bad_fcs == 0, "frames toward the application have good FCS")
        return frames

    def app_bytes(self, step):
        return self.steps.get(step, {}).get("app", b"")

    def line(self, step):
        return self.steps.get(step, {}).get("line", [])

    def all_line(self):
        return [f for s in sorted(self.steps) for f in self.steps[s].get("line", [])]

    def logged(self, text):
        return any(text in line for line in self.log)


def run(*scripts):
    """Runs the scripts in one go: {case name: Result}."""
    with tempfile.TemporaryDirectory(prefix="ppp-frames-") as d:
        script, results = os.path.join(d, "script.txt"), os.path.join(d, "results.txt")
        with open(script, "w") as f:
            for s in scripts:
                f.write("\n".join(s.lines) + "\n")
        # Line numbers restart per case: the tool counts the whole file.
        offsets, at = {}, 0
        for s in scripts:
            offsets[s.lines[0][5:]] = at
            at += len(s.lines)
        rc, out = build.run(TOOL, ["Z:" + script.replace("/", "\\"), "Z:" + results.replace("/", "\\")], timeout=120)
        check(rc == 0, "the tool ran (%d: %s)" % (rc, out[-400:]))
        got, cur, name, step = {}, None, None, None
        with open(results, encoding="latin-1") as f:
            for line in f.read().splitlines():
                kind, _, rest = line.partition(" ")
                if kind == "case":
                    name, cur = rest, Result()
                    got[name] = cur
                elif kind == "at":
                    step = int(rest) - offsets[name]
                    cur.steps[step] = {}
                elif kind == "app":
                    cur.steps[step]["app"] = bytes.fromhex(rest)
                elif kind == "line":
                    cur.steps[step].setdefault("line", []).append(bytes.fromhex(rest))
                elif kind == "log":
                    cur.log.append(rest)
                elif kind == "cause":
                    cur.cause = int(rest)
                elif kind == "disco":
                    cur.disco = rest
                elif kind == "count":
                    name, value = rest.split()
                    cur.count[name] = int(value)
        return got


def tshark(frames, fields, display_filter="", prefs=()):
    """tshark's fields of frames (outgoing: toward the line), read from a
    capture of link type 204 with every checksum checked."""
    with tempfile.TemporaryDirectory(prefix="ppp-frames-") as d:
        path = os.path.join(d, "frames.pcap")
        p = Pcap(path)
        for outgoing, frame in frames:
            p.write(outgoing, frame)
        p.close()
        cmd = ["tshark", "-n", "-r", path, "-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE",
               "-o", "udp.check_checksum:TRUE", "-o", "tcp.relative_sequence_numbers:FALSE"]
        for pref in prefs:
            cmd += ["-o", pref]
        if display_filter:
            cmd += ["-Y", display_filter]
        cmd += ["-T", "fields", "-E", "occurrence=f"] + sum((["-e", f] for f in fields), [])
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        check(out.returncode == 0, "tshark ran: %s" % out.stderr[-300:])
        return [line.split("\t") for line in out.stdout.splitlines()]


def well_formed(frames, what):
    """tshark finds nothing malformed and no bad checksum in the frames."""
    bad = tshark(frames, ["frame.number", "_ws.expert.message"],
                 '_ws.malformed || ip.checksum.status == "Bad" || tcp.checksum.status == "Bad" || '
                 'udp.checksum.status == "Bad" || icmp.checksum.status == "Bad"')
    check(bad == [], "%s: tshark finds every frame well formed (%r)" % (what, bad[:4]))


def udp_frame(size, df=False, payload_byte=0x41, src=APP_IP, dst=LINE_IP):
    """FF 03 00 21 and a UDP datagram of total length size - 4."""
    body = bytes([payload_byte]) * (size - 4 - 28)
    return ppp(IP(src=src, dst=dst, id=0x4242, flags="DF" if df else 0) / UDP(sport=5001, dport=5002) / Raw(body))


# --- the deframer and the framer ------------------------------------------------


@case(cases)
def deframer_and_framer():
    plain = ("reg 89 0", "defaults")
    long_ok, long_bad = udp_frame(2054), udp_frame(2055)
    flag_bytes = ppp(IP(src=APP_IP, dst=LINE_IP) / UDP(sport=1, dport=2) / Raw(bytes([0x7E, 0x7D, 0x11, 0x13, 0x7E])))
    every_byte = ppp(IP(src=LINE_IP, dst=APP_IP) / UDP(sport=3, dport=4) / Raw(bytes(range(256))))

    s1 = Script("frame_sizes", *plain)
    at_ok, at_bad = s1.app(long_ok), s1.app(long_bad)
    s2 = Script("escapes_and_xon", *plain)
    # The line asks for XON/XOFF escaped (ACCM 0x000A0000); the application agrees.
    line_req = lcp(1, 1, [PPP_LCP_ACCM_Option(accm=0x000A0000), PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)])
    s2.line(line_req)
    s2.app(lcp(2, 1, [PPP_LCP_ACCM_Option(accm=0x000A0000), PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)]))
    s2.line(lcp(2, 1, [PPP_LCP_Magic_Number_Option(magic_number=APP_MAGIC)]))
    s2.app(lcp(1, 1, [PPP_LCP_Magic_Number_Option(magic_number=APP_MAGIC)]))
    framed = hdlc(flag_bytes, 0x000A0000)
    # An unescaped XON inside the frame is line noise: removed.
    noisy = framed[:5] + b"\x11" + framed[5:]
    at_noisy = s2.app_raw(noisy)
    s3 = Script("all_ones_accm", *plain)
    at_every = s3.line(every_byte)
    r = run(s1, s2, s3)

    a = r["frame_sizes"]
    expect_eq(a.line(at_ok), [long_ok], "2054 bytes and the FCS: the frame goes to the line")
    expect_eq(a.line(at_bad), [], "2055 bytes and the FCS (2057): nothing goes to the line")
    expect_eq((a.count["app_overflows"], a.count["bad_frames"]), (1, 1), "one overflow, one bad frame")
    b = r["escapes_and_xon"]
    expect_eq(b.line(at_noisy), [flag_bytes], "escaped flag and escape bytes come back; the loose XON is gone")
    c = r["all_ones_accm"]
    expect_eq(c.app_bytes(at_every), hdlc(every_byte, 0xFFFFFFFF),
              "before LCP: every control byte, 0x7D and 0x7E escaped, exactly as RFC 1662 frames it")
    well_formed([(True, long_ok), (True, flag_bytes), (False, every_byte)], "deframed frames")


@case(cases)
def llc_and_multilink_headers():
    ip = IP(src=LINE_IP, dst=APP_IP, id=7) / UDP(sport=53, dport=1025) / Raw(b"answer" * 4)
    llc_in = b"\xfe\xfe\x03\xcf" + ppp(ip)[2:]
    scripts, steps = [], {}
    for ether in (0, 1):
        s = Script("llc_ether_%d" % ether, "ether %d" % ether, "reg 89 0", "mode 2", "defaults", "mode 2")
        steps[ether] = (s.line(llc_in), s.app(ppp(IP(src=APP_IP, dst=LINE_IP) / UDP(sport=1025, dport=53))))
        scripts.append(s)
    # Multilink, long sequence numbers, one fragment with B and E set.
    mp = ppp(b"\xc0\x00\x00\x01" + ppp(ip)[2:], 0x3D)
    s = Script("multilink", "reg 89 0", "defaults")
    at_mp = s.line(mp)
    scripts.append(s)
    r = run(*scripts)
    for ether in (0, 1):
        got = r["llc_ether_%d" % ether]
        frames = got.app(steps[ether][0])
        want = ppp(ip)[0 if ether else 2:]
        expect_eq(frames, [want], "ether %d: the LLC header gone%s" % (ether, ", FF 03 added" if ether else ""))
        expect_eq(bytes(PPP(frames[0][-len(bytes(ip)) - 2:])[IP]), bytes(ip), "scapy reads the same IP packet")
        out = got.line(steps[ether][1])
        expect_eq([f[:4] for f in out], [b"\xfe\xfe\x03\xcf"], "ether %d: toward the line in LLC" % ether)
    m = r["multilink"]
    expect_eq(m.app(at_mp), [mp], "the multilink frame reaches the application whole")
    rows = tshark([(False, mp)], ["mp.first", "mp.last", "mp.seq", "ip.src", "udp.srcport"], "mp")
    expect_eq(rows, [["1", "1", "1", LINE_IP, "53"]], "tshark: B and E set, sequence 1, the inner datagram")
    check(m.logged("MP: "), "the decoder names the multilink header (%r)" % m.log[:4])


# --- the send path on an adapter line -----------------------------------------------


def tcp_syn(options, sport=1025):
    return ppp(IP(src=APP_IP, dst=LINE_IP, flags="DF") / TCP(sport=sport, dport=80, flags="S", seq=1000, window=8192,
                                                            options=options))


# An adapter line (PPPoE), private addresses let through by the packet filter.
ETHER = ("ether 1", "reg 99 1500", "reg 90 1", "hts 1", "defaults")


@case(cases)
def mss_and_time_stamps_on_an_adapter_line():
    s = Script("mss", *ETHER)
    s.login(ether=True)
    syns = [("mss 1460", tcp_syn([("MSS", 1460)], 1025)),
            ("ts, wscale 7", tcp_syn([("MSS", 1400), ("WScale", 7), ("Timestamp", (1234, 0))], 1026)),
            ("ts, wscale 2", tcp_syn([("MSS", 1400), ("WScale", 2), ("Timestamp", (1234, 0))], 1027))]
    steps = [(what, f, s.app(f, 0)) for what, f in syns]
    r = run(s)["mss"]
    expect_eq((r.count["mtu"], r.count["mss"]), (1492, 1452), "the login's MTU and MSS on the adapter line")
    check(r.logged("Local min MRU is 1492, remote min MRU is 1492.  Using MTU of 1492, best MSS is 1452."),
          "the MRU line (%r)" % [x for x in r.log if "min MRU" in x])
    out = []
    for what, f, at in steps:
        got = r.line(at)
        expect_eq(len(got), 1, "%s: one frame toward the line" % what)
        out.append(got[0])
    # (checksum status 1: good)
    rows = tshark([(True, f) for f in out], ["tcp.srcport", "tcp.options.mss_val", "tcp.options.timestamp.tsval",
                                              "tcp.options.wscale.shift", "tcp.checksum.status"])
    expect_eq(rows, [["1025", "1452", "", "", "1"], ["1026", "1400", "1234", "7", "1"], ["1027", "1400", "", "2", "1"]],
              "tshark: MSS 1460 to 1452; time stamps kept at window scale 7, gone at 2; every TCP checksum good")
    expect_eq(bytes(PPP(out[2][2:])[TCP])[20 + 4 + 3:20 + 4 + 3 + 10], b"\x01" * 10,
              "scapy: the time stamps became NOPs")
    check(r.logged("TCP MSS 1460 -> 1452"), "the trace names the MSS change")


@case(cases)
def fragments_the_df_answer_and_the_size_rule():
    big, big_df = udp_frame(1604), udp_frame(1604, df=True)
    s = Script("fragments", *ETHER)
    s.login(ether=True)
    at_big, at_df = s.app(big, 0), s.app(big_df, 0)
    sizes = [("1496 with FF 03", ppp(IPv6() / Raw(b"x" * (1496 - 4 - 40)), 0x57), True),
             ("1496 without FF 03", ppp(IPv6() / Raw(b"x" * (1496 - 2 - 40)), 0x57)[2:], False),
             ("1497 with FF 03", ppp(IPv6() / Raw(b"x" * (1497 - 4 - 40)), 0x57), False)]
    rule = Script("size_rule", "ether 1", "reg 89 0", "defaults", "set mtu 1492", "set mss 1452")
    at_rule = [(what, f, sent, rule.app(f, 0)) for what, f, sent in sizes]
    r = run(s, rule)
    f = r["fragments"]
    frags = f.line(at_big)
    expect_eq([len(x) - 4 - 20 for x in frags], [1472, 108], "1600 bytes of data into 1472 and 108")
    whole = defragment([IP(x[4:]) for x in frags])
    expect_eq(len(whole), 1, "scapy puts the fragments together")
    expect_eq(bytes(whole[0])[20:], big[4 + 20:], "to the original datagram")
    rows = tshark([(True, x) for x in frags], ["ip.len", "ip.flags.mf", "ip.frag_offset", "udp.checksum.status"])
    expect_eq([r_[:3] for r_ in rows], [["1492", "1", "0"], ["128", "0", "184"]], "tshark: the two fragments (offsets in units of 8)")
    expect_eq(rows[1][3], "1", "tshark reassembles them: the UDP checksum over the whole datagram is good")
    expect_eq(f.line(at_df), [], "DF: nothing toward the line")
    answer = f.app(at_df)
    expect_eq(len(answer), 1, "DF: one answer to the application")
    icmp = IP(answer[0][4:])
    expect_eq((icmp[ICMP].type, icmp[ICMP].code, icmp[ICMP].nexthopmtu), (3, 4, 1492), "ICMP 3/4, next-hop MTU 1492")
    expect_eq(icmp.dst, APP_IP, "addressed to the application")
    expect_eq(bytes(icmp[ICMP].payload)[:20], big_df[4:24], "quoting the datagram's header")
    well_formed([(False, answer[0])] + [(True, x) for x in frags], "fragments and the ICMP answer")
    g = r["size_rule"]
    for what, frame, sent, at in at_rule:
        expect_eq(g.line(at), [frame] if sent else [], "%s: %s" % (what, "sent" if sent else "thrown away"))


@case(cases)
def small_mtus_and_long_headers_fragment_until_all_fit():
    # S99 down to 28 on the adapter line; a header of 60 bytes (40 of
    # options, let through by S90 bit 0x02).
    opts = IPOption(b"\x01" * 39 + b"\x00")
    dgram = ppp(IP(src=APP_IP, dst=LINE_IP, id=0x777, options=opts) / UDP(sport=7, dport=9) / Raw(bytes(range(256)) * 2))
    rows = [(100, True), (76, True), (67, False), (28, False)]
    scripts = []
    for s99, fits in rows:
        s = Script("s99_%d" % s99, "ether 1", "reg 99 %d" % s99, "reg 90 3", "defaults")
        s.login(ether=True)
        scripts.append((s99, fits, s, s.app(dgram, 0)))
    r = run(*[s for _, _, s, _ in scripts])
    for s99, fits, s, at in scripts:
        got = r[s.lines[0][5:]]
        expect_eq((got.count["mtu"], got.count["mss"]), (s99, max(s99 - 40, 8)), "S99 %d: MTU and MSS" % s99)
        frags = got.line(at)
        if fits:
            check(frags and all(len(f) - 4 <= s99 for f in frags), "S99 %d: every fragment fits (%r)" %
                  (s99, [len(f) - 4 for f in frags]))
            whole = defragment([IP(f[4:]) for f in frags])
            expect_eq([bytes(w[UDP]) for w in whole], [bytes(IP(dgram[4:])[UDP])],
                      "S99 %d: scapy puts %d fragments together to the datagram" % (s99, len(frags)))
            well_formed([(True, f) for f in frags], "S99 %d fragments" % s99)
        else:
            expect_eq(frags, [], "S99 %d: below 8 data bytes per fragment nothing goes to the line" % s99)
            icmp = IP(got.app(at)[0][4:])
            expect_eq((icmp[ICMP].type, icmp[ICMP].code, icmp[ICMP].nexthopmtu), (3, 4, s99),
                      "S99 %d: answered as for DF" % s99)


@case(cases)
def mru_round_trip_and_session_limit_on_an_adapter_line():
    s = Script("mru", *ETHER)
    app_req = lcp(1, 1, [PPP_LCP_MRU_Option(max_recv_unit=1500), PPP_LCP_Magic_Number_Option(magic_number=APP_MAGIC)])
    at_req = s.app(app_req)
    seen = [PPP_LCP_MRU_Option(max_recv_unit=1492), PPP_LCP_Magic_Number_Option(magic_number=APP_MAGIC)]
    at_ack = s.line(lcp(2, 1, seen))
    limit = Script("session_limit", *ETHER)
    chap_req = lcp(1, 1, [PPP_LCP_MRU_Option(max_recv_unit=1492),
                          PPP_LCP_Auth_Protocol_Option(auth_protocol=0xC223, data=b"\x05"),
                          PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)])
    limit.line(chap_req)
    limit.app(lcp(2, 1, [PPP_LCP_MRU_Option(max_recv_unit=1492),
                         PPP_LCP_Auth_Protocol_Option(auth_protocol=0xC223, data=b"\x05"),
                         PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)]))
    limit.line(bytes(HDLC() / PPP() / PPP_CHAP(code=1, id=1, value=b"\x11" * 16, optional_name=b"ac")))
    at_fail = limit.line(bytes(HDLC() / PPP() / PPP_CHAP(code=4, id=1, data=b"Session limit exceeded")))
    r = run(s, limit)
    m = r["mru"]

    def mru_of(frame):
        return PPP(frame[2:])[PPP_LCP_Configure].options[0].max_recv_unit

    expect_eq([mru_of(f) for f in m.line(at_req)], [1492], "the application's MRU 1500 goes to the line as 1492")
    expect_eq([mru_of(f) for f in m.app(at_ack)], [1500], "the line's Ack comes back to the application with 1500")
    q = r["session_limit"]
    expect_eq(q.app(at_fail), [], "the CHAP Failure does not reach the application")
    expect_eq(q.cause, 31, "Session limit exceeded: cause 31")


# --- the decoder and the ping --------------------------------------------------------


@case(cases)
def decoder_lines_against_tshark():
    s = Script("decoder", "reg 89 0", "defaults")
    lcp_req = lcp(1, 1, [PPP_LCP_MRU_Option(max_recv_unit=1492), PPP_LCP_Magic_Number_Option(magic_number=0x01020304)])
    pap = bytes(HDLC() / PPP() / PPP_PAP_Request(id=1, username=b"bob", password=b"s3cr3t"))
    pap_same = bytes(HDLC() / PPP() / PPP_PAP_Request(id=2, username=b"bob", password=b"xxxxxx"))
    icmps = [ppp(IP(src=LINE_IP, dst=APP_IP) / ICMP(type=t, code=c) / Raw(bytes(IP(src=APP_IP, dst=LINE_IP))[:28]))
             for t, c in ((3, 4), (3, 20), (42, 0))]
    syn = ppp(IP(src=LINE_IP, dst=APP_IP) / TCP(sport=80, dport=1025, flags="SA", seq=777, ack=1001, window=4096))
    for f in [lcp_req, pap, pap_same]:
        s.app(f)
    for f in icmps + [syn, bytes(HDLC()) + b"\x82\x81\x01\x02"]:
        s.line(f)
    quiet = Script("decoder_level_1", "reg 89 0", "level 3 1", "defaults")
    quiet.line(bytes(HDLC()) + b"\x00\x31\x01")
    loud = Script("decoder_level_2", "reg 89 0", "level 3 2", "defaults")
    loud.line(bytes(HDLC()) + b"\x00\x31\x01")
    r = run(s, quiet, loud)
    d = r["decoder"]
    log = "\n".join(d.log)
    mru, magic = tshark([(True, lcp_req)], ["lcp.opt.mru", "lcp.opt.magic_number"])[0]
    want = "TX: LCP Config-Req[1] MRU=%s Magic-Number=0x%08x" % (mru, int(magic, 16))
    check(want in log, "the LCP line carries tshark's MRU and magic: %r" % want)
    user = tshark([(True, pap)], ["pap.peer_id"])[0][0]
    check('PAP[1]: username="%s"' % user in log, "the PAP line names tshark's peer-id %r" % user)
    check("s3cr3t" not in log and "xxxxxx" not in log and "s3cr3t".encode().hex() not in log.replace(" ", ""),
          "no password in the log, not even in the dump")
    for f, text in zip(icmps, ("fragmentation needed, but DF set", "destination unreachable, code=20",
                               "type=42, code=0")):
        t, c = tshark([(False, f)], ["icmp.type", "icmp.code"])[0]
        check("RX: IP/ICMP: %s to %s, type %s/%s (%s)" % (LINE_IP, APP_IP, t, c, text) in log,
              "ICMP %s/%s as tshark reads it: %s" % (t, c, text))
    sport, dport, seq, ack, win = tshark([(False, syn)], ["tcp.srcport", "tcp.dstport", "tcp.seq", "tcp.ack",
                                                           "tcp.window_size_value"])[0]
    want = "RX: IP/TCP: %s:%s to %s:%s; SYN seq=%s ack=%s win=%s (0)" % (LINE_IP, sport, APP_IP, dport, seq, ack, win)
    check(want in log, "the TCP line carries tshark's ports, seq, ack and window: %r" % want)
    check("RX: Prot-0x8281" in log, "an unknown protocol by its number")
    check(not any("Prot-0x0031" in x for x in r["decoder_level_1"].log), "protocol 0031 quiet at level 1")
    check(any("RX: Prot-0x0031" in x for x in r["decoder_level_2"].log), "protocol 0031 shown at level 2")


@case(cases)
def ping_payloads():
    s = Script("ping")
    s.login()
    sizes = [(4, s.add("ping 4 64 0x0A000202 1")), (12, s.add("ping 12 32 0x0A000202 2")),
             (100, s.add("ping 100 64 0x0A000202 3"))]
    r = run(s)["ping"]
    frames = []
    for size, at in sizes:
        out = r.line(at)
        expect_eq(len(out), 1, "ping %d: one frame toward the line" % size)
        p = IP(out[0][4:])
        frames.append((True, out[0]))
        expect_eq((p.src, p.dst, p.flags.DF, p.proto, p.len), (APP_IP, LINE_IP, True, 1, size + 28),
                  "ping %d: the IP header" % size)
        expect_eq((p[ICMP].type, p[ICMP].id, p[ICMP].seq), (8, 0x5A56, sizes.index((size, at)) + 1),
                  "ping %d: echo request, identifier 0x5A56" % size)
        data = bytes(p[ICMP].payload)
        if size == 4:
            want = PING_FILLER[:4]
        elif size == 12:
            want = b"ZorvPING" + PING_FILLER[:4]
        else:
            want = b"ZorvPING" + TIME_STAMP.to_bytes(8, "little") + (PING_FILLER * 2)[:84]
        expect_eq(data, want, "ping %d: the payload" % size)
    rows = tshark(frames, ["icmp.checksum.status", "ip.checksum.status", "ip.ttl"])
    expect_eq(rows, [["1", "1", "64"], ["1", "1", "32"], ["1", "1", "64"]], "tshark: checksums good, the TTLs")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    build = Build()
    sys.exit(run_cases(cases))
