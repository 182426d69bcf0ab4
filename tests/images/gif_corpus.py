# Writes a corpus of GIF files with Pillow into the folder given as the first
# argument, and for every file N.gif the file N.frames: for each frame in
# order, its width and height (u32 little-endian) and the RGBA pixels Pillow
# decodes for the frame's own rectangle. Each frame is decoded by Pillow on
# its own: the file is cut into one file per image (header, screen, global
# table, the image's extensions and data), so that Pillow's painting of
# frames onto the screen does not mix frames together.
#
# With "decode FOLDER" it writes N.rgba (the same frame record) for every
# N.gif already in the folder instead; with "seed FOLDER COUNT" it writes the
# GIFs only, each after a 0 byte (the image reader fuzzer's "as a file" mode).
import io
import random
import struct
import sys

from PIL import Image


def sub_blocks_end(data, at):
    while data[at] != 0:
        at += data[at] + 1
    return at + 1


def split_images(data):
    """Yields (screen prefix, extensions, image block) for each image."""
    flags = data[10]
    at = 13 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
    prefix = data[:at]
    extensions = b""
    while at < len(data):
        kind = data[at]
        if kind == 0x21:
            end = sub_blocks_end(data, at + 2)
            if data[at + 1] == 0xF9:
                extensions = data[at:end]
            at = end
        elif kind == 0x2C:
            local = data[at + 9]
            start = at
            at += 10 + (3 * (2 << (local & 7)) if local & 0x80 else 0)
            end = sub_blocks_end(data, at + 1)
            yield prefix, extensions, data[start:end]
            extensions = b""
            at = end
        elif kind == 0x3B:
            return
        else:
            at += 1


def frame_pixels(prefix, extensions, image):
    left, top, width, height = struct.unpack("<4H", image[1:9])
    single = Image.open(io.BytesIO(prefix + extensions + image + b"\x3b"))
    single.load()
    rgba = single.convert("RGBA").crop((left, top, left + width, top + height))
    return struct.pack("<2I", width, height) + rgba.tobytes()


def random_palette(rng, count):
    return [rng.randrange(256) for _ in range(3 * count)]


def random_frame(rng, width, height, count, palette):
    frame = Image.new("P", (width, height))
    frame.putpalette(palette)
    pixels = []
    while len(pixels) < width * height:
        pixels += [rng.randrange(count)] * rng.choice((1, 1, 2, 5, 17))
    frame.putdata(pixels[: width * height])
    return frame


def make_gif(rng):
    width, height = rng.randrange(1, 90), rng.randrange(1, 120)
    bits = rng.randrange(1, 9)
    count = 1 << bits
    frames = []
    shared = random_palette(rng, count)
    for _ in range(rng.choice((1, 1, 2, 3, 5))):
        if frames and rng.random() < 0.5:
            # A changed patch: Pillow writes only its rectangle.
            frame = frames[-1].copy()
            left, top = rng.randrange(width), rng.randrange(height)
            patch = (rng.randrange(1, width - left + 1), rng.randrange(1, height - top + 1))
            frame.paste(random_frame(rng, *patch, count, shared), (left, top))
            frames.append(frame)
            continue
        palette = shared if rng.random() < 0.5 else random_palette(rng, count)
        frames.append(random_frame(rng, width, height, count, palette))
    options = {
        "interlace": rng.random() < 0.5,
        "optimize": rng.random() < 0.3,
        "duration": rng.choice((0, 40, 100)),
        "disposal": rng.randrange(0, 4),
    }
    if rng.random() < 0.4:
        options["transparency"] = rng.randrange(count)
    if rng.random() < 0.5:
        options["loop"] = rng.choice((0, 3))
    out = io.BytesIO()
    if len(frames) > 1:
        frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], **options)
    else:
        frames[0].save(out, "GIF", **options)
    return out.getvalue()


def decode_folder(folder):
    """Writes N.rgba beside every N.gif: Pillow's RGBA of its first frame."""
    import glob
    for path in glob.glob(f"{folder}/*.gif"):
        with open(path, "rb") as f:
            data = f.read()
        with open(path[:-4] + ".rgba", "wb") as f:
            f.write(frame_pixels(*next(split_images(data))))


def main():
    if sys.argv[1] == "decode":
        decode_folder(sys.argv[2])
        return
    if sys.argv[1] == "seed":
        rng = random.Random(72)
        for n in range(int(sys.argv[3])):
            with open(f"{sys.argv[2]}/{n}.gif", "wb") as f:
                f.write(b"\x00" + make_gif(rng))
        return
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(71)
    for n in range(count):
        data = make_gif(rng)
        with open(f"{folder}/{n}.gif", "wb") as f:
            f.write(data)
        with open(f"{folder}/{n}.frames", "wb") as f:
            for parts in split_images(data):
                f.write(frame_pixels(*parts))


main()
