#!/usr/bin/env python3
"""Draws the dialog's decoration picture and icon (our own artwork).

A calm sea under a pale sky, a small sailing boat with a mast-top antenna and
the arcs of its radio signal. Writes resources/setup.bmp (164 x 314, 24-bit)
and resources/reseticon.ico (48, 32 and 16 px, 24-bit), and for desktops and
screens at 200 %: resources/setup@2x.bmp (328 x 628, which Qt shows in the
decoration's place on such a screen), resources/icons/ais-updater-128.png and
-256.png, and the scalable resources/icons/ais-updater.svg. Plain Python, no
libraries, so the images can be redrawn anywhere; the outputs are committed.
"""
import math
import os
import struct
import zlib

SKY_TOP = (196, 222, 240)
SKY_BOTTOM = (250, 252, 255)
SEA_TOP = (70, 140, 175)
SEA_BOTTOM = (18, 62, 102)
HULL = (245, 245, 240)
SAIL = (255, 255, 255)
MAST = (60, 60, 70)
SIGNAL = (230, 120, 40)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def draw(width, height):
    horizon = height * 0.62
    pixels = [[(0, 0, 0)] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            if y < horizon:
                pixels[y][x] = mix(SKY_TOP, SKY_BOTTOM, y / horizon)
            else:
                t = (y - horizon) / (height - horizon)
                colour = mix(SEA_TOP, SEA_BOTTOM, t)
                wave = math.sin(x / width * 6.0 * math.pi + y * 0.9) * 0.5 + 0.5
                if wave > 0.93 and (int(y) % 3 == 0):
                    colour = mix(colour, (235, 245, 250), 0.45)
                pixels[y][x] = colour
    cx = width * 0.5
    hull_y = horizon + height * 0.02
    hull_w = width * 0.42
    hull_h = max(2.0, height * 0.035)
    for y in range(height):
        for x in range(width):
            # Hull: a shallow trapezoid on the water line.
            dy = y - hull_y
            if 0 <= dy <= hull_h:
                half = hull_w / 2 - dy * 0.8
                if abs(x + 0.5 - cx) <= half:
                    pixels[y][x] = HULL
            # Sail: a triangle to the right of the mast.
            mast_top = horizon - height * 0.30
            if mast_top <= y < hull_y and x + 0.5 > cx + 1:
                reach = (y - mast_top) / (hull_y - mast_top) * hull_w * 0.42
                if x + 0.5 - cx <= reach:
                    pixels[y][x] = SAIL
    mast_top = horizon - height * 0.30
    mast_w = max(1, int(round(width / 80)))
    for y in range(int(mast_top), int(hull_y)):
        for dx in range(mast_w):
            x = int(cx) - mast_w // 2 + dx
            if 0 <= x < width:
                pixels[y][x] = MAST
    # Radio signal: three arcs around the mast top.
    for r_scale in (0.10, 0.17, 0.24):
        r = width * r_scale
        thickness = max(0.8, width / 90)
        for y in range(height):
            for x in range(width):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - mast_top)
                angle = math.degrees(math.atan2(mast_top - (y + 0.5), x + 0.5 - cx))
                if abs(d - r) <= thickness and (20 <= angle <= 70 or 110 <= angle <= 160):
                    pixels[y][x] = SIGNAL
    return pixels


def dib(pixels, with_mask):
    height = len(pixels)
    width = len(pixels[0])
    row_pad = (4 - (width * 3) % 4) % 4
    body = bytearray()
    for y in range(height - 1, -1, -1):
        for (r, g, b) in pixels[y]:
            body += bytes((b, g, r))
        body += b"\0" * row_pad
    if with_mask:
        mask_row = ((width + 31) // 32) * 4
        body += b"\0" * (mask_row * height)
    header_height = height * 2 if with_mask else height
    header = struct.pack("<IiiHHIIiiII", 40, width, header_height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return header + bytes(body)


def write_bmp(path, pixels):
    data = dib(pixels, False)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(data), 0, 0, 54) + data)


def write_ico(path, sizes):
    images = [(size, dib(draw(size, size), True)) for size in sizes]
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 24, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def write_png(path, pixels):
    """8-bit RGB, no filter; the same pixels always give the same bytes."""
    height = len(pixels)
    width = len(pixels[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def hex_colour(colour):
    return "#%02x%02x%02x" % colour


def arc_path(cx, cy, r, start, end):
    """An arc of the circle around (cx, cy), from start to end degrees, counter-clockwise as drawn above."""
    x0, y0 = cx + r * math.cos(math.radians(start)), cy - r * math.sin(math.radians(start))
    x1, y1 = cx + r * math.cos(math.radians(end)), cy - r * math.sin(math.radians(end))
    return "M%.2f %.2fA%.2f %.2f 0 0 0 %.2f %.2f" % (x0, y0, r, r, x1, y1)


def svg(size):
    """The picture draw() makes, as shapes: the same proportions at any size."""
    horizon = size * 0.62
    cx = size * 0.5
    hull_y = horizon + size * 0.02
    hull_w = size * 0.42
    hull_h = max(2.0, size * 0.035)
    mast_top = horizon - size * 0.30
    mast_w = size / 80
    bottom_half = hull_w / 2 - hull_h * 0.8
    reach = hull_w * 0.42
    arcs = "".join(arc_path(cx, mast_top, size * r, 20, 70) + arc_path(cx, mast_top, size * r, 110, 160)
                   for r in (0.10, 0.17, 0.24))
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{hex_colour(SKY_TOP)}"/>
      <stop offset="1" stop-color="{hex_colour(SKY_BOTTOM)}"/>
    </linearGradient>
    <linearGradient id="sea" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{hex_colour(SEA_TOP)}"/>
      <stop offset="1" stop-color="{hex_colour(SEA_BOTTOM)}"/>
    </linearGradient>
  </defs>
  <rect width="{size}" height="{horizon:.2f}" fill="url(#sky)"/>
  <rect y="{horizon:.2f}" width="{size}" height="{size - horizon:.2f}" fill="url(#sea)"/>
  <path d="M{cx + 1:.2f} {mast_top:.2f}L{cx + 1 + reach:.2f} {hull_y:.2f}L{cx + 1:.2f} {hull_y:.2f}Z" fill="{hex_colour(SAIL)}"/>
  <path d="M{cx - hull_w / 2:.2f} {hull_y:.2f}L{cx + hull_w / 2:.2f} {hull_y:.2f}L{cx + bottom_half:.2f} {hull_y + hull_h:.2f}L{cx - bottom_half:.2f} {hull_y + hull_h:.2f}Z" fill="{hex_colour(HULL)}"/>
  <rect x="{cx - mast_w / 2:.2f}" y="{mast_top:.2f}" width="{mast_w:.2f}" height="{hull_y - mast_top:.2f}" fill="{hex_colour(MAST)}"/>
  <path d="{arcs}" fill="none" stroke="{hex_colour(SIGNAL)}" stroke-width="{2 * max(0.8, size / 90):.2f}" stroke-linecap="round"/>
</svg>
"""


if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    write_bmp(os.path.join(here, "setup.bmp"), draw(164, 314))
    write_bmp(os.path.join(here, "setup@2x.bmp"), draw(328, 628))
    write_ico(os.path.join(here, "reseticon.ico"), (48, 32, 16))
    for size in (128, 256):
        write_png(os.path.join(here, "icons", "ais-updater-%d.png" % size), draw(size, size))
    with open(os.path.join(here, "icons", "ais-updater.svg"), "w") as f:
        f.write(svg(256))
