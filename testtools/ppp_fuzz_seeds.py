#!/usr/bin/python3
"""Seeds for the native fuzz targets of the PPP data path, made of frames
built with scapy and of frames from line captures (the pcap files of link
type 204 that the PPP dial-up test keeps with ZV_PPP_KEEP=1).

    ppp_fuzz_seeds.py CORPUS_DIR [--pcap FILE ... [--name NAME]]   (merged by time)

Writes CORPUS_DIR/ppp_stream/scapy-*, capture-* (the application's stream and
the line's frames as the stream target's chunks) and
CORPUS_DIR/ppp_decode/scapy-* (one frame each). Authentication frames of a
capture are left out: they carry the test's password.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scapy.layers.inet import ICMP, IP, TCP, UDP  # noqa: E402
from scapy.layers.inet6 import IPv6  # noqa: E402
from scapy.layers.ppp import (HDLC, PPP, PPP_CHAP, PPP_IPCP, PPP_IPCP_Option, PPP_IPCP_Option_DNS1,  # noqa: E402
                              PPP_IPCP_Option_IPAddress, PPP_IPCP_Option_NBNS1, PPP_LCP_ACCM_Option,
                              PPP_LCP_Auth_Protocol_Option, PPP_LCP_Callback_Option, PPP_LCP_Configure,
                              PPP_LCP_Magic_Number_Option, PPP_LCP_MRU_Option, PPP_LCP_Option, PPP_PAP_Request)
from scapy.packet import Raw  # noqa: E402
from ppp_hdlc import hdlc, split  # noqa: E402

APP, LINE = "10.0.2.15", "10.0.2.2"


def ppp(payload, proto=0x21):
    return b"\xff\x03" + proto.to_bytes(2, "big") + bytes(payload)


def control(layer):
    return bytes(HDLC() / PPP() / layer)


def login_frames():
    """(from the line, frame) of a login in the Windows client's way."""
    app_lcp = [PPP_LCP_ACCM_Option(accm=0), PPP_LCP_Magic_Number_Option(magic_number=0xA1A2A3A4),
               PPP_LCP_Option(type=7), PPP_LCP_Option(type=8), PPP_LCP_Callback_Option(operation=6)]
    line_lcp = [PPP_LCP_MRU_Option(max_recv_unit=1500),
                PPP_LCP_Auth_Protocol_Option(auth_protocol=0xC023), PPP_LCP_Magic_Number_Option(magic_number=0xB1B2B3B4)]
    app_ipcp = [PPP_IPCP_Option(type=2, data=b"\x00\x2d\x0f\x01"), PPP_IPCP_Option_IPAddress(data=APP),
                PPP_IPCP_Option_DNS1(data="10.0.2.3"), PPP_IPCP_Option_NBNS1(data="0.0.0.0")]
    return [
        (False, control(PPP_LCP_Configure(code=1, id=1, options=app_lcp))),
        (True, control(PPP_LCP_Configure(code=1, id=1, options=line_lcp))),
        (True, control(PPP_LCP_Configure(code=2, id=1, options=app_lcp))),
        (False, control(PPP_LCP_Configure(code=2, id=1, options=line_lcp))),
        (False, ppp(b"\x0c\x02\x00\x12\xa1\xa2\xa3\xa4MSRASV4.00", 0xC021)),
        (False, ppp(b"\x01\x01\x00\x0a\x12\x06\x00\x00\x00\x01", 0x80FD)),
        (False, control(PPP_PAP_Request(id=1, username=b"bob", password=b"pw"))),
        (True, ppp(b"\x02\x01\x00\x05\x00", 0xC023)),
        (False, control(PPP_IPCP(code=1, id=1, options=app_ipcp))),
        (True, control(PPP_IPCP(code=3, id=1, options=[PPP_IPCP_Option(type=2, data=b"\x00\x2d\x0f\x01")]))),
        (True, control(PPP_IPCP(code=2, id=1, options=app_ipcp))),
        (True, control(PPP_IPCP(code=1, id=1, options=[PPP_IPCP_Option_IPAddress(data=LINE)]))),
        (False, control(PPP_IPCP(code=2, id=1, options=[PPP_IPCP_Option_IPAddress(data=LINE)]))),
    ]


def data_frames():
    syn = TCP(sport=1025, dport=80, flags="S", seq=1, options=[("MSS", 1460), ("WScale", 2), ("Timestamp", (5, 0))])
    return [
        (False, ppp(IP(src=APP, dst=LINE) / syn)),
        (True, ppp(IP(src=LINE, dst=APP) / TCP(sport=80, dport=1025, flags="SA", seq=9, ack=2))),
        (False, ppp(IP(src=APP, dst=LINE) / UDP(sport=5001, dport=5002) / Raw(b"A" * 1600))),
        (False, ppp(IP(src=APP, dst=LINE, flags="DF") / UDP(sport=5001, dport=5002) / Raw(b"B" * 1600))),
        (True, ppp(IP(src=LINE, dst=APP) / ICMP(type=3, code=4, nexthopmtu=1492) / Raw(b"\x45" + bytes(27)))),
        (True, ppp(IP(src=LINE, dst=APP) / ICMP(type=0, id=0x5A56, seq=1) / Raw(b"ZorvPING" + bytes(8)))),
        (True, ppp(b"\xc0\x00\x00\x01" + ppp(IP(src=LINE, dst=APP) / UDP(sport=53, dport=1025))[2:], 0x3D)),
        (False, ppp(IPv6() / Raw(b"x" * 64), 0x57)),
        (True, control(PPP_CHAP(code=4, id=1, data=b"Session limit exceeded"))),
        (True, ppp(b"\x09\x07\x00\x08\xb1\xb2\xb3\xb4", 0xC021)),
    ]


def stream(frames, header=b"\x00\x21\xf0\x0f"):
    """The stream target's input: the setting bytes, then chunks of at most
    64 bytes (bit 7: from the line, bit 6: its frame goes on)."""
    out = bytearray(header)
    for from_line, frame in frames:
        data = frame if from_line else hdlc(frame)
        for at in range(0, len(data), 64):
            piece = data[at:at + 64]
            h = len(piece) - 1
            if from_line:
                h |= 0x80 | (0x40 if at + 64 < len(data) else 0)
            out += bytes([h]) + piece
    return bytes(out)


def pcap_frames(paths, limit=40):
    """(from the line, frame) of captures merged by time (the dial-up
    test's line-in and line-out), authentication left out."""
    records = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        at = 24
        while at + 16 <= len(data):
            sec, usec, n = struct.unpack("<III", data[at:at + 12])
            rec = data[at + 16:at + 16 + n]
            at += 16 + n
            records.append((sec, usec, len(records), rec))
    out = []
    for _, _, _, rec in sorted(records):
        frame = rec[1:]
        if split(frame)[0] in (0xC023, 0xC223):
            continue
        # Direction 1: toward the far end, i.e. from the application.
        out.append((rec[0] == 0, frame))
    return out[:limit]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("--pcap", action="append", default=[])
    ap.add_argument("--name", default="dialup", help="the capture seed's name: capture-NAME")
    a = ap.parse_args()
    streams, decode = os.path.join(a.corpus, "ppp_stream"), os.path.join(a.corpus, "ppp_decode")
    os.makedirs(streams, exist_ok=True)
    os.makedirs(decode, exist_ok=True)
    frames = login_frames() + data_frames()
    write(os.path.join(streams, "scapy-login"), stream(frames))
    # The same on an adapter line with S99 1500 - 28 cut to what a byte holds.
    write(os.path.join(streams, "scapy-ether"), stream(frames, b"\x00\x21\xff\x0f"))
    write(os.path.join(streams, "scapy-llc"), stream(frames, b"\x00\x21\xf0\x1f"))
    for i, (_, frame) in enumerate(frames):
        write(os.path.join(decode, "scapy-%02d" % i), frame)
    if a.pcap:
        write(os.path.join(streams, "capture-" + a.name), stream(pcap_frames(a.pcap)))


if __name__ == "__main__":
    main()
