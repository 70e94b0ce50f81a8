"""Draws the session screen's signal and file-share icons (PNG, 1x and @2x) into resources/images.

    python3 tools/art/draw_session_icons.py

Standard library only: shapes are rasterised with 4x4 supersampling and written as RGBA PNG.
"""

import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "images")

GREEN = (46, 174, 82)
YELLOW = (240, 180, 20)
RED = (225, 60, 50)
GREY = (200, 204, 208)
BLUE = (40, 120, 220)


def png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(v for px in pixels[y * width:(y + 1) * width] for v in px) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def render(width, height, shapes, scale):
    """shapes: list of (predicate(x, y) in 1x units, colour); later shapes paint over earlier ones."""
    ss = 4
    pixels = []
    for py in range(height):
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    x = (px + (sx + 0.5) / ss) / scale
                    y = (py + (sy + 0.5) / ss) / scale
                    colour = None
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 255
            n = ss * ss
            a = acc[3] / n
            if a:
                pixels.append((int(acc[0] / (acc[3] / 255)), int(acc[1] / (acc[3] / 255)),
                               int(acc[2] / (acc[3] / 255)), int(a)))
            else:
                pixels.append((0, 0, 0, 0))
    return pixels


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def signal(colour, lit):
    # Four rising bars in a 20 x 18 box; the unlit ones are grey.
    shapes = []
    for i in range(4):
        x0 = 1 + i * 5
        top = 13 - i * 4
        shapes.append((rounded_rect(x0, top, x0 + 3.2, 17, 0.8), colour if i < lit else GREY))
    return 20, 18, shapes


def share():
    # A tray with an arrow leaving it upwards, 20 x 18.
    def arrow(x, y):
        if 2 <= y <= 7 and abs(x - 10) <= (y - 2) * 1.0:
            return True
        return 9 <= x <= 11 and 6 <= y <= 12
    tray = lambda x, y: (2 <= x <= 18 and 15 <= y <= 17) or ((2 <= x <= 4 or 16 <= x <= 18) and 10 <= y <= 17)
    return 20, 18, [(tray, BLUE), (arrow, BLUE)]


def main():
    icons = {
        "ic_signal_green": signal(GREEN, 4),
        "ic_signal_yellow": signal(YELLOW, 3),
        "ic_signal_red": signal(RED, 1),
        "ic_fileshare": share(),
    }
    for name, (w, h, shapes) in icons.items():
        for scale, suffix in ((1, ""), (2, "@2x")):
            png(os.path.join(OUT, name + suffix + ".png"), w * scale, h * scale, render(w * scale, h * scale, shapes, scale))


if __name__ == "__main__":
    main()
