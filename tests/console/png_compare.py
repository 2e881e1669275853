#!/usr/bin/python3
"""Compares the colours of two 8-bit PNG files pixel by pixel, decoded from their chunks with
zlib:

  png_compare.py A B   prints "size W H max_difference D"

D is the largest difference over the colour channels (grey, or red, green and blue), in 8-bit
steps; an alpha channel is left out, so an RGBA image compares with its RGB form. Images of
different sizes or colour types give D = 256.
"""
import struct
import sys
import zlib


def decode(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace != 0 or colour not in (0, 2, 4, 6):
                raise ValueError("unsupported PNG form")
            channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = w * channels
    rows = []
    prev = bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return w, h, channels, rows


def main(a, b):
    wa, ha, ca, ra = decode(a)
    wb, hb, cb, rb = decode(b)
    colours_a = 1 if ca <= 2 else 3
    colours_b = 1 if cb <= 2 else 3
    if (wa, ha, colours_a) != (wb, hb, colours_b):
        print("size %d %d max_difference 256" % (wa, ha))
        return
    d = 0
    for la, lb in zip(ra, rb):
        for x in range(wa):
            for k in range(colours_a):
                d = max(d, abs(la[x * ca + k] - lb[x * cb + k]))
    print("size %d %d max_difference %d" % (wa, ha, d))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
