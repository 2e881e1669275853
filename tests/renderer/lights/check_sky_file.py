#!/usr/bin/python3
"""Reads a ".sky" file's header, sun spectrum and ground irradiance with struct, and the raw file
of the same table, and checks them against each other: the same sizes and sun spectrum, and a
ground irradiance equal (within 1%) to a quadrature of the table's radiance times the cosine
over the upper hemisphere. Usage: check_sky_file.py FILE.sky FILE.raw_sky_data; exit status 0
when everything agrees."""

import math
import struct
import sys

import numpy as np


def read_sky(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, version, xres, yres, nw, n = struct.unpack_from("<6I", data, 0)
    assert magic == 0x11AA0077, hex(magic)
    assert version == 2, version
    offset = 24 + 4 * n
    sun = struct.unpack_from("<%df" % nw, data, offset)
    ground = struct.unpack_from("<%df" % nw, data, offset + 4 * nw)
    assert offset + 8 * nw == len(data), (offset, nw, len(data))
    return xres, yres, nw, np.array(sun), np.array(ground)


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    xres, yres, nw = struct.unpack_from("<3I", data, 0)
    table = np.frombuffer(data, dtype="<f4", count=xres * yres * nw, offset=12)
    sun = np.frombuffer(data, dtype="<f4", count=nw, offset=12 + 4 * xres * yres * nw)
    assert 12 + 4 * (xres * yres * nw + nw) == len(data)
    return xres, yres, nw, table.reshape(xres, yres, nw).astype(np.float64), sun


def main():
    xres, yres, nw, sun, ground = read_sky(sys.argv[1])
    rx, ry, rnw, table, raw_sun = read_raw(sys.argv[2])
    assert (xres, yres, nw) == (rx, ry, rnw)
    assert np.array_equal(sun.astype(np.float32), raw_sun)
    # E = 2 int_0^pi int_0^(pi/2) L cos(theta) sin(theta) dtheta dpsi (both halves of azimuth),
    # Simpson's rule in theta on the table rows and the trapezoid rule in psi.
    theta = np.linspace(0.0, math.pi / 2, xres)
    psi = np.linspace(0.0, math.pi, yres)
    w_theta = np.ones(xres)
    if xres % 2 == 1:
        w_theta[1:-1:2], w_theta[2:-1:2] = 4.0, 2.0
        w_theta *= (theta[1] - theta[0]) / 3.0
    else:
        w_theta = np.gradient(theta) * 1.0
        w_theta[0] *= 0.5
        w_theta[-1] *= 0.5
    w_psi = np.full(yres, psi[1] - psi[0])
    w_psi[0] *= 0.5
    w_psi[-1] *= 0.5
    jac = np.cos(theta) * np.sin(theta)
    # The lookup cuts negative values (a table may hold them where its spectrum is cut) to 0.
    e = 2.0 * np.einsum("x,y,xyk->k", w_theta * jac, w_psi, np.maximum(table, 0.0))
    rel = np.abs(e - ground) / np.abs(e)
    print("quadrature", e)
    print("file", ground)
    if not np.all(rel < 0.01):
        print("ground irradiance differs by up to %.3g" % rel.max())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
