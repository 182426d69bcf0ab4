#!/usr/bin/python3
"""Writes a binary glTF file from a small description, for the reader's tests.

Usage: glb_fixture.py DESCRIPTION.json OUT.glb

The description holds "gltf" (the JSON document, without buffers), "views"
(a list of data blocks, each {"f32": [...]}, {"u8": [...]}, {"u16": [...]},
{"u32": [...]} (a text such as "nan" in an f32 list is that float) or
{"base64": "..."} or {"png": {"size": [w, h], "rgba": [r, g, b, a]}} (a PNG file of one colour), optionally with "stride") and the
options "no_bin" (leave the binary chunk out), "length_delta" (added to the
header's total length) and "keep_buffers" (the document brings its own
buffers and views). Each block becomes one buffer view of buffer 0, aligned
to 4 bytes.
"""
import base64
import json
import struct
import sys

FORMATS = {"f32": "<f", "u8": "<B", "u16": "<H", "u32": "<I"}


def png_bytes(png):
    import io
    from PIL import Image
    image = Image.new("RGBA", tuple(png["size"]), tuple(png["rgba"]))
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def block_bytes(view):
    if "png" in view:
        return png_bytes(view["png"])
    if "base64" in view:
        return base64.b64decode(view["base64"])
    for key, fmt in FORMATS.items():
        if key in view:
            return b"".join(struct.pack(fmt, float(x) if isinstance(x, str) else x) for x in view[key])
    raise ValueError("unknown view " + repr(view))


def pad(data, byte):
    return data + byte * ((4 - len(data) % 4) % 4)


def main():
    desc = json.load(open(sys.argv[1]))
    doc = desc["gltf"]
    binary = b""
    if not desc.get("keep_buffers"):
        views = []
        for view in desc.get("views", []):
            data = block_bytes(view)
            entry = {"buffer": 0, "byteOffset": len(binary), "byteLength": len(data)}
            if "stride" in view:
                entry["byteStride"] = view["stride"]
            views.append(entry)
            binary = pad(binary + data, b"\0")
        if views:
            doc["bufferViews"] = views
            doc["buffers"] = [{"byteLength": len(binary)}]
    text = pad(json.dumps(doc).encode("utf-8"), b" ")
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text
    if not desc.get("no_bin"):
        chunks += struct.pack("<II", len(binary), 0x004E4942) + binary
    total = 12 + len(chunks) + desc.get("length_delta", 0)
    with open(sys.argv[2], "wb") as out:
        out.write(b"glTF" + struct.pack("<II", 2, total) + chunks)


main()
