#!/usr/bin/python3
"""Writes data/font.png and data/font.ini, the caption font of the text drawer.

font.png is a 256 x 256 8-bit RGB picture of 16 x 16 cells of 16 x 16 pixels; the glyph of
character code c (taken as Latin-1, so codes 128-255 are U+0080-U+00FF) lies in cell
(c mod 16, c div 16). Only rows 1 to 14 of a cell are ever drawn, and only the w = widths[c]
columns centred in it, starting at column (16 - w) div 2, so each glyph is rendered there and
nothing outside those rows is inked. Glyphs are white, anti-aliased, on black: the drawer copies
cells opaquely, so black becomes the caption's background. Control codes (0-31, 127-159) are
blank cells of the normal advance.

font.ini: one ignored first line, then "c=w" for c = 0 ... 255.

The source is DejaVu Sans Mono at 12 pixels (Debian's fonts-dejavu-core), laid out with PIL's
basic engine so that no shaping library takes part. The output is a pure function of the font
file and the PIL/zlib versions; run it twice and compare to check (the committed files carry
their SHA-256 in data/font.sha256).

Usage: make_font.py [--ttf PATH] [--out-dir DIR]
"""

import argparse
import hashlib
import os
import sys

from PIL import Image, ImageDraw, ImageFont

DEFAULT_TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
CELL = 16
PIXEL_SIZE = 12
# With the baseline on row 12, DejaVu Sans Mono at 12 px spans rows 1 (accented capitals) to
# 14 (descenders), exactly the rows the drawer copies.
BASELINE = 12


def is_control(code):
    return code < 32 or 127 <= code < 160


def render(ttf_path):
    font = ImageFont.truetype(ttf_path, PIXEL_SIZE, layout_engine=ImageFont.Layout.BASIC)
    sheet = Image.new("L", (CELL * 16, CELL * 16), 0)
    widths = []
    for code in range(256):
        ch = chr(code)
        # Monospaced: every glyph, blank ones included, advances by the same amount.
        w = int(round(font.getlength("M")))
        if not 0 <= w <= CELL:
            raise SystemExit("advance width %d of code %d does not fit a cell" % (w, code))
        widths.append(w)
        if is_control(code):
            continue
        cell = Image.new("L", (CELL, CELL), 0)
        ImageDraw.Draw(cell).text(((CELL - w) // 2, BASELINE), ch, fill=255, font=font,
                                  anchor="ls")
        # Blank what the drawer never copies, so the picture shows exactly what is drawn.
        mask = Image.new("L", (CELL, CELL), 0)
        ImageDraw.Draw(mask).rectangle([(CELL - w) // 2, 1, (CELL - w) // 2 + w - 1, CELL - 2],
                                       fill=255)
        glyph = Image.new("L", (CELL, CELL), 0)
        glyph.paste(cell, (0, 0), mask)
        sheet.paste(glyph, (CELL * (code % 16), CELL * (code // 16)))
    return Image.merge("RGB", (sheet, sheet, sheet)), widths


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ttf", default=DEFAULT_TTF)
    ap.add_argument("--out-dir", default=os.path.join(here, "..", "data"))
    args = ap.parse_args()

    picture, widths = render(args.ttf)
    png_path = os.path.join(args.out_dir, "font.png")
    ini_path = os.path.join(args.out_dir, "font.ini")
    # No ancillary chunks (no time stamp, no text): the bytes depend on the pixels alone.
    picture.save(png_path, format="PNG", optimize=False, compress_level=9)
    with open(ini_path, "w", newline="\n") as f:
        f.write("; advance widths in pixels of the glyphs of font.png, by character code\n")
        for code, w in enumerate(widths):
            f.write("%d=%d\n" % (code, w))

    for p in (png_path, ini_path):
        with open(p, "rb") as f:
            print("%s  %s" % (hashlib.sha256(f.read()).hexdigest(), os.path.basename(p)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
