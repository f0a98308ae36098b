"""PPP's async HDLC framing (RFC 1662) and PPP captures, written apart from
the program's own code: FCS-16 bit by bit, framing with an ACCM, a
deframer that checks every FCS, one-frame checks of a synchronous block, and
pcap files of link type 204 (PPP with direction) for tshark."""

import struct
import time


def fcs16(data):
    """FCS-16 of RFC 1662, bit by bit (not the program's table)."""
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def hdlc(frame, accm=0xFFFFFFFF):
    """frame (address to information) as one async frame: FCS, escapes for
    flag, escape and the control bytes the ACCM names, flags around."""
    f = ~fcs16(frame) & 0xFFFF
    out = bytearray(b"\x7e")
    for b in frame + bytes([f & 0xFF, f >> 8]):
        if b in (0x7D, 0x7E) or (b < 0x20 and accm >> b & 1):
            out += bytes([0x7D, b ^ 0x20])
        else:
            out.append(b)
    return bytes(out + b"\x7e")


class Deframer:
    """Frames out of an async byte stream. feed() returns the frames it
    completed (FCS stripped); a frame with a bad FCS is counted in bad_fcs
    and dropped; unescaped control bytes are counted in raw_control, and
    raw_frames holds, per frame returned, how many it had."""

    def __init__(self):
        self.buf = bytearray()
        self.bad_fcs = 0
        self.raw_control = 0
        self.raw_frames = []
        self.started = False

    def feed(self, data):
        out = []
        for b in data:
            if b == 0x7E:
                if self.started and self.buf:
                    out += self._end(bytes(self.buf))
                self.buf = bytearray()
                self.started = True
            elif self.started:
                self.buf.append(b)
        return out

    def _end(self, body):
        frame, esc, raw = bytearray(), False, 0
        for b in body:
            if esc:
                frame.append(b ^ 0x20)
                esc = False
            elif b == 0x7D:
                esc = True
            else:
                if b < 0x20:
                    raw += 1
                frame.append(b)
        self.raw_control += raw
        if len(frame) < 4 or fcs16(frame) != 0xF0B8:
            self.bad_fcs += 1
            return []
        self.raw_frames.append(raw)
        return [bytes(frame[:-2])]


# Protocols whose packets carry a length of their own.
CONTROL_PROTOCOLS = {0xC021: "LCP", 0xC023: "PAP", 0xC223: "CHAP", 0x8021: "IPCP", 0x80FD: "CCP",
                     0x80FB: "CCP-link", 0x8057: "IPV6CP", 0xC025: "LQR"}


def split(frame):
    """(protocol, information) of a PPP frame with or without address and
    control, with a full or compressed protocol field."""
    if frame[:2] == b"\xff\x03":
        frame = frame[2:]
    if not frame:
        return None, b""
    if frame[0] & 1:
        return frame[0], frame[1:]
    if len(frame) < 2:
        return None, b""
    return frame[0] << 8 | frame[1], frame[2:]


def one_frame_fault(frame):
    """Why a synchronous block is not exactly one PPP frame (None: it is):
    a control packet's length or an IP packet's total length disagrees."""
    proto, info = split(frame)
    if proto is None:
        return "no protocol field"
    if proto in CONTROL_PROTOCOLS:
        if len(info) < 4:
            return "%s packet of %d bytes" % (CONTROL_PROTOCOLS[proto], len(info))
        n = struct.unpack(">H", info[2:4])[0]
        if n != len(info):
            return "%s length %d in %d bytes" % (CONTROL_PROTOCOLS[proto], n, len(info))
    elif proto in (0x21, 0x2F):
        # IP, and VJ's uncompressed TCP (its protocol byte holds the slot).
        if len(info) < 20 or info[0] >> 4 != 4:
            return "IP header missing"
        n = struct.unpack(">H", info[2:4])[0]
        if n != len(info):
            return "IP total length %d in %d bytes" % (n, len(info))
    return None


class Pcap:
    """A pcap file of link type 204: each record a direction byte (0 toward
    the capturing side, 1 from it) and the frame with address and control."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 204))

    def write(self, outgoing, frame):
        if frame[:2] != b"\xff\x03":
            frame = b"\xff\x03" + frame
        t = time.time()
        rec = bytes([1 if outgoing else 0]) + frame
        self.f.write(struct.pack("<IIII", int(t), int(t % 1 * 1e6), len(rec), len(rec)) + rec)
        self.f.flush()

    def close(self):
        self.f.close()
