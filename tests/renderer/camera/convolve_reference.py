#!/usr/bin/python3
"""Direct spatial convolution of three-channel float images by scipy.signal.

  convolve_reference.py W H N M IMAGE KERNEL OUT [W H N M IMAGE KERNEL OUT ...]

IMAGE holds H x W x 3 little-endian floats and KERNEL M x N x 3; OUT receives H x W x 3
doubles: the zero-filled full convolution of each channel, cut to the image's size so that
kernel pixel (N // 2, M // 2) lands on the pixel itself.
"""
import sys

import numpy as np
import scipy.signal


def main():
    args = sys.argv[1:]
    for i in range(0, len(args), 7):
        w, h, n, m = (int(v) for v in args[i:i + 4])
        a = np.fromfile(args[i + 4], "<f4").reshape(h, w, 3).astype(float)
        k = np.fromfile(args[i + 5], "<f4").reshape(m, n, 3).astype(float)
        o = np.stack([scipy.signal.convolve2d(a[:, :, c], k[:, :, c], mode="full")
                      [m // 2:m // 2 + h, n // 2:n // 2 + w] for c in range(3)], axis=2)
        o.astype("<f8").tofile(args[i + 6])


if __name__ == "__main__":
    main()
