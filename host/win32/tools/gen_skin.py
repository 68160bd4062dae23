#!/usr/bin/env python3
"""Draws the two panel bitmaps of the machine: skin.bmp and skinled.bmp.

The host paints SKIN (100 x 50) as the machine's panel and SKINLED (15 x 15)
over it at the position in SKINLEDPOS (0, 0) while the machine sounds. Both
are 8-bit BMP files with a full 256-colour palette, written bottom-up as
Windows expects. SKINLED is the top-left 15 x 15 corner of SKIN with the LED
lit, so painting it over the panel changes nothing but the LED's colour.

The output is deterministic; the build uses the committed .bmp files, so run
this only when the artwork changes:

    python3 host/win32/tools/gen_skin.py host/win32
"""

import math
import struct
import sys
from pathlib import Path

SKIN_WIDTH, SKIN_HEIGHT = 100, 50
LED_TILE = 15                     # SKINLED is this square, at (0, 0) of SKIN
LED_CENTRE = (8.0, 8.0)           # centre of the LED, clear of the frame
LED_RADIUS = 4.4
SOCKET_RADIUS = 5.4               # dark ring the LED sits in
BORDER = 3                        # width of the bevelled frame
BLOCK_W, BLOCK_H = 12, 6          # embossed blocks, every other row offset

# Palette: 128 greys, then 64 shades of red, then 64 of yellow.
GREYS, REDS, YELLOWS = 0, 128, 192
RAMP = 64


def build_palette():
    """256 BGRA entries."""
    palette = []
    for i in range(128):
        v = i * 2 + 1 if i else 0
        palette.append((v, v, v))
    for i in range(RAMP):           # black -> red -> pink highlight
        t = i / (RAMP - 1)
        r = min(255, round(40 + 215 * min(1.0, t * 1.4)))
        g = b = round(max(0.0, t - 0.7) / 0.3 * 200)
        palette.append((r, g, b))
    for i in range(RAMP):           # dark amber -> yellow -> near white
        t = i / (RAMP - 1)
        r = min(255, round(70 + 185 * min(1.0, t * 1.3)))
        g = min(255, round(50 + 190 * min(1.0, t * 1.3)))
        b = round(max(0.0, t - 0.75) / 0.25 * 220)
        palette.append((r, g, b))
    return palette


def grey(level):
    """Palette index of the grey nearest to level (0..255)."""
    return GREYS + max(0, min(127, level // 2))


def shade(family, t):
    """Palette index in a colour ramp, t from 0 (dark) to 1 (bright)."""
    return family + max(0, min(RAMP - 1, round(t * (RAMP - 1))))


PANEL = 200
HIGHLIGHT = 226
SHADOW = 166


def panel_pixel(x, y):
    """The embossed block texture of the panel."""
    row = y // BLOCK_H
    offset = BLOCK_W // 2 if row % 2 else 0
    bx = (x + offset) % BLOCK_W
    by = y % BLOCK_H
    if by == 0 or bx == 0:
        return grey(HIGHLIGHT)
    if by == BLOCK_H - 1 or bx == BLOCK_W - 1:
        return grey(SHADOW)
    return grey(PANEL)


def border_pixel(x, y, width, height):
    """The darker frame: raised outer bevel, flat band, sunken inner edge."""
    ring = min(x, y, width - 1 - x, height - 1 - y)
    top_left = x == ring or y == ring
    if ring == 0:
        return grey(168 if top_left else 72)
    if ring == BORDER - 1:
        return grey(96 if top_left else 184)
    return grey(136)


def led_pixel(x, y, lit, background):
    """The LED dot with its socket; background where neither reaches."""
    dx = x - LED_CENTRE[0]
    dy = y - LED_CENTRE[1]
    distance = math.hypot(dx, dy)
    if distance > SOCKET_RADIUS:
        return background
    if distance > LED_RADIUS:
        return grey(88)
    # Brighter towards a highlight above and left of the centre.
    hx, hy = dx + 1.6, dy + 1.6
    glow = max(0.0, 1.0 - math.hypot(hx, hy) / (LED_RADIUS + 1.5))
    rim = distance / LED_RADIUS
    if lit:
        return shade(YELLOWS, 0.55 + 0.45 * glow - 0.15 * rim)
    return shade(REDS, 0.45 + 0.5 * glow - 0.2 * rim)


def draw_skin(lit):
    pixels = []
    for y in range(SKIN_HEIGHT):
        row = []
        for x in range(SKIN_WIDTH):
            if min(x, y, SKIN_WIDTH - 1 - x, SKIN_HEIGHT - 1 - y) < BORDER:
                p = border_pixel(x, y, SKIN_WIDTH, SKIN_HEIGHT)
            else:
                p = panel_pixel(x, y)
            row.append(led_pixel(x, y, lit, p))
        pixels.append(row)
    return pixels


def bmp_bytes(pixels, palette):
    """An 8-bit BMP file: file header, BITMAPINFOHEADER, palette, rows."""
    height = len(pixels)
    width = len(pixels[0])
    stride = (width + 3) & ~3
    image = bytearray()
    for row in reversed(pixels):               # bottom-up
        image += bytes(row) + bytes(stride - width)
    colours = len(palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0,
                       len(image), 2835, 2835, colours, colours)
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette)
    offset = 14 + len(info) + len(table)
    header = struct.pack('<2sIHHI', b'BM', offset + len(image), 0, 0, offset)
    return header + info + table + bytes(image)


def main(argv):
    out = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    palette = build_palette()
    assert len(palette) == 256
    skin = draw_skin(lit=False)
    led = [row[:LED_TILE] for row in draw_skin(lit=True)[:LED_TILE]]
    (out / 'skin.bmp').write_bytes(bmp_bytes(skin, palette))
    (out / 'skinled.bmp').write_bytes(bmp_bytes(led, palette))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
