# Writes a corpus of PCX files into the folder given as the first argument,
# made by Pillow (8-bit palette, three-plane colour) and by netpbm's ppmtopcx
# (-8bit, -24bit, and 1-bit from a two-colour bitmap), and for every
# file N.pcx the file N.rgba: width and height (u32 little-endian) and the
# RGBA pixels Pillow decodes from it. Pillow's own 1-bit files are left out:
# Pillow writes a header palette whose entry 1 is black and reads 1-bit files
# as black and white whatever their palette says, while the reader takes the
# colours from the palette.
#
# With "seed FOLDER" it writes the PCX files only, each after a 0 byte (the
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
    image.save(out, "PCX")
    return out.getvalue()


def netpbm_bytes(image, suffix, arguments):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in." + suffix)
        image.save(source)
        tool = shutil.which("ppmtopcx") or "/usr/bin/ppmtopcx"
        return subprocess.run([tool] + arguments + [source], check=True, capture_output=True).stdout


def corpus(seed):
    rng = random.Random(seed)
    files = []
    for width, height in [(2, 1), (5, 3), (13, 7), (32, 4), (33, 9), (70, 5)]:
        rgb = random_rgb(rng, width, height, 40)
        files.append(pillow_bytes(rgb))
        files.append(pillow_bytes(rgb.convert("L")))
        files.append(pillow_bytes(rgb.convert("P", palette=Image.ADAPTIVE, colors=30)))
        files.append(netpbm_bytes(rgb, "ppm", ["-8bit"]))
        files.append(netpbm_bytes(rgb, "ppm", ["-24bit"]))
        files.append(netpbm_bytes(rgb.convert("1"), "pbm", []))
    return files


def expected_rgba(data):
    image = Image.open(io.BytesIO(data)).convert("RGBA")
    width, height = image.size
    return struct.pack("<II", width, height) + b"".join(bytes(p) for p in image.getdata())


def main():
    if sys.argv[1] == "seed":
        for n, data in enumerate(corpus(13)):
            with open(os.path.join(sys.argv[2], "pcx%d" % n), "wb") as f:
                f.write(b"\0" + data)
        return
    folder = sys.argv[1]
    for n, data in enumerate(corpus(5)):
        with open(os.path.join(folder, "%d.pcx" % n), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "%d.rgba" % n), "wb") as f:
            f.write(expected_rgba(data))


main()
