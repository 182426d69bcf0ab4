# Writes a corpus of BMP files into the folder given as the first argument,
# made by Pillow, by ImageMagick's convert (BMP3, RLE8) and by hand here (RLE4,
# 16 bits 5-5-5 and 5-6-5, top-down copies of uncompressed files), and for
# every file N.bmp the file N.rgba: width and height (u32 little-endian) and
# the RGBA pixels Pillow decodes from it. Pillow stretches 16-bit fields to
# 0..255; the system's reader shifts them up with low bits zero, so for
# 16-bit files each channel is written reduced to its field's bits.
#
# With "decode FOLDER" it writes N.rgba (the same record, unreduced) for every
# N.bmp already in the folder instead. With "seed FOLDER" it writes the BMP files only, each after a 0 byte (the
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


def random_rgb(rng, width, height, colours):
    palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(colours)]
    image = Image.new("RGB", (width, height))
    image.putdata([palette[rng.randrange(colours)] for _ in range(width * height)])
    return image


def pillow_bytes(image):
    out = io.BytesIO()
    image.save(out, "BMP")
    return out.getvalue()


def magick_bytes(image, arguments):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in.png")
        target = os.path.join(folder, "out.bmp")
        image.save(source)
        subprocess.run([shutil.which("convert") or "convert", source] + arguments + ["BMP3:" + target], check=True)
        with open(target, "rb") as f:
            return f.read()


def file_header(pixel_offset, total):
    return b"BM" + struct.pack("<IHHI", total, 0, 0, pixel_offset)


def info_header(width, height, bits, compression, image_size, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image_size, 2835, 2835, colours, 0)


def assemble(width, height, bits, compression, table, rows_bytes):
    offset = 14 + 40 + len(table)
    return (file_header(offset, offset + len(rows_bytes)) +
            info_header(width, height, bits, compression, len(rows_bytes)) + table + rows_bytes)


def sixteen_bit(rng, width, height, masks):
    """Random 16-bit pixels, 5-5-5 without masks or with the given masks."""
    stride = ((width * 16 + 31) // 32) * 4
    values = [rng.randrange(65536) for _ in range(width * height)]
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(struct.pack("<H", v) for v in values[y * width:(y + 1) * width])
        rows += row + b"\0" * (stride - len(row))
    if masks is None:
        return assemble(width, height, 16, 0, b"", rows), (0x7C00, 0x03E0, 0x001F)
    return assemble(width, height, 16, 3, struct.pack("<3I", *masks), rows), masks


def palette_table(rng, count):
    return b"".join(bytes([rng.randrange(256), rng.randrange(256), rng.randrange(256), 0]) for _ in range(count))


def rle4(rng, width, height):
    """Rows of encoded runs (two alternating indexes) and absolute runs, and
    the same picture uncompressed: Pillow reads the twin, as its own RLE4
    decoding drops the last pixel of odd absolute runs."""
    data = b""
    indexes = []
    for y in range(height):
        row = []
        while len(row) < width:
            left = width - len(row)
            if left >= 3 and rng.random() < 0.5:
                count = rng.randint(3, min(left, 20))
                nibbles = [rng.randrange(16) for _ in range(count)]
                row += nibbles
                nibbles += [0] * ((-count) % 4)
                data += bytes([0, count]) + bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
            else:
                count = rng.randint(1, min(left, 255))
                value = rng.randrange(256)
                row += [(value >> 4) if i % 2 == 0 else (value & 15) for i in range(count)]
                data += bytes([count, value])
        indexes.append(row)
        data += b"\0\1" if y == height - 1 else b"\0\0"
    table = palette_table(rng, 16)
    stride = ((width * 4 + 31) // 32) * 4
    rows = b""
    for row in indexes:  # both files store the bottom row first
        nibbles = row + [0] * (stride * 2 - width)
        rows += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, stride * 2, 2))
    return assemble(width, height, 4, 2, table, data), assemble(width, height, 4, 0, table, rows)


def top_down(data):
    """The same picture with its uncompressed rows stored from the top."""
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<Ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    stride = ((width * bits + 31) // 32) * 4
    rows = [data[offset + i * stride:offset + (i + 1) * stride] for i in range(height)]
    flipped = bytearray(data[:offset] + b"".join(reversed(rows)) + data[offset + height * stride:])
    struct.pack_into("<i", flipped, 22, -height)
    return bytes(flipped)


def corpus(seed):
    rng = random.Random(seed)
    files = []  # (bytes, masks of a 16-bit file or None, the file Pillow reads instead or None)
    for width, height in [(1, 1), (5, 3), (13, 7), (32, 4), (33, 9)]:
        rgb = random_rgb(rng, width, height, 200)
        files.append((pillow_bytes(rgb), None))                                    # 24 bits
        files.append((pillow_bytes(rgb.convert("RGBA")), None))                    # 32 bits
        files.append((pillow_bytes(rgb.convert("1")), None))                       # 1 bit
        files.append((pillow_bytes(rgb.convert("L")), None))                       # 8 bits grey
        files.append((pillow_bytes(rgb.convert("P", palette=Image.ADAPTIVE, colors=50)), None))
        few = random_rgb(rng, width, height, 12)
        files.append((magick_bytes(few, ["-colors", "16"]), None))                 # 4 bits
        files.append((magick_bytes(random_rgb(rng, width, height, 60), ["-type", "Palette", "-compress", "RLE"]),
                      None))                                                       # RLE8
        files.append(sixteen_bit(rng, width, height, None))
        files.append(sixteen_bit(rng, width, height, (0xF800, 0x07E0, 0x001F)))
        rle, twin = rle4(rng, width, height)
        files.append((rle, None, twin))
    files = [(item + (None,))[:3] for item in files]
    files += [(top_down(data), masks, None) for data, masks, _ in files
              if struct.unpack_from("<I", data, 30)[0] in (0, 3)]
    return files


def reduced(value, mask):
    bits = bin(mask).count("1")
    return value & (0xFF00 >> min(bits, 8)) & 0xFF


def expected_rgba(data, masks):
    image = Image.open(io.BytesIO(data)).convert("RGBA")
    width, height = image.size
    pixels = bytearray()
    for r, g, b, a in image.getdata():
        if masks is not None:
            r, g, b = reduced(r, masks[0]), reduced(g, masks[1]), reduced(b, masks[2])
        pixels += bytes((r, g, b, 255))
    return struct.pack("<II", width, height) + bytes(pixels)


def main():
    if sys.argv[1] == "decode":
        folder = sys.argv[2]
        for name in os.listdir(folder):
            if name.endswith(".bmp"):
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                with open(os.path.join(folder, name[:-4] + ".rgba"), "wb") as f:
                    f.write(expected_rgba(data, None))
        return
    if sys.argv[1] == "seed":
        folder = sys.argv[2]
        for n, (data, _, _) in enumerate(corpus(11)):
            with open(os.path.join(folder, "bmp%d" % n), "wb") as f:
                f.write(b"\0" + data)
        return
    folder = sys.argv[1]
    for n, (data, masks, twin) in enumerate(corpus(7)):
        with open(os.path.join(folder, "%d.bmp" % n), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "%d.rgba" % n), "wb") as f:
            f.write(expected_rgba(twin or data, masks))


main()
