#!/usr/bin/env python3
"""CADUs of an AOS downlink carrying space packets, for the APID forwarding tests.

Built from the CCSDS recommendations alone, independently of the code under test:
space packets (133.0-B) laid end to end into the M_PDU packet zones of virtual channel 0
(732.0-B), each frame with its first header pointer and, when asked, its frame error
control field computed by Python's binascii.crc_hqx (CRC-16/CCITT, initial 0xFFFF), then
the 4-byte attached sync marker in front and, when asked, Reed-Solomon (255,223) parity of
libfec's encode_rs_ccsds interleaved behind (131.0-B). Frames of virtual channel 5 holding
packets of the same APIDs are mixed in; the forwarder must pass them by.

One frame of virtual channel 0 can have a byte of a packet data field flipped after its
check field was computed: a strict check must drop that frame, a lenient one forwards the
flipped byte.

Usage: make_aos_cadus.py SCENARIO.json CADU_FILE EXPECTED.json
Scenario keys: "interleave" (Reed-Solomon depth, 0 for frames without parity),
"mpdu_size", "fecf" (bool), "cadu_bytes" (only for depth 0: the frame is padded up to it),
"packets" ([[apid, data length], ...]), "vc5_at" (positions in the file of the virtual
channel 5 frames), "corrupt_frame" (index among the channel 0 frames, -1 for none).
Expected: {"packets": [{"apid", "data" (hex), "lenient" (hex, the data as a receiver
that trusts every frame sees it), "first_frame", "last_frame"}], "cadus", "corrupt_cadu"}.
"""
import binascii
import ctypes
import json
import sys

ASM = bytes.fromhex("1ACFFC1D")
IDLE_APID = 0x7FF
NO_HEADER = 2047
SPACECRAFT = 0x5A


def space_packet(apid, count, data):
    length = len(data) - 1
    header = bytes([apid >> 8 & 0x07, apid & 0xFF, 0xC0 | (count >> 8 & 0x3F), count & 0xFF, length >> 8, length & 0xFF])
    return header + data


def data_field(length, seed):
    return bytes((i * 31 + seed * 97 + (i >> 7)) & 0xFF for i in range(length))


def frame_header(vcid, counter, first_header_pointer):
    return bytes([0x40 | SPACECRAFT >> 2, (SPACECRAFT & 3) << 6 | vcid, counter >> 16 & 0xFF, counter >> 8 & 0xFF, counter & 0xFF, 0x00,
                  first_header_pointer >> 8 & 0x07, first_header_pointer & 0xFF])


def idle_fill(stream, starts, zone):
    """Idle packets up to a whole number of zones (an idle packet is at least 7 bytes)."""
    count = 0
    while len(stream) % zone:
        room = zone - len(stream) % zone
        size = room - 6 if room >= 7 else room + zone - 6
        starts.append(len(stream))
        stream += space_packet(IDLE_APID, count, bytes([0x55]) * size)
        count += 1


def main():
    scenario = json.load(open(sys.argv[1]))
    interleave = scenario["interleave"]
    zone = scenario["mpdu_size"]
    fecf = scenario["fecf"]
    frame_length = 8 + zone + (2 if fecf else 0)
    if interleave:
        assert frame_length == interleave * 223, "the frame must fill the Reed-Solomon codewords"
        fec = ctypes.CDLL("libfec.so.0")

    stream = bytearray()
    starts = []
    packets = []
    for number, (apid, length) in enumerate(scenario["packets"]):
        data = data_field(length, number)
        starts.append(len(stream))
        packets.append({"apid": apid, "start": len(stream) + 6, "data": data})
        stream += space_packet(apid, number, data)
    idle_fill(stream, starts, zone)

    frames = len(stream) // zone
    lenient = bytearray(stream)
    corrupt = scenario["corrupt_frame"]
    flip_at = -1
    if corrupt >= 0:
        # A byte in the middle of the frame's zone that lies in a data field, not a header.
        flip_at = corrupt * zone + zone // 2
        while any(s <= flip_at < s + 6 for s in starts):
            flip_at += 1
        assert flip_at < (corrupt + 1) * zone
        lenient[flip_at] ^= 0xFF

    def cadu(vcid, counter, zone_bytes, first_header_pointer, flip=-1):
        frame = bytearray(frame_header(vcid, counter, first_header_pointer) + zone_bytes)
        if fecf:
            frame += binascii.crc_hqx(bytes(frame), 0xFFFF).to_bytes(2, "big")
        if flip >= 0:
            frame[8 + flip] ^= 0xFF
        out = ASM + bytes(frame)
        if interleave:
            parity = bytearray(32 * interleave)
            for j in range(interleave):
                block = (ctypes.c_ubyte * 223)(*frame[j::interleave])
                check = (ctypes.c_ubyte * 32)()
                fec.encode_rs_ccsds(block, check, 0)
                parity[j::interleave] = bytes(check)
            out += bytes(parity)
        else:
            out += bytes(scenario.get("cadu_bytes", len(out)) - len(out))
        return out

    vc0 = []
    for f in range(frames):
        begin, end = f * zone, (f + 1) * zone
        first = min((s - begin for s in starts if begin <= s < end), default=NO_HEADER)
        vc0.append(cadu(0, f, bytes(stream[begin:end]), first, flip_at - begin if f == corrupt else -1))

    # Channel 5: whole packets of the forwarded APIDs, which must never be sent.
    other = bytearray()
    other_starts = []
    for k, apid in enumerate(sorted({p["apid"] for p in packets})):
        other_starts.append(len(other))
        other += space_packet(apid, k, data_field(12, 200 + k))
    idle_fill(other, other_starts, zone)
    vc5 = [cadu(5, k, bytes(other[:zone]), 0) for k in range(len(scenario["vc5_at"]))]

    cadus = list(vc0)
    corrupt_cadu = corrupt
    for k, position in enumerate(sorted(scenario["vc5_at"])):
        cadus.insert(position, vc5[k])
        if corrupt_cadu >= position:
            corrupt_cadu += 1
    with open(sys.argv[2], "wb") as f:
        f.write(b"".join(cadus))

    expected = []
    for p in packets:
        begin, end = p["start"] - 6, p["start"] + len(p["data"])
        expected.append({"apid": p["apid"], "data": p["data"].hex(), "lenient": bytes(lenient[p["start"]:end]).hex(),
                         "first_frame": begin // zone, "last_frame": (end - 1) // zone})
    json.dump({"packets": expected, "cadus": len(cadus), "corrupt_cadu": corrupt_cadu if corrupt >= 0 else -1}, open(sys.argv[3], "w"))


if __name__ == "__main__":
    main()
