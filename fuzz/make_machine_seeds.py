#!/usr/bin/env python3
"""Writes the seed inputs of machine_fuzz into fuzz/corpus/machine_fuzz/.

Each seed is a short host session in the byte code machine_fuzz.cpp decodes:
the first instance's rate, samples per tick and track count, then operations
(an opcode byte, an instance byte, the arguments).
"""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "machine_fuzz"

# Indices into the tables of machine_fuzz.cpp.
RATE = {44100: 0, 48000: 1, 22050: 2, 8000: 3, 0: 5, 1: 6, -1: 7, 151: 9, 152: 10}
TICK = {5512: 0, 2756: 1, 0: 2, 1: 3, -1: 4, 99: 5, 100: 6, 101: 7}
COUNT = {0: 0, 1: 1, 99: 3, 100: 4, 101: 5, 256: 9, 4096: 12, -1: 13}
NO_TRACKS_YET = 0


def i32(v):
    return struct.pack("<i", v)


def start(rate, tick, tracks):
    return bytes([RATE[rate], TICK[tick], 0x80 | tracks])


def op(code, instance=0, *args):
    return bytes([code, instance]) + b"".join(args)


def raw_pick(v):
    return b"\xff" + i32(v)


def render_words(n):  # a block of n samples, 0..4096
    return bytes([0xC0]) + struct.pack("<H", n) + i32(0)


def render_table(n):
    return bytes([0x00, COUNT[n]]) + i32(0)


def track(t, note, volume):
    return bytes([1, t, note, volume])


globals_defaults = bytes([2])
globals_unchanged = bytes([1])

seeds = {}

# A pattern song: defaults, a note on track 0, blocks, a note off, the release.
s = start(44100, 5512, 4)
s += op(15, 0) + globals_defaults + track(0, 0x5A, 255) + render_words(4096)
for _ in range(3):
    s += op(15, 0) + globals_unchanged + track(0, 0, 255) + render_words(1378)
s += op(15, 0) + globals_unchanged + track(0, 255, 255) + render_words(4096)
s += op(4, 0) + render_words(4096)
seeds["song"] = s

# MIDI while playing and recording, poly then mono (glide field at its maximum).
s = start(48000, 2756, 8)
s += op(1, 0) + globals_defaults + op(3, 0)
s += op(10, 0, bytes([3]))
for n in (60, 64, 67, 81, 0, 127):
    s += op(5, 0, bytes([0, 0, n, 0, 100]))
s += op(4, 0) + render_table(256)
s += op(5, 0, bytes([0, 0, 64, 0, 0]))
s += op(1, 0, bytes([3, 7, 1]))  # glide at its maximum
s += op(3, 0) + op(5, 0, bytes([0, 0, 72, 0, 127])) + op(4, 0) + render_table(4096)
s += op(10, 0, bytes([0x43]))  # recording, but the host gives no row
s += op(5, 0, bytes([0, 0, 72, 0, 0])) + op(4, 0) + render_table(101)
seeds["midi"] = s

# Every parameter described at the edges of its range.
s = start(44100, 5512, 1)
for index in range(31):
    for value in (0, 1, 127, 128, 240, 254, 255, -1):
        s += op(9, 0, bytes([0, index, 0xFF]) + i32(value))
s += op(9, 0, bytes([0, 4, 0xFF]) + i32(-2147483648)) + op(9, 0, bytes([0, 5, 0xFF]) + i32(2147483647))
seeds["describe"] = s

# Several instances at hostile rates, sharing the process-wide rate.
s = start(0, 0, 1)
s += bytes([0, RATE[1], TICK[1], 0x81])  # opcode 0 creates an instance
s += bytes([0, RATE[-1], TICK[-1], 0x89])
s += bytes([0, RATE[151], TICK[99], 0x08])
for inst in range(4):
    s += op(15, inst) + globals_defaults + track(0, 0x5A, 128) + render_table(4096)
    s += op(15, inst) + bytes([0]) + b"\x00" * 34 + bytes([0]) + b"\x41\x40" * 8 + render_table(256)
    s += op(15, inst) + bytes([0]) + b"\xfe" * 34 + bytes([0]) + b"\xfe\xfe" * 8 + render_table(4096)
s += op(7, 1, bytes([0xFF]) + i32(1)) + op(4, 2) + render_table(100) + op(14, 0, bytes([0]))
s += op(11, 1, bytes([0xFF]) + i32(0)) + op(3, 1) + op(4, 1) + render_table(4096)
seeds["instances"] = s

# Odd track counts, negative and empty blocks, StopAll, reset and defaults.
s = start(22050, 101, NO_TRACKS_YET)
for count in (-1, 0, 9, 255, 2147483647, -2147483648, 3):
    s += op(6, 0, raw_pick(count)) + op(15, 0) + globals_defaults + bytes([0]) + b"\x5a\x80" * 8 + render_table(-1)
s += op(4, 0) + render_table(0) + op(8, 0) + op(4, 0) + render_table(4096)
s += op(7, 0, raw_pick(2)) + op(7, 0, raw_pick(-1)) + op(13, 0) + i32(1) + i32(2) + i32(3) + i32(4)
s += op(12, 0, raw_pick(5)) + op(5, 0, bytes([0, 0, 81, 0, 64])) + op(5, 0, bytes([0xFF]) + raw_pick(5) + bytes([0, 81, 0, 64]))
s += op(4, 0) + render_words(4000)
seeds["edges"] = s

OUT.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (OUT / name).write_bytes(data)
