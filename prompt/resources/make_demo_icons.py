#!/usr/bin/env python3
"""Draws the two images the prompt's demo question carries and writes them as
8-bit RGBA PNG files beside this script:

  demo_app_icon.png   256 x 256, a program's icon: a window on a rounded tile
  demo_site_icon.png  180 x 180, a web site's icon: a globe

Only the standard library is used. The images are committed; run this again
only to change them.
"""

import math
import os
import struct
import zlib

SAMPLES = 4  # per axis, for smooth edges


def png(width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples with components 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def over(top, bottom):
    """Composites straight-alpha colour `top` over `bottom` (floats 0..1)."""
    ta = top[3]
    ba = bottom[3]
    a = ta + ba * (1 - ta)
    if a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    return tuple((top[i] * ta + bottom[i] * ba * (1 - ta)) / a for i in range(3)) + (a,)


def mix(c0, c1, t):
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(4))


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def render(size, shade):
    """shade(x, y) gives the colour of a point; pixels average SAMPLES^2 points."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a == 0:
                row.append((0, 0, 0, 0))
                continue
            row.append(tuple(round(255 * acc[i] / acc[3]) for i in range(3)) + (round(255 * a),))
        rows.append(row)
    return rows


TRANSPARENT = (0.0, 0.0, 0.0, 0.0)
WHITE = (1.0, 1.0, 1.0, 1.0)


def app_icon(x, y):
    s = 256
    colour = TRANSPARENT
    if rounded_rect(x, y, 12, 12, s - 12, s - 12, 52):
        t = (y - 12) / (s - 24)
        colour = mix((0.36, 0.52, 0.98, 1.0), (0.16, 0.22, 0.62, 1.0), t)
        # A soft light from the top left.
        glow = max(0.0, 1 - math.hypot(x - 70, y - 50) / 180)
        colour = over((1.0, 1.0, 1.0, 0.25 * glow), colour)
    # The window: a white card with a title bar and three buttons.
    if rounded_rect(x, y, 52, 66, 204, 190, 14):
        colour = over(WHITE, colour)
        if y < 94:
            colour = over((0.88, 0.9, 0.95, 1.0), colour)
        for i, c in enumerate(((0.98, 0.37, 0.34, 1.0), (0.99, 0.74, 0.18, 1.0), (0.16, 0.78, 0.25, 1.0))):
            if math.hypot(x - (70 + 18 * i), y - 80) <= 6:
                colour = over(c, colour)
        # Lines of text in the window.
        for i, width in enumerate((112, 86, 100)):
            if rounded_rect(x, y, 72, 112 + 22 * i, 72 + width, 122 + 22 * i, 5):
                colour = over((0.36, 0.52, 0.98, 0.55), colour)
    return colour


def site_icon(x, y):
    s = 180
    t = y / s
    colour = mix((1.0, 0.62, 0.26, 1.0), (0.93, 0.33, 0.2, 1.0), t)
    cx, cy, r = s / 2, s / 2, 62
    d = math.hypot(x - cx, y - cy)
    if d <= r:
        colour = over((1.0, 1.0, 1.0, 0.95), colour)
        dx, dy = (x - cx) / r, (y - cy) / r
        line = 2.6 / r
        # Meridians: ellipses of shrinking width; parallels: horizontal lines.
        on_line = abs(d - r) < 5
        for k in (0.0, 0.45, 0.8):
            if k == 0.0:
                on_line |= abs(dx) < line
            else:
                w = k * math.sqrt(max(0.0, 1 - dy * dy))
                on_line |= abs(abs(dx) - w) < line
        for p in (-0.5, 0.0, 0.5):
            on_line |= abs(dy - p) < line
        if on_line:
            colour = over((0.93, 0.4, 0.2, 1.0), colour)
    return colour


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size, shade in (("demo_app_icon.png", 256, app_icon), ("demo_site_icon.png", 180, site_icon)):
        data = png(size, size, render(size, shade))
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
        print(name, len(data), "bytes")


if __name__ == "__main__":
    main()
