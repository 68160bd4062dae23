#!/usr/bin/env python3
"""Writes small Standard MIDI Files into fuzz/corpus/midi_fuzz/ as seeds for
midi_fuzz: the three formats, both kinds of time division, running status,
tempo changes, system exclusive and meta events the reader skips."""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "midi_fuzz"


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(*events):
    body = b"".join(vlq(delta) + data for delta, data in events)
    body += vlq(0) + b"\xff\x2f\x00"  # end of track
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(fmt, division, *tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def tempo(us):
    return b"\xff\x51\x03" + struct.pack(">I", us)[1:]


seeds = {
    "format0": smf(0, 96, track(
        (0, tempo(500000)), (0, b"\x90\x3c\x64"), (96, b"\x80\x3c\x40"),
        (0, b"\x90\x40\x64"), (48, b"\x40\x00"),  # running status, velocity 0 as off
        (0, b"\xb0\x07\x64"), (0, b"\xc0\x05"), (10, b"\xe0\x00\x40"))),
    "format1": smf(1, 480,
                   track((0, tempo(600000)), (960, tempo(400000)), (0, b"\xff\x58\x04\x04\x02\x18\x08")),
                   track((0, b"\xff\x03\x04lead"), (0, b"\x91\x51\x7f"), (480, b"\x81\x51\x00"),
                         (0, b"\xf0\x05\x7e\x7f\x09\x01\xf7"), (240, b"\x91\x00\x01"), (240, b"\x91\x00\x00")),
                   track((120, b"\x99\x24\x50"), (120, b"\x89\x24\x50"))),
    "format2": smf(2, 24, track((0, b"\x90\x45\x10"), (24, b"\x80\x45\x10")),
                   track((0, b"\x9f\x7f\x7f"), (1, b"\x8f\x7f\x7f"))),
    "smpte": smf(0, 0xE728, track((0, b"\x90\x3c\x64"), (100, b"\x80\x3c\x00"))),  # 25 fps, 40 ticks a frame
    "long_delta": smf(0, 1, track((0x0FFFFFFF, b"\x90\x3c\x64"), (0x0FFFFFFF, b"\x80\x3c\x00"))),
    "header_only": smf(0, 96),
}

OUT.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (OUT / (name + ".mid")).write_bytes(data)
