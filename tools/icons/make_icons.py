#!/usr/bin/env python3
"""Draws the Vexa vUvivi bundle icons: an open book (white pages on an amber
cover, a few lines of text) on a solid navy square.

Writes icons/vexa/android-chrome-512x512.png, icons/vexa/favicon-32x32.png and
icons/vexa/favicon.ico (one 32x32 image), and copies the .ico to the stand-in
front end as apps/reader-wrapper/favicon.ico. Every pixel is opaque.

Standard library only (zlib, struct). Run from anywhere:
    python3 tools/icons/make_icons.py
"""

import os
import shutil
import struct
import zlib

NAVY = (0x1D, 0x24, 0x40)
AMBER = (0xF2, 0xA9, 0x3B)
PAPER = (0xF4, 0xF6, 0xFB)

# Shapes on a 512-unit canvas, painted in order: (x0, y0, x1, y1, radius, colour).
SHAPES = [
    (72, 104, 440, 424, 44, AMBER),   # cover
    (100, 124, 250, 396, 26, PAPER),  # left page
    (262, 124, 412, 396, 26, PAPER),  # right page
]
# Lines of text on the pages, thin rounded bars in the background colour.
for i, y in enumerate(range(172, 372, 40)):
    SHAPES.append((128, y, 222 - (i % 2) * 24, y + 12, 6, NAVY))
    SHAPES.append((290, y, 384 - ((i + 1) % 2) * 30, y + 12, 6, NAVY))


def rounded_box_distance(px, py, x0, y0, x1, y1, r):
    """Signed distance (negative inside) from a point to a rounded rectangle."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = (max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2) ** 0.5
    return outside + min(max(qx, qy), 0.0) - r


def render(size):
    """RGBA rows of the picture at size x size pixels, anti-aliased by distance."""
    scale = size / 512.0
    rows = []
    for y in range(size):
        row = bytearray()
        py = (y + 0.5) / scale
        for x in range(size):
            px = (x + 0.5) / scale
            r, g, b = NAVY
            for (x0, y0, x1, y1, rad, colour) in SHAPES:
                d = rounded_box_distance(px, py, x0, y0, x1, y1, rad) * scale
                cover = min(max(0.5 - d, 0.0), 1.0)
                if cover > 0.0:
                    r = r + (colour[0] - r) * cover
                    g = g + (colour[1] - g) * cover
                    b = b + (colour[2] - b) * cover
            row += bytes((round(r), round(g), round(b), 255))
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(rows, size):
    """An icon file with one 32-bit BMP image (BGRA rows bottom up, empty AND mask)."""
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + bytes(pixels) + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = os.path.join(root, "icons", "vexa")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "android-chrome-512x512.png"), "wb") as f:
        f.write(png(render(512), 512))
    small = render(32)
    with open(os.path.join(out, "favicon-32x32.png"), "wb") as f:
        f.write(png(small, 32))
    with open(os.path.join(out, "favicon.ico"), "wb") as f:
        f.write(ico(small, 32))
    shutil.copyfile(os.path.join(out, "favicon.ico"), os.path.join(root, "apps", "reader-wrapper", "favicon.ico"))


if __name__ == "__main__":
    main()
