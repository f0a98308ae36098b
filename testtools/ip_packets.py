"""IPv4 packets for tests: the Internet checksum and a packet with a
header of 20 bytes (checksum filled in)."""

import struct


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack(">%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ipv4(protocol, src, dst, payload, ttl=64, ident=0x1234, flags=0x4000):
    h = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, flags, ttl, protocol, 0, src, dst)
    return h[:10] + struct.pack(">H", checksum(h)) + h[12:] + payload
