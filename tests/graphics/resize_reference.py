#!/usr/bin/python3
"""Reference, in numpy with double precision, of the radial Mitchell-Netravali resize
and of the angular-map to latitude-longitude conversion.

  resize_reference.py resize IN OUT
      IN: <IIIIIfff> source width, height, channels, destination width, height,
          scale, B, C; then the source floats. OUT: the destination floats.
  resize_reference.py angular IN OUT
      IN: <II> width, height; then width*height*3 floats. OUT: the result floats.
"""
import struct
import sys

import numpy as np


def mn(t, B, C):
    t = np.abs(t)
    inner = ((12 - 9 * B - 6 * C) * t**3 + (-18 + 12 * B + 6 * C) * t**2 + (6 - 2 * B)) / 6
    outer = ((-B - 6 * C) * t**3 + (6 * B + 30 * C) * t**2 + (-12 * B - 48 * C) * t
             + (8 * B + 24 * C)) / 6
    return np.where(t < 1, inner, np.where(t < 2, outer, 0.0))


def resize(src, dw, dh, scale, B, C):
    sh, sw, k = src.shape
    ratio = 1.0 / scale
    d = max(1.0, ratio)
    ks = 1.0 / d
    R = int(np.ceil(2 * d))
    lat = np.arange(1 - R, R + 1, dtype=np.float64)
    ii, jj = np.meshgrid(lat, lat)
    normaliser = 1.0 / mn(np.sqrt(ii**2 + jj**2) * ks, B, C).sum()
    out = np.zeros((dh, dw, k))
    cols = np.arange(sw, dtype=np.float64)
    rows = np.arange(sh, dtype=np.float64)
    for y in range(dh):
        v = (y - dh / 2.0) * ratio + sh / 2.0
        fv = int(np.floor(v))
        r0, r1 = max(0, fv - R + 1), min(fv + R + 1, sh)
        for x in range(dw):
            u = (x - dw / 2.0) * ratio + sw / 2.0
            fu = int(np.floor(u))
            c0, c1 = max(0, fu - R + 1), min(fu + R + 1, sw)
            if r0 >= r1 or c0 >= c1:
                continue
            dy = rows[r0:r1, None] - v
            dx = cols[None, c0:c1] - u
            w = mn(np.sqrt(dx**2 + dy**2) * ks, B, C)
            out[y, x] = np.tensordot(w, src[r0:r1, c0:c1], axes=([0, 1], [0, 1])) * normaliser
    return out


def bilinear(img, u, v):
    """Wrapped bilinear lookup with v upwards, pixel corners at integer positions."""
    h, w, _ = img.shape
    fu = u - np.floor(u)
    fv = (1 - v) - np.floor(1 - v)
    x, y = fu * w, fv * h
    x0 = min(int(np.floor(x)), w - 1)
    y0 = min(int(np.floor(y)), h - 1)
    x1 = 0 if x0 + 1 == w else x0 + 1
    y1 = 0 if y0 + 1 == h else y0 + 1
    tx, ty = x - x0, y - y0
    return (img[y0, x0] * (1 - tx) * (1 - ty) + img[y0, x1] * tx * (1 - ty)
            + img[y1, x0] * (1 - tx) * ty + img[y1, x1] * tx * ty)


def angular(img):
    h, w, _ = img.shape
    out = np.zeros_like(img)
    for i in range(h):
        theta = i * np.pi / h
        for j in range(w):
            phi = -2 * np.pi * j / w
            dx = np.cos(phi) * np.sin(theta)
            dy = np.cos(theta)
            dz = np.sin(phi) * np.sin(theta)
            rho = np.sqrt(dx * dx + dy * dy)
            r = np.arccos(dz) / np.pi / rho if rho != 0 else 0.0
            out[i, j] = bilinear(img, (dx * r + 1) * 0.5, (1 - r * dy) * 0.5)
    return out


def main():
    data = open(sys.argv[2], "rb").read()
    if sys.argv[1] == "resize":
        sw, sh, k, dw, dh, scale, B, C = struct.unpack_from("<IIIIIfff", data)
        src = np.frombuffer(data, dtype="<f4", offset=32).astype(np.float64).reshape(sh, sw, k)
        out = resize(src, dw, dh, float(scale), float(B), float(C))
    else:
        w, h = struct.unpack_from("<II", data)
        img = np.frombuffer(data, dtype="<f4", offset=8).astype(np.float64).reshape(h, w, 3)
        out = angular(img)
    open(sys.argv[3], "wb").write(out.astype("<f4").tobytes())


if __name__ == "__main__":
    main()
