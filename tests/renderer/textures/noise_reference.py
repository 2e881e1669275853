#!/usr/bin/python3
"""An independent re-implementation of 3-D gradient noise and voronoi3d, as an outside judge.

It takes the permutations and cell values from scripts/make_noise_tables.py, builds the
gradients with its own MT19937 (seed 1) and the concentric disc mapping, and evaluates in
float32 with numpy, written from the description rather than from the C++.

Usage: noise_reference.py POINTS_IN RESULTS_OUT
POINTS_IN: little-endian float32 triples. RESULTS_OUT: per point float32 noise, then the
voronoi3d (jitter 1) feature point x, y, z and distance.
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import make_noise_tables  # noqa: E402

f32 = np.float32


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF
        self.index = 624

    def next(self):
        if self.index >= 624:
            for i in range(624):
                y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
                v = self.mt[(i + 397) % 624] ^ (y >> 1)
                if y & 1:
                    v ^= 0x9908B0DF
                self.mt[i] = v
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF


def gradients():
    rng = MT19937(1)
    q = f32(2.3283063e-10)
    out = np.zeros((256, 3), dtype=f32)
    for i in range(256):
        u1 = f32(rng.next()) * q
        u2 = f32(rng.next()) * q
        x = f32(2) * u1 - f32(1)
        upper = u2 < f32(0.5)
        y = f32(2) * (f32(2) * u2) - f32(1) if upper else f32(2) * (f32(2) * (u2 - f32(0.5))) - f32(1)
        if abs(x) > abs(y):
            r, phi = x, f32(0.7853982) * (y / x)
        else:
            r = y
            phi = f32(0) if y == 0 else f32(1.5707964) - f32(0.7853982) * (x / y)
        dx = r * np.cos(phi, dtype=f32)
        dy = r * np.sin(phi, dtype=f32)
        m = dx * dx + dy * dy
        s = np.sqrt(f32(2) - m, dtype=f32)
        z = (f32(1) - m) if upper else -(f32(1) - m)
        out[i] = [dx * s * f32(1.4142135), dy * s * f32(1.4142135), z * f32(1.4142135)]
    return out


def main():
    t = make_noise_tables.tables()
    px = np.array(t["perm_x"], dtype=np.int64)
    py = np.array(t["perm_y"], dtype=np.int64)
    pz = np.array(t["perm_z"], dtype=np.int64)
    pw = np.array(t["perm_w"], dtype=np.int64)
    cells = np.array(t["cell_values"], dtype=f32)
    g = gradients()

    p = np.fromfile(sys.argv[1], dtype="<f4").reshape(-1, 3)
    fl = np.floor(p).astype(f32)
    f = (p - fl).astype(f32)
    i = np.mod(fl.astype(np.int64), 256)
    s = ((f32(6) * f - f32(15)) * f + f32(10)) * f * f * f

    result = np.zeros(len(p), dtype=f32)
    for c in range(8):
        ci, cj, ck = c & 1, (c >> 1) & 1, c >> 2
        h = px[(i[:, 0] + ci) % 256] ^ py[(i[:, 1] + cj) % 256] ^ pz[(i[:, 2] + ck) % 256]
        d = f - np.array([ci, cj, ck], dtype=f32)
        contribution = np.sum(g[h] * d, axis=1, dtype=f32)
        weight = np.ones(len(p), dtype=f32)
        for axis, corner in enumerate((ci, cj, ck)):
            weight = weight * (s[:, axis] if corner else f32(1) - s[:, axis])
        result += weight * contribution

    best = np.full(len(p), np.finfo(f32).max, dtype=f32)
    best_point = np.zeros((len(p), 3), dtype=f32)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            for dz in (-1, 0, 1):
                offset = np.array([dx, dy, dz])
                cell = (i + offset) % 256
                h = px[cell[:, 0]] ^ py[cell[:, 1]] ^ pz[cell[:, 2]]
                point = np.empty((len(p), 3), dtype=f32)
                for n in range(3):
                    jit = cells[h ^ pw[n]] - f32(0.5)
                    point[:, n] = fl[:, n] + f32(offset[n]) + f32(0.5) + jit
                d2 = np.sum((point - p) ** 2, axis=1, dtype=f32)
                nearer = d2 < best
                best = np.where(nearer, d2, best)
                best_point[nearer] = point[nearer]

    out = np.column_stack([result, best_point, np.sqrt(best)]).astype("<f4")
    out.tofile(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
