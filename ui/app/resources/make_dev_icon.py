#!/usr/bin/env python3
"""Draws the window app's development icon, the picture a copy of the app run
from a build folder shows as its application icon, and writes it beside this
script as an 8-bit RGBA PNG:

  dev_icon.png  256 x 256: connection arcs over a dot on a deep blue tile,
                crossed by an amber band that marks a development build

It reuses the drawing helpers of the prompt's demo icons (standard library
only). The image is committed; run this again only to change it.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "prompt", "resources"))
from make_demo_icons import TRANSPARENT, mix, over, png, render, rounded_rect  # noqa: E402

SIZE = 256
INSET = 12
CENTRE = (128.0, 164.0)


def dev_icon(x, y):
    if not rounded_rect(x, y, INSET, INSET, SIZE - INSET, SIZE - INSET, 52):
        return TRANSPARENT
    t = (y - INSET) / (SIZE - 2 * INSET)
    colour = mix((0.13, 0.42, 0.72, 1.0), (0.05, 0.13, 0.33, 1.0), t)
    glow = max(0.0, 1 - math.hypot(x - 80, y - 56) / 190)
    colour = over((1.0, 1.0, 1.0, 0.22 * glow), colour)

    # Three arcs of 100 degrees opening upwards, and the dot they rise from.
    dx, dy = x - CENTRE[0], y - CENTRE[1]
    d = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(-dy, dx))
    if d <= 13:
        colour = over((1.0, 1.0, 1.0, 1.0), colour)
    for i, radius in enumerate((40.0, 70.0, 100.0)):
        if abs(d - radius) <= 8 and 40 <= angle <= 140:
            colour = over((1.0, 1.0, 1.0, 1.0 - 0.22 * i), colour)

    # The band across the lower right corner, with dark stripes.
    across = (x + y - 372) / math.sqrt(2)
    if 0 <= across <= 26:
        along = (x - y) / math.sqrt(2)
        stripe = (along % 24) < 10
        band = (0.16, 0.13, 0.08, 1.0) if stripe else (1.0, 0.72, 0.13, 1.0)
        colour = over(band, colour)
    return colour


def main():
    data = png(SIZE, SIZE, render(SIZE, dev_icon))
    with open(os.path.join(HERE, "dev_icon.png"), "wb") as f:
        f.write(data)
    print("dev_icon.png", len(data), "bytes")


if __name__ == "__main__":
    main()
