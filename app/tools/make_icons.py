#!/usr/bin/env python3
"""Draws the product mark (the start page's inline SVG) into app/icons/.

Run by hand when the mark changes; the outputs are committed. No imaging library
is needed: the mark is a rounded square and four rotated rounded bars, so each
pixel's coverage is computed directly (16 x 16 samples per pixel).
"""

import math
import os
import struct
import sys
import zlib

SQUARE = (0xEB, 0x42, 0x13)
STAR = (0xD8, 0xF3, 0x82)
SAMPLES = 16


def in_rounded_rect(px, py, x, y, w, h, r):
    if px < x or py < y or px > x + w or py > y + h:
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def in_star(px, py):
    for degrees in (0, 45, 90, 135):
        # SVG rotate(a 16 16) turns the bar; turning the point back tests the unrotated bar.
        a = math.radians(-degrees)
        dx, dy = px - 16, py - 16
        qx = 16 + dx * math.cos(a) - dy * math.sin(a)
        qy = 16 + dx * math.sin(a) + dy * math.cos(a)
        if in_rounded_rect(qx, qy, 14.3, 5.5, 3.4, 21, 1.2):
            return True
    return False


def render(size):
    """Straight (not premultiplied) RGBA rows."""
    scale = 32.0 / size
    out = bytearray()
    for j in range(size):
        for i in range(size):
            square = star = 0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = (i + (si + 0.5) / SAMPLES) * scale
                    y = (j + (sj + 0.5) / SAMPLES) * scale
                    if in_rounded_rect(x, y, 0, 0, 32, 32, 10):
                        square += 1
                        if in_star(x, y):
                            star += 1
            if square == 0:
                out += bytes(4)
                continue
            f = star / square
            rgb = [round(a * (1 - f) + b * f) for a, b in zip(SQUARE, STAR)]
            out += bytes(rgb + [round(255 * square / SAMPLES ** 2)])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def icns(entries):
    """'icns' header and PNG-bearing entries (ic07 128 px, ic08 256 px, ic09 512 px)."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(images):
    """An ICO whose entries hold PNG data; 256 px is written as 0 in the directory."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory, data = b"", b""
    for size, blob in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(out, exist_ok=True)
    pixels = {size: render(size) for size in (32, 128, 256, 512)}
    pngs = {size: png(size, rgba) for size, rgba in pixels.items()}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "512x512.png": pngs[512],
        "icon.icns": icns([(b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]),
        "icon.ico": ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
        # The default window icon, compiled into the program: 32 x 32 x 4 = 4,096 bytes.
        "32x32.rgba": pixels[32],
    }
    for name, blob in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
