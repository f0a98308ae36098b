#!/usr/bin/python3
"""A scripted access concentrator made with scapy, for the discovery answers
no real one sends: on an interface of the namespace it runs in, it answers
each PADI with a PADO and each PADR with a PADS as the scenario says.

    scapy_ac.py --ifname VETH --scenario JSON [--limit SECONDS]

Scenario keys (all optional): "pado_tags" and "pads_tags", lists of
[type, hex value] added to the answer; "host_uniq": "echo" (default),
"wrong" (a changed value) or "drop" (none); "extra_uniq": a Host-Uniq put
into the PADO although the PADI had none; "session": the PADS's session id
(default 0x1234); "no_pads": never answer the PADR. Prints "ready" once it
listens, one line per frame it sends; ends after --limit seconds (default
120) or when killed.
"""

import argparse
import json
import sys
import time

from scapy.all import AsyncSniffer, Ether, sendp  # noqa: E402
from scapy.layers.ppp import PPPoED, PPPoED_Tags, PPPoETag  # noqa: E402

PADI, PADO, PADR, PADS = 0x09, 0x07, 0x19, 0x65


def tags_of(pkt):
    if PPPoED_Tags in pkt:
        return [(t.tag_type, bytes(t.tag_value or b"")) for t in pkt[PPPoED_Tags].tag_list]
    return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ifname", required=True)
    ap.add_argument("--scenario", default="{}")
    ap.add_argument("--limit", type=float, default=120.0)
    args = ap.parse_args()
    sc = json.loads(args.scenario)
    mac = open("/sys/class/net/%s/address" % args.ifname).read().strip()

    def answer(pkt, code, session, extra):
        tags = [(t, v) for t, v in tags_of(pkt) if t in (0x0101, 0x0103)]
        uniq = sc.get("host_uniq", "echo")
        if uniq == "drop":
            tags = [(t, v) for t, v in tags if t != 0x0103]
        elif uniq == "wrong":
            tags = [(t, bytes(b ^ 0x55 for b in v) if t == 0x0103 else v) for t, v in tags]
        if code == PADO:
            tags.insert(0, (0x0102, b"scapy"))
            if sc.get("extra_uniq") and not any(t == 0x0103 for t, _ in tags):
                tags.append((0x0103, bytes.fromhex(sc["extra_uniq"])))
        tags += [(int(t), bytes.fromhex(v)) for t, v in extra]
        frame = Ether(dst=pkt[Ether].src, src=mac, type=0x8863) / PPPoED(code=code, sessionid=session) / \
            PPPoED_Tags(tag_list=[PPPoETag(tag_type=t, tag_value=v) for t, v in tags])
        sendp(frame, iface=args.ifname, verbose=False)
        print("sent %02x session %04x tags %s" % (code, session, ",".join("%04x" % t for t, _ in tags)), flush=True)

    def on_frame(pkt):
        if Ether not in pkt or pkt[Ether].type != 0x8863 or PPPoED not in pkt or pkt[Ether].src == mac:
            return
        code = pkt[PPPoED].code
        if code == PADI:
            answer(pkt, PADO, 0, sc.get("pado_tags", []))
        elif code == PADR and not sc.get("no_pads"):
            answer(pkt, PADS, int(sc.get("session", 0x1234)), sc.get("pads_tags", []))

    sniffer = AsyncSniffer(iface=args.ifname, prn=on_frame, store=False,
                           started_callback=lambda: print("ready", flush=True))
    sniffer.start()
    end = time.time() + args.limit
    try:
        while time.time() < end and sniffer.running:
            time.sleep(0.2)  # the sniffer's thread does the work
    finally:
        if sniffer.running:
            sniffer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
