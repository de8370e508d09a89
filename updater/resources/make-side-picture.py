#!/usr/bin/env python3
"""Draws the wizard's side picture (115 x 229, 24-bit RGB) and writes it as a PNG.

Run once; the PNG is committed and built into the program as a Qt resource. Needs only the
Python standard library: a vertical gradient in the buttons' frame blue, a few soft light
bands, and an emblem of an upward arrow inside a ring (the update), drawn with 4 x 4
supersampling for smooth edges.
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 115, 229
SAMPLES = 4

TOP = (0, 60, 116)       # the frame colour of the buttons
BOTTOM = (23, 122, 176)
WHITE = (255, 255, 255)
EMBLEM_X, EMBLEM_Y = 57.5, 86.0
RING_OUTER, RING_INNER = 34.0, 29.0


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def background(x, y):
    colour = mix(TOP, BOTTOM, y / (HEIGHT - 1))
    # Two broad diagonal bands of light.
    for offset, strength in ((150.0, 0.07), (215.0, 0.05)):
        distance = abs((x * 0.55 + y) - offset)
        if distance < 22.0:
            colour = mix(colour, WHITE, strength * (1.0 - distance / 22.0))
    # A faint glow behind the emblem.
    glow = math.hypot(x - EMBLEM_X, y - EMBLEM_Y)
    if glow < 60.0:
        colour = mix(colour, WHITE, 0.10 * (1.0 - glow / 60.0) ** 2)
    return colour


def in_arrow(x, y):
    # Shaft and head of an arrow pointing up, centred in the ring.
    dx, dy = x - EMBLEM_X, y - EMBLEM_Y
    if -4.5 <= dx <= 4.5 and -2.0 <= dy <= 17.0:
        return True
    head_top, head_base, half_width = -19.0, -1.0, 14.0
    if head_top <= dy <= head_base:
        allowed = half_width * (dy - head_top) / (head_base - head_top)
        return abs(dx) <= allowed
    return False


def emblem_cover(x, y):
    distance = math.hypot(x - EMBLEM_X, y - EMBLEM_Y)
    return RING_INNER <= distance <= RING_OUTER or in_arrow(x, y)


def underline_cover(x, y):
    # A short rule under the emblem.
    return 128.0 <= y <= 129.5 and 30.0 <= x <= 85.0


def pixel(px, py):
    total = [0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            colour = background(x, y)
            if emblem_cover(x, y):
                colour = mix(colour, WHITE, 0.92)
            elif underline_cover(x, y):
                colour = mix(colour, WHITE, 0.55)
            for i in range(3):
                total[i] += colour[i]
    return bytes(max(0, min(255, round(c / SAMPLES ** 2))) for c in total)


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "side.png"
    rows = [b"".join(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT)]
    with open(target, "wb") as out:
        out.write(png(rows))


if __name__ == "__main__":
    main()
