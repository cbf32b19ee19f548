#!/usr/bin/env python3
"""Draws the library's five 16x16 setup-list pictures and the test programs' icons and tool-bar bitmap.

Run from anywhere; it writes winclasses/res/*.bmp and winclasses/tests/res/*.{bmp,ico}. The files are
committed, so the build does not need Python.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

BLACK, WHITE, BLUE, GREY = (0, 0, 0), (255, 255, 255), (0, 0, 255), (128, 128, 128)


def bmp(path, pixels, palette, bits):
    """pixels: rows top to bottom of palette indexes."""
    height, width = len(pixels), len(pixels[0])
    colours = 1 << bits
    pal = list(palette) + [(0, 0, 0)] * (colours - len(palette))
    stride = ((width * bits + 31) // 32) * 4
    data = bytearray()
    for row in reversed(pixels):
        line = bytearray(stride)
        for x, index in enumerate(row):
            if bits == 8:
                line[x] = index
            else:
                shift = 4 if x % 2 == 0 else 0
                line[x // 2] |= index << shift
        data += line
    offset = 14 + 40 + 4 * colours
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835, colours, 0)
    with open(path, "wb") as f:
        f.write(header + info + b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in pal) + data)


def canvas(size, fill=0):
    return [[fill] * size for _ in range(size)]


def setup_pictures():
    # Palette: 0 white, 1 black, 2 blue.
    palette = [WHITE, BLACK, BLUE]
    out = os.path.join(ROOT, "res")
    # 39101: a small black triangle pointing down.
    p = canvas(16)
    for i in range(5):
        for x in range(4 + i, 12 - i):
            p[5 + i][x] = 1
    bmp(os.path.join(out, "setup_caption.bmp"), p, palette, 8)
    # 39102/39103: a square with a dashed border, empty or with a blue check mark.
    square = canvas(16)
    for i in range(2, 14):
        on = i % 2 == 0
        for (y, x) in ((2, i), (13, i), (i, 2), (i, 13)):
            square[y][x] = 1 if on else 0
    bmp(os.path.join(out, "setup_check_off.bmp"), square, palette, 4)
    checked = [row[:] for row in square]
    for x, y in ((4, 8), (5, 9), (6, 10), (7, 9), (8, 8), (9, 7), (10, 6), (11, 5)):
        checked[y][x] = checked[y - 1][x] = 2
    bmp(os.path.join(out, "setup_check_on.bmp"), checked, palette, 4)
    # 39104/39105: a black circle, empty or with a dot.
    ring = canvas(16)
    for y in range(16):
        for x in range(16):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            if 25 <= d <= 42:
                ring[y][x] = 1
    bmp(os.path.join(out, "setup_radio_off.bmp"), ring, palette, 4)
    dot = [row[:] for row in ring]
    for y in range(16):
        for x in range(16):
            if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 5:
                dot[y][x] = 1
    bmp(os.path.join(out, "setup_radio_on.bmp"), dot, palette, 4)


def ico(path, colour):
    """One 32x32 and one 16x16 image, 32 bits per pixel, a filled square of the colour."""
    images = []
    for size in (32, 16):
        xor = bytearray()
        for y in range(size):
            for x in range(size):
                inside = 2 <= x < size - 2 and 2 <= y < size - 2
                r, g, b = colour if inside else BLACK
                xor += bytes((b, g, r, 255))
        mask = bytes(((size + 31) // 32) * 4 * size)
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((size, info + bytes(xor) + mask))
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, body = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(path, "wb") as f:
        f.write(head + entries + body)


def test_files():
    out = os.path.join(ROOT, "tests", "res")
    ico(os.path.join(out, "main.ico"), (200, 0, 0))
    ico(os.path.join(out, "other.ico"), (0, 0, 200))
    # Tool-bar bitmap: four 32x32 images side by side, 16 colours.
    palette = [GREY, BLACK, WHITE, BLUE]
    p = [[0] * 128 for _ in range(32)]
    for i in range(4):
        for y in range(8, 24):
            for x in range(i * 32 + 8, i * 32 + 24):
                p[y][x] = 1 + i % 3
    bmp(os.path.join(out, "toolbar.bmp"), p, palette, 4)
    # Two 16x16 pictures for list and tree image lists.
    a = canvas(16, 2)
    b = canvas(16, 3)
    bmp(os.path.join(out, "small_a.bmp"), a, palette, 4)
    bmp(os.path.join(out, "small_b.bmp"), b, palette, 4)


if __name__ == "__main__":
    setup_pictures()
    test_files()
