# Writes a corpus of black-and-white fax TIFF files into the folder given as
# the first argument, made by Pillow (group4, group3, tiff_ccitt) and by
# libtiff's tiffcp (-c g4, -c g3:1d, -c g3:1d:fill, big-endian, strips of 8
# rows, fill order 2), plus copies with photometric 0 and without
# StripByteCounts; and for every file N.tif the file N.rgba: width and height
# (u32 little-endian) and the RGBA pixels Pillow (libtiff) decodes from it,
# or from the file it was copied from.
#
# With "seed FOLDER" it writes the TIFF files only, each after a 0 byte (the
# image reader fuzzer's "as a file" mode).
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image


def random_bilevel(rng, width, height):
    image = Image.new("1", (width, height))
    pixels = []
    value = 1
    for _ in range(width * height):
        if rng.random() < 0.15:
            value = 1 - value
        pixels.append(value)
    image.putdata(pixels)
    return image


def pillow_bytes(image, compression):
    out = io.BytesIO()
    image.save(out, "TIFF", compression=compression)
    return out.getvalue()


def tiffcp_bytes(image, arguments):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.tif")
        target = os.path.join(folder, "out.tif")
        image.save(source, "TIFF")
        subprocess.run([shutil.which("tiffcp") or "/usr/bin/tiffcp"] + arguments + [source, target], check=True)
        with open(target, "rb") as f:
            return f.read()


def entries(data):
    """(byte order, directory offset, [(entry offset, tag, type, count, value)])"""
    order = "<" if data[:2] == b"II" else ">"
    directory = struct.unpack_from(order + "I", data, 4)[0]
    count = struct.unpack_from(order + "H", data, directory)[0]
    found = []
    for i in range(count):
        at = directory + 2 + 12 * i
        tag, kind, n = struct.unpack_from(order + "HHI", data, at)
        found.append((at, tag, kind, n))
    return order, found


def patched(data, tag, change):
    order, found = entries(data)
    out = bytearray(data)
    for at, entry_tag, kind, n in found:
        if entry_tag == tag:
            change(out, order, at, kind)
    return bytes(out)


def white_is_zero(data):
    def change(out, order, at, kind):
        struct.pack_into(order + "H", out, at + 8, 1 - struct.unpack_from(order + "H", out, at + 8)[0])
    return patched(data, 262, change)


def without_byte_counts(data):
    def change(out, order, at, kind):
        struct.pack_into(order + "H", out, at, 65000)  # a tag nobody reads
    return patched(data, 279, change)


def corpus(seed):
    rng = random.Random(seed)
    files = []  # (bytes, the file whose pixels it has)
    for width, height in [(1, 1), (7, 3), (40, 12), (100, 25), (333, 17), (1728, 20)]:
        image = random_bilevel(rng, width, height)
        made = [
            pillow_bytes(image, "group4"),
            pillow_bytes(image, "group3"),
            pillow_bytes(image, "tiff_ccitt"),
            tiffcp_bytes(image, ["-c", "g4"]),
            tiffcp_bytes(image, ["-c", "g3:1d"]),
            tiffcp_bytes(image, ["-c", "g3:1d:fill"]),
            tiffcp_bytes(image, ["-c", "g4", "-B"]),
            tiffcp_bytes(image, ["-c", "g4", "-r", "8"]),
            tiffcp_bytes(image, ["-c", "g3:1d", "-r", "8", "-L"]),
            tiffcp_bytes(image, ["-c", "g4", "-f", "lsb2msb"]),
        ]
        for data in made:
            files.append((data, data))
        files.append((white_is_zero(made[3]), white_is_zero(made[3])))
        files.append((without_byte_counts(made[7]), made[7]))
    return files


def expected_rgba(data):
    image = Image.open(io.BytesIO(data)).convert("L")
    width, height = image.size
    return struct.pack("<II", width, height) + b"".join(bytes((v, v, v, 255)) for v in image.getdata())


def hand_made(width, height, compression, data):
    """A little-endian file with one strip right after the header."""
    entries = [(256, 4, width), (257, 4, height), (259, 3, compression), (262, 3, 0), (273, 4, 8), (279, 4, len(data))]
    directory = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        directory += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    return b"II" + struct.pack("<HI", 42, 8 + len(data)) + data + directory + b"\0\0\0\0"


def bits(text):
    text += "0" * (-len(text) % 8)
    return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))


def main():
    if sys.argv[1] == "seed":
        seeds = [data for data, _ in corpus(17)]
        seeds.append(hand_made(8, 1, 4, bits(("001" "00110101" "0000110111") * 40)))  # only zero runs: -10
        seeds.append(hand_made(60000, 60000, 2, bits("1000")))                       # too large: -4
        for n, data in enumerate(seeds):
            with open(os.path.join(sys.argv[2], "tiff%d" % n), "wb") as f:
                f.write(b"\0" + data)
        return
    folder = sys.argv[1]
    for n, (data, source) in enumerate(corpus(3)):
        with open(os.path.join(folder, "%d.tif" % n), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "%d.rgba" % n), "wb") as f:
            f.write(expected_rgba(source))


main()
