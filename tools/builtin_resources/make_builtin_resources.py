#!/usr/bin/env python3
"""Writes the built-in pictures and data of the 3D view, deterministically.

Pictures (PNG, RGBA):
  1100.png  Earth colour map, 512 x 256 (oceans, continents, ice caps)
  1101.png  Earth normal map, 318 x 159 (from the same heights)
  1900.png  stone ground texture, 128 x 128, tiling
  2000.png  default land texture (grass and earth), 256 x 256, tiling
  2010.png  sun disc, 650 x 649, white-yellow with a soft rim
  2020.png  moon map, 512 x 256, grey with craters
  5510.png  star sprite, 32 x 32 white disc
  8000.png  microphone icon, 157 x 157, on a transparent background
Records:
  5500.bin  star catalogue: 5000 records of 6 bytes (longitude i16 in
            pi/16384 steps, latitude i16 in pi/65536 steps, brightness,
            blue)
  3050.bin, 3150.bin  the two bodies' skeletons: 159 records of 72 bytes
            (u32 joint number, i32 parent index, 16 f32 matrix, row-vector
            form with the rest position in the fourth row, metres)

Everything follows from this file alone (a fixed-seed generator).

Usage: make_builtin_resources.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import zlib


# ---- PNG -----------------------------------------------------------------

def write_png(path, width, height, rgba):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        rows += rgba[y * width * 4:(y + 1) * width * 4]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
                chunk(b"IEND", b""))


# ---- Fixed-seed randomness and noise ---------------------------------------

class Lcg:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state

    def unit(self):
        return self.next() / 4294967296.0


def lattice(ix, iy, seed):
    h = (ix * 374761393 + iy * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0


def value_noise(x, y, seed, period_x):
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)

    def at(a, b):
        return lattice(a % period_x, b, seed)

    top = at(ix, iy) * (1 - sx) + at(ix + 1, iy) * sx
    bottom = at(ix, iy + 1) * (1 - sx) + at(ix + 1, iy + 1) * sx
    return top * (1 - sy) + bottom * sy


def fractal(x, y, seed, period_x, octaves=5):
    total, amplitude, scale, norm = 0.0, 1.0, 1.0, 0.0
    for o in range(octaves):
        total += amplitude * value_noise(x * scale, y * scale, seed + o, period_x * int(scale))
        norm += amplitude
        amplitude *= 0.5
        scale *= 2
    return total / norm


def clamp_byte(v):
    return max(0, min(255, int(round(v))))


# ---- Earth ---------------------------------------------------------------

def earth_height(u, v):
    # u, v in [0, 1); 8 noise cells around the globe, wrapping in u.
    return fractal(u * 8, v * 4, 11, 8)


def earth_colour(width, height):
    out = bytearray()
    for y in range(height):
        v = (y + 0.5) / height
        latitude = abs(v - 0.5) * 2
        for x in range(width):
            h = earth_height((x + 0.5) / width, v)
            if latitude > 0.88:
                c = (235, 240, 245)
            elif h < 0.52:
                depth = (0.52 - h) / 0.52
                c = (20, 60 - 30 * depth, 140 - 60 * depth)
            elif latitude > 0.75:
                c = (200, 205, 200)
            elif latitude < 0.3 and h < 0.6:
                c = (180, 160, 100)
            else:
                g = (h - 0.52) / 0.48
                c = (50 + 90 * g, 110 + 40 * g, 40 + 30 * g)
            out += bytes((clamp_byte(c[0]), clamp_byte(c[1]), clamp_byte(c[2]), 255))
    return out


def earth_normals(width, height):
    out = bytearray()
    for y in range(height):
        v = (y + 0.5) / height
        for x in range(width):
            u = (x + 0.5) / width
            du = (earth_height(u + 1.0 / width, v) - earth_height(u - 1.0 / width, v)) * 6
            dv = (earth_height(u, v + 1.0 / height) - earth_height(u, v - 1.0 / height)) * 6
            if earth_height(u, v) < 0.52:
                du = dv = 0.0
            n = (-du, -dv, 1.0)
            length = math.sqrt(n[0] ** 2 + n[1] ** 2 + n[2] ** 2)
            out += bytes(clamp_byte((c / length * 0.5 + 0.5) * 255) for c in n) + b"\xff"
    return out


# ---- Stone, sun, moon, star, microphone -------------------------------------

def stone(size):
    rng = Lcg(1900)
    cells = [(rng.unit() * size, rng.unit() * size, 0.55 + 0.35 * rng.unit()) for _ in range(24)]
    out = bytearray()
    for y in range(size):
        for x in range(size):
            nearest, second, shade = 1e9, 1e9, 0.5
            for cx, cy, s in cells:
                dx = min(abs(x - cx), size - abs(x - cx))
                dy = min(abs(y - cy), size - abs(y - cy))
                d = math.hypot(dx, dy)
                if d < nearest:
                    nearest, second, shade = d, nearest, s
                elif d < second:
                    second = d
            edge = min(1.0, (second - nearest) / 3.0)
            grain = fractal(x / size * 16, y / size * 16, 19, 16, 3)
            g = (shade * (0.6 + 0.4 * edge) + 0.15 * (grain - 0.5)) * 255
            out += bytes((clamp_byte(g), clamp_byte(g * 0.97), clamp_byte(g * 0.92), 255))
    return out


def tiling_noise(x, y, seed, period):
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)

    def at(a, b):
        return lattice(a % period, b % period, seed)

    top = at(ix, iy) * (1 - sx) + at(ix + 1, iy) * sx
    bottom = at(ix, iy + 1) * (1 - sx) + at(ix + 1, iy + 1) * sx
    return top * (1 - sy) + bottom * sy


def land(size):
    out = bytearray()
    for y in range(size):
        for x in range(size):
            total, amplitude, norm = 0.0, 1.0, 0.0
            for o in range(5):
                period = 8 << o
                total += amplitude * tiling_noise(x / size * period, y / size * period, 2000 + o, period)
                norm += amplitude
                amplitude *= 0.55
            n = total / norm
            grass = min(1.0, max(0.0, (n - 0.38) * 4.0))
            fine = tiling_noise(x / size * 64, y / size * 64, 2007, 64) - 0.5
            r = (0.40 * (1 - grass) + 0.30 * grass + 0.10 * fine) * 255
            g = (0.32 * (1 - grass) + 0.47 * grass + 0.12 * fine) * 255
            b = (0.22 * (1 - grass) + 0.18 * grass + 0.06 * fine) * 255
            out += bytes((clamp_byte(r), clamp_byte(g), clamp_byte(b), 255))
    return out


def sun(width, height):
    out = bytearray()
    cx, cy, r = (width - 1) / 2, (height - 1) / 2, min(width, height) / 2
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - cx, y - cy) / r
            if d < 0.45:
                a = 255
            elif d < 1.0:
                a = 255 * ((1.0 - d) / 0.55) ** 2
            else:
                a = 0
            warm = max(0.0, min(1.0, d / 0.45))
            out += bytes((255, clamp_byte(250 - 30 * warm), clamp_byte(235 - 90 * warm), clamp_byte(a)))
    return out


def moon(width, height):
    rng = Lcg(2020)
    craters = [(rng.unit(), 0.1 + 0.8 * rng.unit(), 0.01 + 0.05 * rng.unit()) for _ in range(60)]
    out = bytearray()
    for y in range(height):
        v = (y + 0.5) / height
        for x in range(width):
            u = (x + 0.5) / width
            g = 0.55 + 0.3 * (fractal(u * 6, v * 3, 23, 6) - 0.5)
            if fractal(u * 3, v * 1.5, 29, 3, 3) < 0.45:
                g -= 0.15  # the dark plains
            for cu, cv, cr in craters:
                du = min(abs(u - cu), 1 - abs(u - cu)) * 2
                d = math.hypot(du, v - cv) / cr
                if d < 1.0:
                    g += -0.12 * (1 - d) if d < 0.8 else 0.1
            out += bytes((clamp_byte(g * 255),) * 3) + b"\xff"
    return out


def star(size):
    out = bytearray()
    c = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - c, y - c) / (size / 2)
            a = 255 * max(0.0, 1.0 - d) ** 1.5
            out += bytes((255, 255, 255, clamp_byte(a)))
    return out


def microphone(size):
    out = bytearray()
    c = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            a = 0
            dx = x - c
            # The head: a capsule 44 wide from y 18 to 92.
            if abs(dx) <= 22 and 40 <= y <= 70:
                a = 255
            elif math.hypot(dx, y - 40) <= 22 or math.hypot(dx, y - 70) <= 22:
                a = 255
            # The holder: a U of thickness 7 around the head.
            ring = math.hypot(dx, y - 72)
            if y >= 72 and 32 <= ring <= 39:
                a = 255
            if 60 <= y <= 72 and 32 <= abs(dx) <= 39:
                a = 255
            # Stand and foot.
            if abs(dx) <= 4 and 110 <= y <= 132:
                a = 255
            if abs(dx) <= 30 and 132 <= y <= 139:
                a = 255
            grille = a and abs(dx) <= 22 and 25 <= y <= 85 and (y % 8 < 2)
            shade = 90 if grille else 235
            out += bytes((shade, shade, shade, a))
    return out


# ---- Star catalogue ----------------------------------------------------------

def star_catalogue(count):
    rng = Lcg(5500)
    out = bytearray()
    for _ in range(count):
        longitude = int(rng.unit() * 65536) - 32768          # -pi .. pi in pi/16384 steps
        latitude = int(math.asin(2 * rng.unit() - 1) / math.pi * 65536)  # uniform over the sphere
        latitude = max(-32768, min(32767, latitude))
        brightness = int(64 * rng.unit() ** 2)  # a few bright, many faint
        blue = int(255 * rng.unit())
        out += struct.pack("<hhBB", longitude, latitude, brightness, blue)
    return out


# ---- Skeleton --------------------------------------------------------------

# The 159 joints in number order with their parent and their rest offset
# from the parent (x right of the figure's left side, y up, z forward, metres).
# Joints with a capital name are collision volumes and attachment helpers
# that sit on their parent.
SKELETON = [
    ("mPelvis", None, (0, 1.067, 0)), ("PELVIS", "mPelvis", (0, 0, 0)), ("BUTT", "mPelvis", (0, -0.05, -0.1)),
    ("mSpine1", "mPelvis", (0, 0.084, 0)), ("mSpine2", "mSpine1", (0, -0.084, 0)),
    ("mTorso", "mSpine2", (0, 0.084, 0)), ("BELLY", "mTorso", (0, 0.03, 0.09)),
    ("LEFT_HANDLE", "mTorso", (0.1, 0.06, 0)), ("RIGHT_HANDLE", "mTorso", (-0.1, 0.06, 0)),
    ("LOWER_BACK", "mTorso", (0, 0.02, -0.08)), ("mSpine3", "mTorso", (0, 0.205, -0.015)),
    ("mSpine4", "mSpine3", (0, -0.205, 0.015)), ("mChest", "mSpine4", (0, 0.205, -0.015)),
    ("CHEST", "mChest", (0, 0.03, 0.05)), ("LEFT_PEC", "mChest", (0.08, -0.02, 0.1)),
    ("RIGHT_PEC", "mChest", (-0.08, -0.02, 0.1)), ("UPPER_BACK", "mChest", (0, 0.05, -0.08)),
    ("mNeck", "mChest", (0, 0.251, -0.01)), ("NECK", "mNeck", (0, 0.02, 0)),
    ("mHead", "mNeck", (0, 0.076, 0)), ("HEAD", "mHead", (0, 0.06, 0)), ("mSkull", "mHead", (0, 0.079, 0)),
    ("mEyeRight", "mHead", (-0.036, 0.079, 0.098)), ("mEyeLeft", "mHead", (0.036, 0.079, 0.098)),
    ("mFaceRoot", "mHead", (0, 0.045, 0.025)),
]
FACE = [
    ("mFaceEyeAltRight", (-0.036, 0.034, 0.073)), ("mFaceEyeAltLeft", (0.036, 0.034, 0.073)),
    ("mFaceForeheadLeft", (0.035, 0.083, 0.07)), ("mFaceForeheadRight", (-0.035, 0.083, 0.07)),
    ("mFaceEyebrowOuterLeft", (0.051, 0.05, 0.06)), ("mFaceEyebrowCenterLeft", (0.043, 0.056, 0.07)),
    ("mFaceEyebrowInnerLeft", (0.022, 0.051, 0.075)), ("mFaceEyebrowOuterRight", (-0.051, 0.05, 0.06)),
    ("mFaceEyebrowCenterRight", (-0.043, 0.056, 0.07)), ("mFaceEyebrowInnerRight", (-0.022, 0.051, 0.075)),
    ("mFaceEyeLidUpperLeft", (0.036, 0.037, 0.073)), ("mFaceEyeLidLowerLeft", (0.036, 0.031, 0.073)),
    ("mFaceEyeLidUpperRight", (-0.036, 0.037, 0.073)), ("mFaceEyeLidLowerRight", (-0.036, 0.031, 0.073)),
    ("mFaceEar1Left", (0.08, 0.018, -0.002)), ("mFaceEar2Left", (0.087, 0.033, -0.018)),
    ("mFaceEar1Right", (-0.08, 0.018, -0.002)), ("mFaceEar2Right", (-0.087, 0.033, -0.018)),
    ("mFaceNoseLeft", (0.015, -0.004, 0.086)), ("mFaceNoseCenter", (0, 0, 0.102)),
    ("mFaceNoseRight", (-0.015, -0.004, 0.086)), ("mFaceCheekLowerLeft", (0.034, -0.031, 0.05)),
    ("mFaceCheekUpperLeft", (0.034, -0.013, 0.07)), ("mFaceCheekLowerRight", (-0.034, -0.031, 0.05)),
    ("mFaceCheekUpperRight", (-0.034, -0.013, 0.07)), ("mFaceJaw", (0, -0.015, -0.001)),
    ("mFaceChin", (0, -0.062, 0.074)), ("mFaceTeethLower", (0, -0.031, 0.021)),
    ("mFaceLipLowerLeft", (0.017, -0.038, 0.077)), ("mFaceLipLowerRight", (-0.017, -0.038, 0.077)),
    ("mFaceLipLowerCenter", (0, -0.039, 0.08)), ("mFaceTongueBase", (0, -0.028, 0.039)),
    ("mFaceTongueTip", (0, -0.027, 0.061)), ("mFaceJawShaper", (0, 0, 0)),
    ("mFaceForeheadCenter", (0, 0.065, 0.069)), ("mFaceNoseBase", (0, -0.015, 0.094)),
    ("mFaceTeethUpper", (0, -0.03, 0.02)), ("mFaceLipUpperLeft", (0.017, -0.025, 0.081)),
    ("mFaceLipUpperRight", (-0.017, -0.025, 0.081)), ("mFaceLipCornerLeft", (0.028, -0.031, 0.073)),
    ("mFaceLipCornerRight", (-0.028, -0.031, 0.073)), ("mFaceLipUpperCenter", (0, -0.024, 0.084)),
    ("mFaceEyecornerInnerLeft", (0.024, 0.034, 0.078)), ("mFaceEyecornerInnerRight", (-0.024, 0.034, 0.078)),
    ("mFaceNoseBridge", (0, 0.032, 0.091)),
]
SKELETON += [(name, "mFaceRoot", offset) for name, offset in FACE]


def arm(side, s):
    """Collar to fingertips; s = 1 for the left arm, -1 for the right."""
    upper = "L" if s > 0 else "R"
    joints = [
        ("mCollar" + side, "mChest", (s * 0.071, 0.21, -0.02)), (upper + "_CLAVICLE", "mCollar" + side, (s * 0.04, 0, 0)),
        ("mShoulder" + side, "mCollar" + side, (s * 0.079, 0, 0)), (upper + "_UPPER_ARM", "mShoulder" + side, (s * 0.12, 0, 0)),
        ("mElbow" + side, "mShoulder" + side, (s * 0.248, 0, 0)), (upper + "_LOWER_ARM", "mElbow" + side, (s * 0.1, 0, 0)),
        ("mWrist" + side, "mElbow" + side, (s * 0.205, 0, 0)), (upper + "_HAND", "mWrist" + side, (s * 0.04, 0, 0)),
    ]
    for finger, (dz, length) in (("Middle", (0.0, 0.04)), ("Index", (0.02, 0.038)), ("Ring", (-0.02, 0.036)),
                                 ("Pinky", (-0.035, 0.03))):
        joints.append(("mHand%s1%s" % (finger, side), "mWrist" + side, (s * 0.075, -0.005, dz)))
        joints.append(("mHand%s2%s" % (finger, side), "mHand%s1%s" % (finger, side), (s * length, 0, 0)))
        joints.append(("mHand%s3%s" % (finger, side), "mHand%s2%s" % (finger, side), (s * length * 0.8, 0, 0)))
    joints.append(("mHandThumb1" + side, "mWrist" + side, (s * 0.026, -0.01, 0.03)))
    joints.append(("mHandThumb2" + side, "mHandThumb1" + side, (s * 0.03, 0, 0.02)))
    joints.append(("mHandThumb3" + side, "mHandThumb2" + side, (s * 0.03, 0, 0.015)))
    return joints


def wing(side, s):
    return [("mWing1" + side, "mWingsRoot", (s * 0.1, 0.18, -0.1)), ("mWing2" + side, "mWing1" + side, (s * 0.17, 0.08, -0.04)),
            ("mWing3" + side, "mWing2" + side, (s * 0.18, 0.06, -0.05)), ("mWing4" + side, "mWing3" + side, (s * 0.17, 0, -0.04)),
            ("mWing4Fan" + side, "mWing3" + side, (s * 0.17, 0, -0.04))]


def leg(side, s):
    upper = "L" if s > 0 else "R"
    return [("mHip" + side, "mPelvis", (s * 0.129, -0.041, 0.0)), (upper + "_UPPER_LEG", "mHip" + side, (0, -0.2, 0)),
            ("mKnee" + side, "mHip" + side, (s * -0.049, -0.491, 0)), (upper + "_LOWER_LEG", "mKnee" + side, (0, -0.2, 0)),
            ("mAnkle" + side, "mKnee" + side, (0, -0.468, -0.029)), (upper + "_FOOT", "mAnkle" + side, (0, -0.04, 0.04)),
            ("mFoot" + side, "mAnkle" + side, (0, -0.061, 0.112)), ("mToe" + side, "mFoot" + side, (0, 0, 0.109))]


SKELETON += arm("Left", 1) + arm("Right", -1)
SKELETON += [("mWingsRoot", "mChest", (0, 0, -0.014))] + wing("Left", 1) + wing("Right", -1)
SKELETON += leg("Right", -1) + leg("Left", 1)
SKELETON += [("mTail1", "mPelvis", (0, 0.047, -0.116))] + [
    ("mTail%d" % k, "mTail%d" % (k - 1), (0, 0, -0.197 + 0.02 * k)) for k in range(2, 7)]
SKELETON += [("mGroin", "mPelvis", (0, -0.097, 0.064)), ("mHindLimbsRoot", "mPelvis", (0, 0.084, -0.2))]
for side, s in (("Left", 1), ("Right", -1)):
    SKELETON += [("mHindLimb1" + side, "mHindLimbsRoot", (s * 0.129, -0.125, -0.204)),
                 ("mHindLimb2" + side, "mHindLimb1" + side, (s * -0.046, -0.491, 0.002)),
                 ("mHindLimb3" + side, "mHindLimb2" + side, (0, -0.468, -0.029)),
                 ("mHindLimb4" + side, "mHindLimb3" + side, (0, -0.061, 0.112))]


def skeleton_records(scale):
    if len(SKELETON) != 159:
        raise SystemExit("the skeleton table holds %d joints, not 159" % len(SKELETON))
    index = {name: i for i, (name, _, _) in enumerate(SKELETON)}
    absolute = []
    out = bytearray()
    for i, (name, parent, offset) in enumerate(SKELETON):
        base = absolute[index[parent]] if parent else (0.0, 0.0, 0.0)
        position = tuple(b + o * scale for b, o in zip(base, offset))
        absolute.append(position)
        matrix = (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, position[0], position[1], position[2], 1)
        out += struct.pack("<Ii16f", i, index[parent] if parent else -1, *matrix)
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    pictures = [
        (1100, 512, 256, earth_colour), (1101, 318, 159, earth_normals), (1900, 128, 128, lambda w, h: stone(w)),
        (2000, 256, 256, lambda w, h: land(w)),
        (2010, 650, 649, sun), (2020, 512, 256, moon), (5510, 32, 32, lambda w, h: star(w)),
        (8000, 157, 157, lambda w, h: microphone(w)),
    ]
    for number, width, height, draw in pictures:
        write_png(os.path.join(folder, "%d.png" % number), width, height, draw(width, height))
    with open(os.path.join(folder, "5500.bin"), "wb") as f:
        f.write(star_catalogue(5000))
    # The full body and the lighter second body (slightly smaller).
    for number, scale in ((3050, 1.0), (3150, 0.94)):
        with open(os.path.join(folder, "%d.bin" % number), "wb") as f:
            f.write(skeleton_records(scale))


if __name__ == "__main__":
    main()
