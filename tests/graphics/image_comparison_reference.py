#!/usr/bin/python3
"""Independent judge of the difference images: makes the input PNGs with PIL and recomputes the
expected output with numpy in single precision, captions drawn from the font files.

  make OUT_DIR SEED MODE WIDTH HEIGHT      writes a.png and b.png (MODE: L, LA, RGB, RGBA)
  make16 PATH                              writes a 16-bit grey PNG
  check A B OURS SCALE FONT_DIR            exits 0 when OURS is the expected image
"""

import sys

import numpy as np
from PIL import Image


def make(out_dir, seed, mode, w, h):
    rng = np.random.default_rng(int(seed))
    channels = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4}[mode]
    shape = (int(h), int(w)) if channels == 1 else (int(h), int(w), channels)
    a = rng.integers(0, 256, size=shape, dtype=np.uint8)
    # Mostly small differences, so that every scale shows unclamped values as well.
    b = np.clip(a.astype(np.int32) + rng.integers(-12, 13, size=shape), 0, 255).astype(np.uint8)
    Image.fromarray(a, mode).save(out_dir + "/a.png")
    Image.fromarray(b, mode).save(out_dir + "/b.png")


def make16(path):
    Image.fromarray(np.arange(12, dtype=np.uint16).reshape(3, 4) * 5000, "I;16").save(path)


def shortest(x):
    return np.format_float_positional(np.float32(x), unique=True, trim="-")


def draw_text(img, font, widths, text, x, y):
    h, w = img.shape[:2]
    for c in text.encode("utf-8"):
        gw = widths[c]
        sx = 16 * (c % 16) + (16 - gw) // 2
        sy = 16 * (c // 16) + 1
        for r in range(14):
            for i in range(gw):
                tx, ty = x + i, y + r
                if 0 <= tx < w and 0 <= ty < h:
                    px = font[sy + r, sx + i]
                    if img.ndim == 2:
                        img[ty, tx] = px[0]
                    elif img.shape[2] == 2:
                        img[ty, tx] = (px[0], 255)
                    else:
                        img[ty, tx, :3] = px[:3]
                        if img.shape[2] == 4:
                            img[ty, tx, 3] = 255
        x += gw


def check(path_a, path_b, ours_path, scale, font_dir):
    a = np.asarray(Image.open(path_a)).astype(np.float32)
    b = np.asarray(Image.open(path_b)).astype(np.float32)
    s = np.float32(scale)
    v = ((b - a) * np.float32(1.0 / 256.0) * s + np.float32(0.5)) * np.float32(256.0)
    v = np.where(np.isnan(v), np.float32(0), v)
    expected = np.clip(np.trunc(v), 0, 255).astype(np.uint8)
    h, w = expected.shape[:2]
    expected[max(0, h - 100):, max(0, w - 100):] = 128

    font = np.asarray(Image.open(font_dir + "/font.png").convert("RGB"))
    widths = [0] * 256
    with open(font_dir + "/font.ini") as f:
        for line in f.read().splitlines()[1:257]:
            code, width = line.split("=")
            widths[int(code)] = int(width)
    draw_text(expected, font, widths, "Reference grey", w - 90, h - 90)
    draw_text(expected, font, widths, "= zero diff", w - 90, h - 80)
    draw_text(expected, font, widths, "'" + path_b + "' - ", 10, h - 24)
    draw_text(expected, font, widths, "'" + path_a + "', difference scale=" + shortest(scale),
              10, h - 12)

    ours_img = Image.open(ours_path)
    ours = np.asarray(ours_img)
    if ours.shape != expected.shape:
        print("shape %s, expected %s (mode %s)" % (ours.shape, expected.shape, ours_img.mode))
        return 1
    bad = np.argwhere(ours != expected)
    if len(bad):
        print("%d bytes differ, first at %s: ours %d, expected %d"
              % (len(bad), bad[0], ours[tuple(bad[0])], expected[tuple(bad[0])]))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(*sys.argv[2:7])
    elif cmd == "make16":
        make16(sys.argv[2])
    elif cmd == "check":
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6]))
