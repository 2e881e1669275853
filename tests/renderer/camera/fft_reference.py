#!/usr/bin/python3
"""numpy's 2-D DFT of a real array, rearranged into the packed in-place layout.

  fft_reference.py N1 N2 IN OUT

IN holds N1 x N2 little-endian doubles row by row; OUT receives the packed spectrum (same
shape) of sum a[j1][j2] exp(+2 pi i (j1 k1 / N1 + j2 k2 / N2)), i.e. the complex conjugate of
numpy.fft.fft2.
"""
import sys

import numpy as np


def packed(a):
    n1, n2 = a.shape
    f = np.conj(np.fft.fft2(a))
    out = np.zeros((n1, n2))
    for k1 in range(n1):
        for k2 in range(1, n2 // 2):
            out[k1, 2 * k2] = f[k1, k2].real
            out[k1, 2 * k2 + 1] = f[k1, k2].imag
    for k1 in range(1, n1 // 2):
        out[k1, 0] = f[k1, 0].real
        out[k1, 1] = f[k1, 0].imag
        out[n1 - k1, 1] = f[k1, n2 // 2].real
        out[n1 - k1, 0] = -f[k1, n2 // 2].imag
    out[0, 0] = f[0, 0].real
    out[0, 1] = f[0, n2 // 2].real
    out[n1 // 2, 0] = f[n1 // 2, 0].real
    out[n1 // 2, 1] = f[n1 // 2, n2 // 2].real
    return out


def main():
    n1, n2 = int(sys.argv[1]), int(sys.argv[2])
    a = np.fromfile(sys.argv[3], dtype="<f8").reshape(n1, n2)
    packed(a).astype("<f8").tofile(sys.argv[4])


if __name__ == "__main__":
    main()
