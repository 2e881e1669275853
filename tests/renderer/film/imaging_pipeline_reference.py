#!/usr/bin/python3
"""Independent numpy model of the film-to-picture pipeline, for the C++ tests.

Usage: imaging_pipeline_reference.py DIR
Reads DIR/params.json and the raw float32 films beside it, writes
DIR/out_<name>.bin (float32, height x width x 4) for every configuration.
"""
import json
import math
import os
import sys

import numpy as np


def mitchell_netravali(x, B, C):
    t = 2.0 * x
    if t < 1:
        return ((12 - 9 * B - 6 * C) * t ** 3 + (-18 + 12 * B + 6 * C) * t ** 2 + (6 - 2 * B)) / 6
    if t < 2:
        return ((-B - 6 * C) * t ** 3 + (6 * B + 30 * C) * t ** 2 + (-12 * B - 48 * C) * t
                + (8 * B + 24 * C)) / 6
    return 0.0


def kernel(s, B, C, radius):
    w = s * int(math.ceil(2 * radius))
    h = w // 2
    offs = range(1 - h, h)
    f = s * 2 * radius * 0.5
    k = np.array([[mitchell_netravali(math.hypot(ox / f, oy / f), B, C) for ox in offs]
                  for oy in offs])
    return (k / k.sum()).astype(np.float32), h


def build_spline(xs, ys):
    order = sorted(range(len(xs)), key=lambda i: xs[i])
    kx, ky = [], []
    for i in order:
        if not kx or xs[i] > kx[-1]:
            kx.append(xs[i])
            ky.append(ys[i])
    n = len(kx)
    if n == 1:
        return kx, ky, [0.0]
    t = []
    for i in range(n):
        if i == 0:
            t.append((ky[1] - ky[0]) / (kx[1] - kx[0]))
        elif i == n - 1:
            t.append((ky[-1] - ky[-2]) / (kx[-1] - kx[-2]))
        else:
            t.append((ky[i] - ky[i - 1]) / (kx[i] - kx[i - 1]) / 2
                     + (ky[i + 1] - ky[i]) / (kx[i + 1] - kx[i]) / 2)
    return kx, ky, t


def hermite(x, kx, ky, kt):
    if x <= kx[0]:
        return ky[0]
    if x >= kx[-1]:
        return ky[-1]
    j = next(i for i in range(len(kx)) if kx[i] > x)
    h = kx[j] - kx[j - 1]
    t = (x - kx[j - 1]) / h
    return ((2 * t ** 3 - 3 * t ** 2 + 1) * ky[j - 1] + (t ** 3 - 2 * t ** 2 + t) * h * kt[j - 1]
            + (3 * t ** 2 - 2 * t ** 3) * ky[j] + (t ** 3 - t ** 2) * h * kt[j])


def curve_lookup_fn(curve):
    kx, ky, kt = build_spline(*curve)
    x0, x1 = kx[0], kx[-1]
    table = np.array([hermite(x0 + (x1 - x0) * k / 63, kx, ky, kt) for k in range(64)])

    def lookup(v):
        out = np.empty_like(v, dtype=np.float64)
        lo = v <= x0
        hi = v >= x1
        mid = ~(lo | hi)
        out[lo] = table[0]
        out[hi] = table[63]
        if x1 > x0:
            f = (v[mid] - x0) * (63 / (x1 - x0))
            i = np.minimum(np.floor(f).astype(int), 62)
            out[mid] = table[i] + (table[i + 1] - table[i]) * (f - i)
        return out
    return lookup


def apply_curves(img, curves):
    if curves is None:
        return img
    fns = [curve_lookup_fn(c) for c in curves]
    out = img.astype(np.float64).copy()
    for c in range(3):
        out[..., c] = fns[1 + c](fns[0](out[..., c]))
    return out


def layer_sum(p, layers, rlayers, alpha, ralpha, s, border):
    W, H = p["W"], p["H"]
    ms, rs = np.float32(p["main_scale"]), np.float32(p["region_scale"])
    gains = np.array(p["gains"], dtype=np.float32)
    out = np.zeros((H, W, 4), dtype=np.float32)
    for k in range(len(layers)):
        out[..., :3] += layers[k] * (gains[k] * ms)
    out[..., 3] = alpha * (ms + 1) * ms if alpha is not None else 1
    if p["regions_active"]:
        # Coverage over the settings' image, clipped and bordered.
        iw, ih = p["image_w"], p["image_h"]
        cov = np.float32(0)
        for (x0, y0, x1, y1) in p["regions"]:
            cx = lambda v: min(max(v, 0), iw)
            cy = lambda v: min(max(v, 0), ih)
            nx0 = np.float32(cx(x0) + border) / np.float32(iw + 2 * border)
            nx1 = np.float32(cx(x1) + border) / np.float32(iw + 2 * border)
            ny0 = np.float32(cy(y0) + border) / np.float32(ih + 2 * border)
            ny1 = np.float32(cy(y1) + border) / np.float32(ih + 2 * border)
            cov += (nx1 - nx0) * (ny1 - ny0)
        taken = np.zeros((H, W), dtype=bool)
        ys, xs = np.mgrid[0:H, 0:W]
        for (x0, y0, x1, y1) in p["regions"]:
            inside = ((xs >= (x0 + border) * s + 1) & (xs < (x1 + border) * s - 1)
                      & (ys >= (y0 + border) * s + 1) & (ys < (y1 + border) * s - 1) & ~taken)
            c = np.zeros((H, W, 3), dtype=np.float32)
            for k in range(len(rlayers)):
                c += rlayers[k] * (gains[k] * rs)
            out[inside, :3] = c[inside]
            out[inside, 3] = (ralpha * (cov + 1) * rs)[inside] if alpha is not None else 1
            taken |= inside
        if p["zero_alpha_outside"] or ms == 0:
            out[~taken] = 0
    return out


def tone_map(img, matrix, scale):
    m = np.array(matrix, dtype=np.float64).reshape(3, 3)
    out = img.astype(np.float64).copy()
    out[..., :3] = np.einsum("ij,hwj->hwi", scale * m, img[..., :3].astype(np.float64))
    return np.clip(out, 0, 1)


def filter_at(img, k, h, centres_x, centres_y, clamp):
    """Sum of k x img around each centre; taps outside the image count as zero."""
    H, W = img.shape[:2]
    pad = h
    padded = np.zeros((H + 2 * pad, W + 2 * pad, 4))
    padded[pad:pad + H, pad:pad + W] = img
    out = np.zeros((len(centres_y), len(centres_x), 4))
    for iy, dy in enumerate(range(1 - h, h)):
        for ix, dx in enumerate(range(1 - h, h)):
            rows = np.array(centres_y) + dy + pad
            cols = np.array(centres_x) + dx + pad
            out += k[iy, ix] * padded[np.ix_(rows, cols)]
    if clamp:
        out = np.maximum(np.minimum(out, 1), 0)
    return out


def run_config(p, c, layers, rlayers, alpha, ralpha):
    s, b, pf = c["s"], c["border"], c["pf"]
    p = dict(p, image_w=c["image_w"], image_h=c["image_h"])
    summed = layer_sum(p, layers, rlayers, alpha, ralpha, s, b)
    mapped = tone_map(summed, p["matrix"], p["tone_scale"])
    W, H = p["W"], p["H"]
    k, h = kernel(s, 1.0, 0.0, 1.6)
    curves = p["curves"]
    if c["path"] == "whole" and s < 2:
        return apply_curves(mapped[b:H - b, b:W - b], curves)
    if c["path"] == "whole":
        ow, oh = max(0, W // s - 2 * b), max(0, H // s - 2 * b)
        xs = [s * (b + x) + s // 2 for x in range(ow)]
        ys = [s * (b + y) + s // 2 for y in range(oh)]
        return apply_curves(filter_at(mapped, k, h, xs, ys, True), curves)
    if pf < s:
        ow, oh = max(0, W // s - 2 * b), max(0, H // s - 2 * b)
        curved = apply_curves(mapped, curves)
        xs = [(x + b) * s for x in range(ow)]
        ys = [(y + b) * s for y in range(oh)]
        return filter_at(curved, k, h, xs, ys, False)
    ow, oh = c["out_w"], c["out_h"]
    out = np.zeros((oh, ow, 4))
    curved = apply_curves(mapped, curves)
    for y in range(oh):
        for x in range(ow):
            if x + b < W and y + b < H:
                out[y, x] = curved[y + b, x + b]
    return out


def main():
    d = sys.argv[1]
    p = json.load(open(os.path.join(d, "params.json")))
    W, H, L = p["W"], p["H"], p["num_layers"]
    load = lambda name, shape: np.fromfile(os.path.join(d, name), dtype="<f4").reshape(shape)
    layers = load("layers.bin", (L, H, W, 3))
    rlayers = load("region_layers.bin", (L, H, W, 3))
    alpha = load("alpha.bin", (H, W)) if p["has_alpha"] else None
    ralpha = load("region_alpha.bin", (H, W)) if p["has_alpha"] else None
    for c in p["configs"]:
        out = run_config(p, c, layers, rlayers, alpha, ralpha)
        out.astype("<f4").tofile(os.path.join(d, "out_" + c["name"] + ".bin"))


if __name__ == "__main__":
    main()
