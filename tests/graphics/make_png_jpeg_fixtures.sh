#!/bin/sh
# Makes the small PNG and JPEG fixtures of the PNG and JPEG reader tests with
# ImageMagick and an independent chunk writer in Python (for chunk layouts that
# ImageMagick does not let us choose). Run from anywhere; writes into
# tests/data/graphics/pngjpeg/.
set -eu
out="$(dirname "$0")/../data/graphics/pngjpeg"
mkdir -p "$out"
cd "$out"

# A 4x2 picture with distinct colours, for palette and interlace cases.
convert -size 4x2 xc:red -fill lime -draw 'point 1,0' -fill blue -draw 'point 2,0' \
    -fill white -draw 'point 3,0' -fill black -draw 'point 0,1' -fill yellow -draw 'point 1,1' \
    -fill '#808080' -draw 'point 2,1' -fill '#102030' -draw 'point 3,1' colours.ppm

convert -size 8x2 pattern:gray50 -depth 1 -type bilevel PNG:grey1.png
convert colours.ppm -type palette PNG8:palette.png
convert colours.ppm -transparent blue -type palettematte PNG8:palette_trns.png
convert colours.ppm -depth 16 -define png:color-type=2 -define png:bit-depth=16 PNG48:rgb16_im.png
convert colours.ppm -interlace PNG PNG24:interlaced.png
convert colours.ppm PNG24:plain_rgb.png

# JPEG: grey, colour, CMYK with no ink (all zero ink, stored inverted), YCCK,
# and a colour file cut short inside its scan.
convert -size 16x16 gradient:black-white -colorspace Gray grey.jpg
convert -size 16x16 xc:'#204080' rgb.jpg
# ImageMagick writes CMYK as YCCK (Adobe transform 2); PIL writes plain CMYK.
convert -size 16x16 xc:white -colorspace CMYK ycck_noink.jpg
convert -size 64x64 plasma:fractal -seed 1 rgb_big.jpg
head -c 600 rgb_big.jpg > truncated.jpg
rm -f rgb_big.jpg colours.ppm

/usr/bin/python3 - <<'PY'
import struct, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

def png(name, w, h, colour_type, depth, rows, extra=b"", trns=None, damage=None):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + r for r in rows)
    body = chunk(b"IHDR", ihdr) + extra
    if trns is not None:
        body += chunk(b"tRNS", trns)
    body += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    data = bytearray(b"\x89PNG\r\n\x1a\n" + body)
    if damage is not None:
        # Flip a byte of the named chunk's CRC.
        i = data.find(damage) + 4 + struct.unpack(">I", data[data.find(damage) - 4:data.find(damage)])[0]
        data[i] ^= 0xFF
    open(name, "wb").write(bytes(data))

grey_rows = [bytes([0, 100, 200, 255])]
gama = lambda g: chunk(b"gAMA", struct.pack(">I", g))
png("srgb_gama1.png", 4, 1, 0, 8, grey_rows, chunk(b"sRGB", b"\x00") + gama(100000))
png("gama_only.png", 4, 1, 0, 8, grey_rows, gama(45455))
png("no_gamma.png", 4, 1, 0, 8, grey_rows)
png("grey_trns.png", 4, 1, 0, 8, grey_rows, trns=struct.pack(">H", 100))
# 16-bit RGB, two pixels, sample values chosen so that a missing byte swap shows.
png("rgb16.png", 2, 1, 2, 16, [struct.pack(">6H", 0x1234, 0x5678, 0x9ABC, 0x0102, 0xFFFE, 0x00FF)])
png("bad_crc_ancillary.png", 4, 1, 0, 8, grey_rows, gama(45455), damage=b"gAMA")
png("bad_crc_critical.png", 4, 1, 0, 8, grey_rows, damage=b"IDAT")
png("width_999999.png", 999999, 1, 0, 8, [bytes(999999)])
# Only the header matters: the width is refused before any image data is read.
png("width_1000000.png", 1000000, 1, 0, 8, [b""])
# A header claiming 60000 x 60000 RGBA over a few bytes of data.
png("huge_claim.png", 60000, 60000, 6, 8, [b""])

# Baseline JPEGs with 2 components, built from the JPEG format directly: one
# 8x8 block per component, all coefficients zero, Huffman tables of one code.
def marker(code, payload):
    return b"\xff" + bytes([code]) + struct.pack(">H", len(payload) + 2) + payload

def jpeg(name, ncomp):
    dqt = marker(0xDB, b"\x00" + bytes([1] * 64))
    sof = marker(0xC0, struct.pack(">BHHB", 8, 8, 8, ncomp) + b"".join(bytes([i + 1, 0x11, 0]) for i in range(ncomp)))
    one_code = bytes([1] + [0] * 15) + b"\x00"
    dht = marker(0xC4, b"\x00" + one_code + b"\x10" + one_code)
    sos = marker(0xDA, bytes([ncomp]) + b"".join(bytes([i + 1, 0x00]) for i in range(ncomp)) + b"\x00\x3f\x00")
    # Per component: DC category 0 (bit 0), EOB (bit 0); pad with ones.
    bits = "00" * ncomp
    bits += "1" * (-len(bits) % 8)
    scan = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    open(name, "wb").write(b"\xff\xd8" + dqt + sof + dht + sos + scan + b"\xff\xd9")

jpeg("two_components.jpg", 2)

from PIL import Image
Image.new("CMYK", (16, 16), (0, 0, 0, 0)).save("cmyk_noink.jpg", quality=95)
Image.new("CMYK", (16, 16), (0, 0, 0, 255)).save("cmyk_black.jpg", quality=95)
PY
