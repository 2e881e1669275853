#!/usr/bin/python3
"""The tone mapper's linear float output from first principles.

  tone_mapper_reference.py FILM W H MARGIN SAMPLES SCALE GAINS MATRIX

FILM holds W x H x 3 little-endian floats (one layer, rows from the top). Each output pixel is
the interior pixel (x + MARGIN, y + MARGIN) times (W H / SAMPLES), times the layer's XYZ gains,
through the 3 x 3 white-balance MATRIX (row-major), times SCALE, clamped to [0, 1]; alpha is 1.
Prints the RGBA floats of the (W - 2 MARGIN) x (H - 2 MARGIN) image, one per line.
"""
import sys

import numpy as np


def main():
    path, W, H, m, samples, scale, gains, matrix = sys.argv[1:9]
    W, H, m = int(W), int(H), int(m)
    film = np.fromfile(path, dtype="<f4").reshape(H, W, 3).astype(np.float64)
    gains = np.array([float(g) for g in gains.split(",")])
    M = np.array([float(v) for v in matrix.split(",")]).reshape(3, 3)
    mean = film * (W * H / float(samples)) * gains
    rgb = np.einsum("ij,hwj->hwi", float(scale) * M, mean)
    out = np.ones((H, W, 4))
    out[..., :3] = np.clip(rgb, 0, 1)
    for v in out[m:H - m, m:W - m].reshape(-1):
        print("%.9g" % v)


if __name__ == "__main__":
    main()
