#!/usr/bin/python3
"""Writes the EXR, TIFF, TGA, BMP and GIF fixtures of the image-format tests into
the folder given as the only argument. EXR and odd TIFF variants are written
byte by byte from the published formats, so that they do not depend on our
writers; the common variants come from PIL and libtiff's tiffcp.

Pixel values follow fixed formulas that the tests recompute."""

import os
import struct
import subprocess
import sys

from PIL import Image

OUT = sys.argv[1]


def path(name):
    return os.path.join(OUT, name)


# ---------------------------------------------------------------- EXR
UINT, HALF, FLOAT = 0, 1, 2


def attr(name, type_name, data):
    return name.encode() + b"\0" + type_name.encode() + b"\0" + struct.pack("<i", len(data)) + data


def write_exr(name, channels, window, value):
    """Uncompressed scanline EXR. channels: list of (name, pixel type); value(c, x, y)
    gives the sample of channel name c at absolute pixel (x, y)."""
    channels = sorted(channels)
    xmin, ymin, xmax, ymax = window
    chlist = b""
    for cname, ptype in channels:
        chlist += cname.encode() + b"\0" + struct.pack("<iB3xii", ptype, 0, 1, 1)
    chlist += b"\0"
    box = struct.pack("<iiii", xmin, ymin, xmax, ymax)
    header = b"\x76\x2f\x31\x01" + struct.pack("<i", 2)
    header += attr("channels", "chlist", chlist)
    header += attr("compression", "compression", b"\0")
    header += attr("dataWindow", "box2i", box)
    header += attr("displayWindow", "box2i", box)
    header += attr("lineOrder", "lineOrder", b"\0")
    header += attr("pixelAspectRatio", "float", struct.pack("<f", 1.0))
    header += attr("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0))
    header += attr("screenWindowWidth", "float", struct.pack("<f", 1.0))
    header += b"\0"
    height = ymax - ymin + 1
    chunks = []
    for y in range(ymin, ymax + 1):
        data = b""
        for cname, ptype in channels:
            fmt = {UINT: "<I", HALF: "<e", FLOAT: "<f"}[ptype]
            for x in range(xmin, xmax + 1):
                v = value(cname, x, y)
                data += struct.pack(fmt, int(v) if ptype == UINT else v)
        chunks.append(struct.pack("<ii", y, len(data)) + data)
    offset = len(header) + 8 * height
    table = b""
    for c in chunks:
        table += struct.pack("<Q", offset)
        offset += len(c)
    with open(path(name), "wb") as f:
        f.write(header + table + b"".join(chunks))


def exr_value(c, x, y):
    # Exact in half for the small fixtures: integers below 2048.
    return {"R": 1, "G": 2, "B": 3, "A": 4, "r": 5, "g": 6, "b": 7, "Z": 8, "Y": 9}[c] * 100 + (x % 10) + 10 * (y % 10)


def make_exr():
    write_exr("window.exr", [("R", FLOAT), ("G", FLOAT), ("B", FLOAT)], (10, 20, 109, 69),
              lambda c, x, y: {"R": x, "G": y, "B": x * 1000 + y}[c])
    write_exr("rgba_half.exr", [(c, HALF) for c in "RGBA"], (0, 0, 6, 4), exr_value)
    write_exr("rgb_float.exr", [(c, FLOAT) for c in "RGB"], (0, 0, 4, 3), exr_value)
    write_exr("lower_rgb.exr", [(c, FLOAT) for c in "rgb"], (0, 0, 3, 2), exr_value)
    write_exr("ra_half.exr", [(c, HALF) for c in "RA"], (0, 0, 2, 2), exr_value)
    write_exr("y.exr", [("Y", HALF)], (0, 0, 2, 2), exr_value)
    write_exr("rgbz.exr", [(c, HALF) for c in "RGBZ"], (0, 0, 2, 2), exr_value)
    write_exr("rb.exr", [(c, HALF) for c in "RB"], (0, 0, 2, 2), exr_value)
    write_exr("uint.exr", [("R", UINT)], (0, 0, 2, 2), exr_value)
    write_exr("negative_window.exr", [("R", FLOAT)], (-3, -2, 1, 0), lambda c, x, y: x + 10 * y)


# ---------------------------------------------------------------- TIFF
def write_tiff(name, width, height, spp, bps, samples, rows_per_strip=None, photometric=None,
               planar=1, sample_format=None, strips_written=None, claimed_height=None):
    """Uncompressed little-endian TIFF. samples: flat list of width*height*spp values
    (for planar 2: plane by plane). rows_per_strip None leaves the tag out."""
    bytes_per = bps // 8 if bps >= 8 else 0
    if bps == 1:
        row_bytes = (width + 7) // 8
        rows = []
        for y in range(height):
            row = bytearray(row_bytes)
            for x in range(width):
                if samples[y * width + x]:
                    row[x // 8] |= 0x80 >> (x % 8)
            rows.append(bytes(row))
        pixel_data = b"".join(rows)
    else:
        fmt = {8: "B", 16: "H", 32: "f" if sample_format == 3 else "I"}[bps]
        pixel_data = struct.pack("<%d%s" % (len(samples), fmt), *samples)
        row_bytes = width * spp * bytes_per
    rps = rows_per_strip if rows_per_strip else height
    strips = []
    if planar == 1:
        for s in range(0, height, rps):
            strips.append(pixel_data[s * row_bytes:min(height, s + rps) * row_bytes])
    else:
        plane = width * height * bytes_per
        for p in range(spp):
            for s in range(0, height, rps):
                strips.append(pixel_data[p * plane + s * width * bytes_per:
                                         p * plane + min(height, s + rps) * width * bytes_per])
    if strips_written is not None:
        strips = strips[:strips_written]
    if photometric is None:
        photometric = 2 if spp >= 3 else 1
    data_start = 8
    offsets = []
    pos = data_start
    for s in strips:
        offsets.append(pos)
        pos += len(s)
    body = b"".join(strips)
    extra = b""  # out-of-line tag values
    ifd_pos = pos + (pos & 1)
    tags = []

    def add(tag, type_code, values):
        tags.append((tag, type_code, values))

    add(256, 4, [width])
    add(257, 4, [claimed_height or height])
    add(258, 3, [bps] * spp)
    add(259, 3, [1])
    add(262, 3, [photometric])
    add(273, 4, offsets)
    add(277, 3, [spp])
    if rows_per_strip:
        add(278, 4, [rows_per_strip])
    add(279, 4, [len(s) for s in strips])
    add(284, 3, [planar])
    if sample_format:
        add(339, 3, [sample_format] * spp)
    tags.sort()
    n = len(tags)
    extra_pos = ifd_pos + 2 + 12 * n + 4
    entries = b""
    for tag, type_code, values in tags:
        fmt = "H" if type_code == 3 else "I"
        packed = struct.pack("<%d%s" % (len(values), fmt), *values)
        if len(packed) <= 4:
            entries += struct.pack("<HHI", tag, type_code, len(values)) + packed.ljust(4, b"\0")
        else:
            entries += struct.pack("<HHII", tag, type_code, len(values), extra_pos + len(extra))
            extra += packed
    ifd = struct.pack("<H", n) + entries + struct.pack("<I", 0)
    with open(path(name), "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_pos) + body + b"\0" * (ifd_pos - pos) + ifd + extra)


def tiff_value(x, y, c, bps):
    v = (x * 37 + y * 101 + c * 53) % 256
    return (v * 251 + c * 7 + 1) % 65536 if bps == 16 else v


def tiff_samples(width, height, spp, bps):
    return [tiff_value(x, y, c, bps) for y in range(height) for x in range(width) for c in range(spp)]


def tiffcp(args):
    # tiffcp warns about the 4-sample RGB file without ExtraSamples; the warning is expected.
    subprocess.check_call(args, stderr=subprocess.DEVNULL)


def make_tiff():
    w, h = 13, 10
    write_tiff("rgb8.tif", w, h, 3, 8, tiff_samples(w, h, 3, 8), rows_per_strip=4)
    write_tiff("rgba16.tif", w, h, 4, 16, tiff_samples(w, h, 4, 16), rows_per_strip=3)
    tiffcp(["tiffcp", "-c", "lzw", path("rgba16.tif"), path("rgba16_lzw.tif")])
    write_tiff("grey8_norps.tif", w, h, 1, 8, tiff_samples(w, h, 1, 8))
    write_tiff("ga8.tif", w, h, 2, 8, tiff_samples(w, h, 2, 8), rows_per_strip=7)
    write_tiff("spp5.tif", 2, 2, 5, 8, tiff_samples(2, 2, 5, 8))
    write_tiff("float32.tif", 2, 2, 1, 32, [0.5] * 4, sample_format=3)
    write_tiff("bilevel.tif", 9, 2, 1, 1, [x % 2 for x in range(18)])
    planes = [tiff_value(x, y, c, 8) for c in range(3) for y in range(h) for x in range(w)]
    write_tiff("separate.tif", w, h, 3, 8, planes, rows_per_strip=5, planar=2)
    write_tiff("missing_strips.tif", w, h, 3, 8, tiff_samples(w, h, 3, 8), rows_per_strip=2,
               strips_written=3)
    # A header that claims 67 million rows over one strip of 10.
    write_tiff("tall.tif", w, h, 1, 8, tiff_samples(w, h, 1, 8), claimed_height=67108874)
    tiffcp(["tiffcp", "-t", "-w", "16", "-l", "16", path("rgb8.tif"), path("tiled.tif")])
    tiffcp(["tiffcp", "-c", "zip", path("rgb8.tif"), path("deflate.tif")])
    tiffcp(["tiffcp", "-c", "jpeg", "-r", "16", path("rgb8.tif"), path("jpeg.tif")])
    tiffcp(["tiffcp", "-c", "lzw", path("rgb8.tif"), path("lzw.tif")])


# ---------------------------------------------------------------- TGA, BMP, GIF
def pattern_image(mode, w, h):
    im = Image.new(mode, (w, h))
    for y in range(h):
        for x in range(w):
            if mode == "RGB":
                im.putpixel((x, y), ((x * 40 + y) % 256, (y * 30 + 7) % 256, (x * y * 11) % 256))
            else:
                im.putpixel((x, y), (x * 40 + y * 3) % 256)
    return im


def make_simple():
    pattern_image("RGB", 5, 3).save(path("rgb.tga"))
    pattern_image("L", 5, 3).save(path("grey.tga"))
    # A run-length file: long runs of one colour and literal stretches.
    rle = Image.new("RGB", (300, 4), (10, 20, 30))
    for x in range(0, 300, 7):
        rle.putpixel((x, 1), (x % 256, 0, 255))
    rle.save(path("rle.tga"), compression="tga_rle")
    pattern_image("L", 6, 3).save(path("rle_grey.tga"), compression="tga_rle")
    pattern_image("RGB", 3, 4).save(path("rgb.bmp"))
    pattern_image("L", 5, 2).save(path("grey.bmp"))
    pattern_image("RGB", 6, 5).convert("P", palette=Image.ADAPTIVE, colors=4).save(path("four_colours.gif"))
    frames = [Image.new("RGB", (4, 3), (255, 0, 0)), Image.new("RGB", (4, 3), (0, 0, 255))]
    frames[0].save(path("animated.gif"), save_all=True, append_images=frames[1:], duration=50)
    # Interlaced: PIL stores the rows in the four passes.
    pattern_image("RGB", 19, 23).convert("P", palette=Image.ADAPTIVE, colors=16).save(
        path("interlaced.gif"), interlace=True)


if __name__ == "__main__":
    make_exr()
    make_tiff()
    make_simple()
