#!/usr/bin/python3
"""Per-pixel weights of single splats under the radial (cone), Mitchell-Netravali and bilinear
(FastBox) filters, written from the filter definitions, for SplattersTest.cpp. Run with
/usr/bin/python3 (numpy) and paste the output over the tables in the test."""

import math

import numpy as np

W, H = 7, 5
SPLATS = [(0.31, 0.47), (0.02, 0.93), (0.99, 0.01), (0.5, 0.5), (0.0, 0.0)]


def radial(x, y, r):
    # Positions arrive as floats; the filter works in double.
    fx = float(np.float32(x)) * W
    fy = float(np.float32(y)) * H
    norm = 32.0 / (r * r)
    table = [float(np.float32((0.909294406818459 / (r * r)) * (1.0 - math.sqrt(i * 0.03125))))
             for i in range(32)]
    out = np.zeros((H, W))
    x0 = int(min(max(math.trunc(fx - r), 0), W - 1))
    x1 = int(min(max(math.trunc(fx + r + 0.99999), 0), W - 1))
    y0 = int(min(max(math.trunc(fy - r), 0), H - 1))
    y1 = int(min(max(math.trunc(fy + r + 0.99999), 0), H - 1))
    for py in range(y0, y1 + 1):
        for px in range(x0, x1 + 1):
            q = ((fx - px) ** 2 + (fy - py) ** 2) * norm
            i = math.trunc(q)
            if i <= 31:
                out[py, px] += table[i]
    return out


def mitchell(x, y, B, C):
    def k(d):
        d = abs(d)
        if d < 1:
            return ((12 - 9 * B - 6 * C) * d ** 3 + (-18 + 12 * B + 6 * C) * d ** 2 + (6 - 2 * B)) / 6
        # No cut-off at 2: the taps never reach beyond (it is 0 there).
        return ((-B - 6 * C) * d ** 3 + (6 * B + 30 * C) * d ** 2 + (-12 * B - 48 * C) * d
                + (8 * B + 24 * C)) / 6

    fx = float(np.float32(np.float32(x) * np.float32(W)))
    fy = float(np.float32(np.float32(y) * np.float32(H)))
    out = np.zeros((H, W))
    g = math.floor(fx)
    l = math.floor(fy)
    for row in range(max(l - 1, 0), min(l + 2, H - 1) + 1):
        for col in range(g - 1, g + 3):
            if 0 <= col < W:
                out[row, col] += k(fx - col) * k(fy - row)
    return out


def bilinear(x, y):
    px = float(np.float32(x)) * W
    py = float(np.float32(y)) * H
    i, j = math.trunc(px), math.trunc(py)
    fx, fy = px - i, py - j
    out = np.zeros((H, W))
    for di, dj, w in ((0, 0, (1 - fx) * (1 - fy)), (1, 0, fx * (1 - fy)), (0, 1, (1 - fx) * fy),
                      (1, 1, fx * fy)):
        if i + di < W and j + dj < H:
            out[j + dj, i + di] += float(np.float32(w))
    return out


def emit(name, ident, rows):
    print("// %s" % name)
    print("const ReferenceSplat %s[] = {" % ident)
    for (x, y), img in rows:
        print("    {%.9g, %.9g, {%s}}," % (x, y, ", ".join("%.9g" % v for v in img.flatten())))
    print("};")


B3 = float(np.float32(1.0 / 3.0))
emit("radial r = 1.3", "kRadial13", [((x, y), radial(x, y, 1.3)) for x, y in SPLATS])
emit("radial r = sqrt(2)", "kRadialSqrt2", [((x, y), radial(x, y, math.sqrt(2.0))) for x, y in SPLATS])
emit("Mitchell-Netravali B = 0.4, C = 0.3", "kMitchell0403",
     [((x, y), mitchell(x, y, float(np.float32(0.4)), float(np.float32(0.3)))) for x, y in SPLATS])
emit("Mitchell-Netravali B = C = 1/3", "kMitchellThirds", [((x, y), mitchell(x, y, B3, B3)) for x, y in SPLATS])
emit("bilinear (FastBox)", "kFastBox", [((x, y), bilinear(x, y)) for x, y in SPLATS])
