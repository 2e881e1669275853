#!/usr/bin/python3
"""An independent model of scatter placement over a triangle target, in numpy float32.

Usage: scatter_placement_reference.py '<json>': one case, or a list of cases, each with the keys
  tris:        list of triangles, each three [x, y, z] corners (identity transform)
  tri_uids:    material UID of each triangle
  target_uid:  the target material UID, or null for no material test
  density, seed, evenness, z_offset, scale_sd, height_sd: numbers; orient_normal: bool
  groups:      list of {"weight": w, "transform": nine floats row by row}

Prints for each case "N <candidate count>", then one line per instance: the position (with the z offset) and
the nine entries of the base matrix, each float32 written with 9 significant digits.

The twister is the reference MT19937 (init_genrand seeding, genrand_int32); the C library's own
cosf, sinf and logf are called through ctypes, since numpy's float32 versions may round
differently.
"""
import ctypes
import json
import math
import sys

import numpy as np

f32 = np.float32
libm = ctypes.CDLL("libm.so.6")
for fn in ("cosf", "sinf", "logf"):
    getattr(libm, fn).restype = ctypes.c_float
    getattr(libm, fn).argtypes = [ctypes.c_float]


def cosf(x):
    return f32(libm.cosf(float(x)))


def sinf(x):
    return f32(libm.sinf(float(x)))


def logf(x):
    return f32(libm.logf(float(x)))


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            prev = self.mt[i - 1]
            self.mt[i] = (1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF
        self.mti = 624

    def genrand_int32(self):
        mag01 = (0, 0x9908B0DF)
        if self.mti >= 624:
            mt = self.mt
            for kk in range(624):
                y = (mt[kk] & 0x80000000) | (mt[(kk + 1) % 624] & 0x7FFFFFFF)
                mt[kk] = mt[(kk + 397) % 624] ^ (y >> 1) ^ mag01[y & 1]
            self.mti = 0
        y = self.mt[self.mti]
        self.mti += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF


SCALE = f32(2.3283063e-10)


def U(rng):
    return f32(f32(rng.genrand_int32()) * SCALE)


def sub(a, b):
    return [f32(a[i] - b[i]) for i in range(3)]


def cross(a, b):
    return [f32(a[1] * b[2] - a[2] * b[1]), f32(a[2] * b[0] - a[0] * b[2]),
            f32(a[0] * b[1] - a[1] * b[0])]


def dot(a, b):
    return f32(f32(a[0] * b[0] + a[1] * b[1]) + a[2] * b[2])


def build_cdf(weights):
    # Running float sum, then each entry times 1 / sum in double, rounded to float.
    s = f32(0)
    cdf = [f32(0)]
    for w in weights:
        w = f32(w)
        s = f32(s + (w if (w > 0 and np.isfinite(w)) else f32(0)))
        cdf.append(s)
    if s != 0:
        r = 1.0 / float(s)
        cdf = [f32(float(c) * r) for c in cdf]
    else:
        cdf[-1] = f32(1)
    return cdf


def sample_cdf(cdf, u):
    below_one = np.nextafter(f32(1), f32(0))
    u = min(u, below_one) if u >= 0 else f32(0)
    n = len(cdf) - 1
    count = sum(1 for c in cdf if c <= u)
    return max(0, min(count - 1, n - 1))


def cell_coord(x):
    return int(math.trunc(float(x)))


def bucket_index(x, y, z, num_buckets):
    m = 0xFFFFFFFF
    h = ((x * 73856093) & m) ^ ((y * 19349663) & m) ^ ((z * 83492791) & m)
    return h % num_buckets


def matmul(a, b):
    return [[f32(f32(a[r][0] * b[0][c] + a[r][1] * b[1][c]) + a[r][2] * b[2][c])
             for c in range(3)] for r in range(3)]


def place(cfg):
    tris = [[[f32(v) for v in corner] for corner in t] for t in cfg["tris"]]
    tri_uids = cfg["tri_uids"]
    target_uid = cfg["target_uid"]
    rng = MT19937(cfg["seed"] & 0xFFFFFFFF)

    group_cdf = build_cdf([f32(g["weight"]) for g in cfg["groups"]])
    groups = [[[f32(g["transform"][3 * r + c]) for c in range(3)] for r in range(3)]
              for g in cfg["groups"]]

    # Areas and the area table, as the object builds them.
    areas = []
    for p0, p1, p2 in tris:
        c = cross(sub(p1, p0), sub(p2, p0))
        areas.append(f32(f32(0.5) * np.sqrt(dot(c, c))))
    area_cdf = build_cdf(areas)
    total = 0.0
    for a in areas:
        total += float(a)
    inv_area = f32(1.0 / total)
    A = f32(f32(1) / inv_area)

    e = cfg["evenness"]
    density_f = f32(cfg["density"])
    k = f32(3.0 * e * e + 1.0)
    N = int(math.ceil(float(f32(f32(density_f * A) * k))))
    print("N", N)

    cell = f32(f32(1) / np.sqrt(f32(2) * density_f))
    ic = f32(f32(1) / cell)
    r = f32(f32(f32(math.sqrt(e)) * f32(0.7)) / np.sqrt(density_f))
    r2 = f32(r * r)
    box_min = [min(t[j][a] for t in tris for j in range(3)) for a in range(3)]
    buckets = {}
    z_off = f32(cfg["z_offset"])
    scale_sd = f32(cfg["scale_sd"])
    height_sd = f32(cfg["height_sd"])
    vary = cfg["scale_sd"] != 0 or cfg["height_sd"] != 0

    for i in range(N):
        u1, u2, u3 = U(rng), U(rng), U(rng)
        t = sample_cdf(area_cdf, u3)
        p0, p1, p2 = tris[t]
        rt = np.sqrt(u1)
        alpha = f32(f32(f32(1) - u2) * rt)
        beta = f32(u2 * rt)
        w0 = f32(f32(1) - rt)
        p = [f32(f32(w0 * p0[a] + alpha * p1[a]) + beta * p2[a]) for a in range(3)]
        c = cross(sub(p1, p0), sub(p2, p0))
        Ng = [f32(f32(0.5) * x) for x in c]
        wa = np.sqrt(dot(Ng, Ng))
        inv = f32(f32(1) / wa)
        ns = [f32(inv * x) for x in Ng]

        if r > 0:
            lo = [cell_coord(f32(f32(f32(p[a] - r) - box_min[a]) * ic)) for a in range(3)]
            hi = [cell_coord(f32(f32(f32(p[a] + r) - box_min[a]) * ic)) for a in range(3)]
            close = False
            for z in range(lo[2], hi[2] + 1):
                for y in range(lo[1], hi[1] + 1):
                    for x in range(lo[0], hi[0] + 1):
                        for q in buckets.get(bucket_index(x, y, z, 2 * N), []):
                            d = [f32(p[a] - q[a]) for a in range(3)]
                            if r2 > dot(d, d):
                                close = True
            if close:
                continue
            home = [cell_coord(f32(f32(p[a] - box_min[a]) * ic)) for a in range(3)]
            buckets.setdefault(bucket_index(home[0], home[1], home[2], 2 * N), []).append(p)

        if target_uid is not None and tri_uids[t] != target_uid:
            continue

        s = f32(1)
        h = f32(1)
        if vary:
            while True:
                x1 = f32(f32(2) * U(rng) - f32(1))
                x2 = f32(f32(2) * U(rng) - f32(1))
                q = f32(x1 * x1 + x2 * x2)
                if not (q >= 1 or q == 0):
                    break
            f = np.sqrt(f32(f32(logf(q) * f32(-2)) / q))
            v = f32(f32(1) + scale_sd * f32(x1 * f))
            s = f32(s * (v if v >= f32(0.001) else f32(0.001)))
            v = f32(f32(1) + height_sd * f32(x2 * f))
            h = v if v >= f32(0.001) else f32(0.001)

        n = ns if cfg["orient_normal"] else [f32(0), f32(0), f32(1)]
        if abs(n[0]) > abs(n[1]):
            ln = np.sqrt(f32(n[0] * n[0] + n[2] * n[2]))
            tv = [f32(-n[2] / ln), f32(0), f32(n[0] / ln)]
        else:
            ln = np.sqrt(f32(n[1] * n[1] + n[2] * n[2]))
            tv = [f32(0), f32(n[2] / ln), f32(-n[1] / ln)]
        b = cross(n, tv)
        sh = f32(s * h)
        B = [[f32(s * tv[row]), f32(s * b[row]), f32(sh * n[row])] for row in range(3)]

        theta = f32(U(rng) * f32(6.2831855))
        co, si = cosf(theta), sinf(theta)
        Rz = [[co, -si, f32(0)], [si, co, f32(0)], [f32(0), f32(0), f32(1)]]
        M = matmul(B, Rz)
        g = sample_cdf(group_cdf, U(rng))
        L = matmul(M, groups[g])
        pos = [p[0], p[1], f32(p[2] + z_off)]
        print(" ".join("%.9g" % float(x) for x in pos + [L[r_][c_] for r_ in range(3)
                                                        for c_ in range(3)]))


def main():
    cases = json.loads(sys.argv[1])
    for cfg in cases if isinstance(cases, list) else [cases]:
        place(cfg)


if __name__ == "__main__":
    main()
