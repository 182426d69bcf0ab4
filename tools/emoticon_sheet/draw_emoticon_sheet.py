#!/usr/bin/env python3
"""Draws the emoticon sheet: 672 x 273 pixels, 32 x 13 cells of 21 x 21.

Every cell is a small face whose eyes, mouth and colour follow the cell
number, except the cells that the toolbar and the people list show as
pictograms (microphone, speaker, webcam, person, magnifier, house, help,
group, palette, text size, quit). The background is the chat's dark grey.

Usage: draw_emoticon_sheet.py OUTPUT.png
"""
import struct
import sys
import zlib

CELL = 21
COLUMNS, ROWS = 32, 13
WIDTH, HEIGHT = CELL * COLUMNS, CELL * ROWS
BACKGROUND = (0x3E, 0x3E, 0x3E)

pixels = [[BACKGROUND for _ in range(WIDTH)] for _ in range(HEIGHT)]


def put(x, y, colour):
    if 0 <= x < WIDTH and 0 <= y < HEIGHT:
        pixels[y][x] = colour


def disc(cx, cy, r, colour, ox, oy):
    for y in range(-r, r + 1):
        for x in range(-r, r + 1):
            if x * x + y * y <= r * r + r // 2:
                put(ox + cx + x, oy + cy + y, colour)


def rect(x0, y0, x1, y1, colour, ox, oy):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(ox + x, oy + y, colour)


def line(x0, y0, x1, y1, colour, ox, oy):
    steps = max(abs(x1 - x0), abs(y1 - y0), 1)
    for i in range(steps + 1):
        put(ox + x0 + (x1 - x0) * i // steps, oy + y0 + (y1 - y0) * i // steps, colour)


BLACK = (0x20, 0x20, 0x20)
WHITE = (0xF0, 0xF0, 0xF0)
FACE_COLOURS = [(0xF8, 0xD0, 0x30), (0xF0, 0xA0, 0x30), (0x90, 0xD0, 0x60), (0x70, 0xB0, 0xF0),
                (0xF0, 0x80, 0x90), (0xC0, 0x90, 0xF0)]


def face(n, ox, oy):
    colour = FACE_COLOURS[(n // 7) % len(FACE_COLOURS)]
    disc(10, 10, 9, colour, ox, oy)
    eyes = n % 3
    if eyes == 0:
        rect(6, 6, 7, 8, BLACK, ox, oy)
        rect(13, 6, 14, 8, BLACK, ox, oy)
    elif eyes == 1:
        line(5, 7, 8, 7, BLACK, ox, oy)
        rect(13, 6, 14, 8, BLACK, ox, oy)
    else:
        line(5, 8, 8, 6, BLACK, ox, oy)
        line(12, 6, 15, 8, BLACK, ox, oy)
    mouth = (n // 3) % 4
    if mouth == 0:
        line(6, 13, 10, 15, BLACK, ox, oy)
        line(10, 15, 14, 13, BLACK, ox, oy)
    elif mouth == 1:
        line(6, 15, 10, 13, BLACK, ox, oy)
        line(10, 13, 14, 15, BLACK, ox, oy)
    elif mouth == 2:
        disc(10, 14, 2, BLACK, ox, oy)
    else:
        line(6, 14, 14, 14, BLACK, ox, oy)


def microphone(ox, oy, colour=(0xD0, 0xD0, 0xD0)):
    rect(8, 2, 12, 11, colour, ox, oy)
    line(5, 9, 5, 12, colour, ox, oy)
    line(15, 9, 15, 12, colour, ox, oy)
    line(5, 12, 10, 15, colour, ox, oy)
    line(15, 12, 10, 15, colour, ox, oy)
    line(10, 15, 10, 18, colour, ox, oy)
    line(6, 18, 14, 18, colour, ox, oy)


def speaker(ox, oy):
    c = (0xD0, 0xD0, 0xD0)
    rect(3, 8, 6, 12, c, ox, oy)
    for i in range(5):
        line(7 + i, 8 - i, 7 + i, 12 + i, c, ox, oy)
    line(14, 6, 16, 10, c, ox, oy)
    line(16, 10, 14, 14, c, ox, oy)
    line(17, 4, 19, 10, c, ox, oy)
    line(19, 10, 17, 16, c, ox, oy)


def webcam(ox, oy, colour=(0x60, 0xA0, 0xF0)):
    disc(10, 9, 7, colour, ox, oy)
    disc(10, 9, 3, BLACK, ox, oy)
    rect(6, 17, 14, 19, colour, ox, oy)


def person(ox, oy, colour=(0xF0, 0xC0, 0x80), dx=0):
    disc(10 + dx, 6, 4, colour, ox, oy)
    rect(5 + dx, 12, 15 + dx, 19, colour, ox, oy)


def magnifier(ox, oy):
    c = (0xD0, 0xD0, 0xD0)
    disc(8, 8, 6, c, ox, oy)
    disc(8, 8, 4, BACKGROUND, ox, oy)
    for i in range(3):
        line(12 + i, 13, 18 + i, 19, c, ox, oy)


def house(ox, oy):
    c = (0xE0, 0x90, 0x60)
    for i in range(8):
        line(10 - i, 2 + i, 10 + i, 2 + i, c, ox, oy)
    rect(4, 10, 16, 19, c, ox, oy)
    rect(9, 14, 11, 19, BACKGROUND, ox, oy)


def question(ox, oy):
    c = (0x60, 0xD0, 0x60)
    disc(10, 10, 9, c, ox, oy)
    line(7, 6, 10, 4, WHITE, ox, oy)
    line(10, 4, 13, 6, WHITE, ox, oy)
    line(13, 6, 10, 10, WHITE, ox, oy)
    line(10, 10, 10, 12, WHITE, ox, oy)
    rect(9, 15, 11, 16, WHITE, ox, oy)


def group(ox, oy):
    person(ox, oy, (0xA0, 0xC0, 0xF0), -4)
    person(ox, oy, (0xF0, 0xC0, 0x80), 4)


def palette(ox, oy):
    disc(10, 10, 9, (0xD0, 0xB0, 0x80), ox, oy)
    disc(6, 7, 2, (0xE0, 0x30, 0x30), ox, oy)
    disc(11, 5, 2, (0x30, 0xC0, 0x30), ox, oy)
    disc(15, 9, 2, (0x30, 0x60, 0xE0), ox, oy)
    disc(8, 14, 2, BACKGROUND, ox, oy)


def text_size(ox, oy):
    c = (0xF0, 0xF0, 0xF0)
    line(3, 18, 9, 3, c, ox, oy)
    line(9, 3, 15, 18, c, ox, oy)
    line(6, 12, 12, 12, c, ox, oy)
    line(15, 10, 18, 18, c, ox, oy)
    line(18, 18, 19, 14, c, ox, oy)


def quit_cross(ox, oy):
    c = (0xE0, 0x40, 0x40)
    rect(2, 2, 18, 18, c, ox, oy)
    for i in range(3):
        line(5 + i, 5, 15 + i - 2, 15, WHITE, ox, oy)
        line(15 - i, 5, 5 - i + 2, 15, WHITE, ox, oy)


PICTOGRAMS = {
    128: microphone, 244: speaker, 86: webcam, 58: person, 75: magnifier, 70: house, 95: question,
    127: lambda ox, oy: microphone(ox, oy, (0xF0, 0xD0, 0x60)), 387: group,
    43: lambda ox, oy: webcam(ox, oy, (0xF0, 0xD0, 0x60)), 42: palette, 131: text_size, 59: quit_cross,
}

for n in range(COLUMNS * ROWS):
    ox, oy = CELL * (n % COLUMNS), CELL * (n // COLUMNS)
    PICTOGRAMS.get(n, lambda x, y, n=n: face(n, x, y))(ox, oy)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)
png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)) +
       png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
with open(sys.argv[1], "wb") as out:
    out.write(png)
