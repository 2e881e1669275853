"""Independent numpy reference for the float image map's sampling, resize, blur and thumbnail.

Usage: imagemap_reference.py IN OUT

IN holds little-endian records; each begins with a uint32 kind, then the map (uint32 width,
height, channels, then width*height*channels float32 values, rows from the top) and the
kind's parameters. OUT receives, for every record, its float32 results in order.

Kinds:
  1 bilinear:    uint32 n, then n (u, v) float32 pairs -> per pair, channels values
  2 derivatives: uint32 n, then n (u, v) pairs -> per pair (value, du, dv) of channel 0
  3 resize:      uint32 new width, new height -> new_w*new_h*3 values
  4 blur:        float32 sigma -> width*height values (channel 0)
  5 downsize:    int32 size -> the thumbnail's values (1 channel below 3, else 3)
"""
import math
import struct
import sys

import numpy as np


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u32(self):
        (v,) = struct.unpack_from("<I", self.data, self.pos)
        self.pos += 4
        return v

    def i32(self):
        (v,) = struct.unpack_from("<i", self.data, self.pos)
        self.pos += 4
        return v

    def f32(self, n=1):
        a = np.frombuffer(self.data, dtype="<f4", count=n, offset=self.pos)
        self.pos += 4 * n
        return a

    def done(self):
        return self.pos >= len(self.data)


def wrap(a):
    # a - floor(a) with a a float32 value, taken exactly into float64
    a = np.float64(a)
    return a - math.floor(a)


def bilinear(m, u, v):
    h, w, c = m.shape
    # The position is formed in single precision, as the maps do; the rest in double.
    x = np.float64(np.float32(wrap(np.float32(u))) * np.float32(w))
    y = np.float64(np.float32(wrap(-np.float32(v))) * np.float32(h))
    x0 = min(int(x), w - 1)
    y0 = min(int(y), h - 1)
    tx, ty = x - x0, y - y0
    x1, y1 = (x0 + 1) % w, (y0 + 1) % h
    return ((1 - tx) * (1 - ty) * m[y0, x0] + tx * (1 - ty) * m[y0, x1]
            + (1 - tx) * ty * m[y1, x0] + tx * ty * m[y1, x1])


def quad_bspline(p, t):
    """Value and derivative of the uniform quadratic B-spline through three samples at
    parameter t in [0, 1] of the middle interval (pixel centres at -1, 0, 1 from x0)."""
    b = np.array([(1 - t) ** 2 / 2, (-2 * t * t + 2 * t + 1) / 2, t * t / 2])
    d = np.array([-(1 - t), 1 - 2 * t, t])
    return b @ p, d @ p


def derivatives(m, u, v):
    """Channel 0 derivatives by central reasoning on the continuous surface: the value is
    the corner-anchored bilinear blend; the derivatives are those of the quadratic B-spline
    along one axis, linearly interpolated along the other, in half-pixel shifted
    coordinates."""
    h, w, _ = m.shape
    g = m[:, :, 0].astype(np.float64)
    X = np.float64(np.float32(wrap(np.float32(u) - np.float32(np.float32(0.5) / np.float32(w))))
                   * np.float32(w))
    Y = np.float64(np.float32(wrap(-np.float32(v) - np.float32(np.float32(0.5) / np.float32(h))))
                   * np.float32(h))
    x0 = min(int(X), w - 1)
    y0 = min(int(Y), h - 1)
    tx, ty = X - x0, Y - y0
    xs = [(x0 + k) % w for k in range(3)]
    ys = [(y0 + k) % h for k in range(3)]
    # Linear interpolation weight between the two rows (columns) whose centres bracket Y.
    gy = ty + 0.5
    rows = (ys[0], ys[1]) if gy < 1 else (ys[1], ys[2])
    J = gy if gy < 1 else gy - 1
    gx = tx + 0.5
    cols = (xs[0], xs[1]) if gx < 1 else (xs[1], xs[2])
    Jx = gx if gx < 1 else gx - 1
    du = w * ((1 - J) * quad_bspline(g[rows[0], xs], tx)[1]
              + J * quad_bspline(g[rows[1], xs], tx)[1])
    dv = -h * ((1 - Jx) * quad_bspline(g[ys, cols[0]], ty)[1]
               + Jx * quad_bspline(g[ys, cols[1]], ty)[1])
    value = ((1 - Jx) * (1 - J) * g[rows[0], cols[0]] + Jx * (1 - J) * g[rows[0], cols[1]]
             + (1 - Jx) * J * g[rows[1], cols[0]] + Jx * J * g[rows[1], cols[1]])
    return value, du, dv


def tent_weights(n_out, n_in, ratio, radius):
    """Matrix (n_out x n_in) of the unnormalised tent weights along one axis."""
    c = np.arange(n_out, dtype=np.float64)[:, None] * ratio
    k = np.arange(n_in, dtype=np.float64)[None, :]
    return np.maximum(0.0, 1 - np.abs(k - c) / radius)


def separable_tent(m, new_w, new_h, rx_ratio, ry_ratio):
    h, w, c = m.shape
    wy = tent_weights(new_h, h, ry_ratio, max(1.0, ry_ratio))
    wx = tent_weights(new_w, w, rx_ratio, max(1.0, rx_ratio))
    tmp = np.einsum("ik,klc->ilc", wy, m.astype(np.float64))
    num = np.einsum("jl,ilc->ijc", wx, tmp)
    den = np.outer(wy.sum(axis=1), wx.sum(axis=1))
    return num / den[:, :, None]


def resize(m, new_w, new_h):
    h, w, c = m.shape
    grey = m[:, :, [0, 0, 0]] if c < 3 else m[:, :, 0:3]
    return separable_tent(grey, new_w, new_h, w / new_w, h / new_h)


def blur(m, sigma):
    h, w, _ = m.shape
    g = m[:, :, 0].astype(np.float64)
    sigma = float(sigma)
    arg = math.log(math.sqrt(2 * math.pi) * sigma * float(np.float32(1e-5))) * (-2 * sigma * sigma)
    e = int(math.sqrt(arg)) if arg >= 0 else 0
    R = 1 if e <= 0 else min(e, w - 1, h - 1)
    t = np.arange(-R, R + 1)
    k = np.exp(-0.5 * (t / sigma) ** 2) / (math.sqrt(2 * math.pi) * sigma)
    k[k < 1e-12] = 0
    k /= k.sum()
    out = np.zeros_like(g)
    for i, o in enumerate(t):
        out += k[i] * np.roll(g, -o, axis=1)
    res = np.zeros_like(g)
    for i, o in enumerate(t):
        res += k[i] * np.roll(out, -o, axis=0)
    return res


def downsize(m, size):
    h, w, c = m.shape
    if h > w:
        nw, nh = int(np.float32(np.float32(size) * np.float32(w)) / np.float32(h)), size
    else:
        nw, nh = size, int(np.float32(np.float32(size) * np.float32(h)) / np.float32(w))
    src = m[:, :, 0:1] if c < 3 else m[:, :, 0:3]
    if nw == 0 or nh == 0:
        return np.zeros((nh, nw, src.shape[2]))
    return separable_tent(src, nw, nh, w / nw, h / nh)


def main():
    data = open(sys.argv[1], "rb").read()
    r = Reader(data)
    out = []
    while not r.done():
        kind = r.u32()
        w, h, c = r.u32(), r.u32(), r.u32()
        m = r.f32(w * h * c).reshape(h, w, c)
        if kind == 1:
            n = r.u32()
            uv = r.f32(2 * n).reshape(n, 2)
            for u, v in uv:
                out.append(bilinear(m.astype(np.float64), u, v))
        elif kind == 2:
            n = r.u32()
            uv = r.f32(2 * n).reshape(n, 2)
            for u, v in uv:
                out.append(np.array(derivatives(m, u, v)))
        elif kind == 3:
            nw, nh = r.u32(), r.u32()
            out.append(resize(m, nw, nh).ravel())
        elif kind == 4:
            (sigma,) = r.f32()
            out.append(blur(m, sigma).ravel())
        elif kind == 5:
            out.append(downsize(m, r.i32()).ravel())
        else:
            raise SystemExit("unknown kind %d" % kind)
    res = np.concatenate([np.atleast_1d(np.asarray(o, dtype=np.float64)) for o in out])
    res.astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
