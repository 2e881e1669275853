#!/usr/bin/python3
"""Reference values of the measured-reflectance tests.

1. Quadrilinear lookups in the spectral fixture of MeasuredBRDFTestSupport.h (referenceValues),
   by scipy's RegularGridInterpolator over elevation [0, pi/2], azimuth difference [0, pi]
   (folded: |phi| mod 2 pi, mirrored above pi) and wavelength [400, 700] nm, coordinates held
   inside the grid.
2. MERL entry indices of direction pairs in the database's half/difference parameterisation,
   computed in double precision with rotation matrices; only pairs whose three continuous
   indices lie well inside a bin are printed.

Prints the C++ initialisers pasted into MeasuredBRDFTablesTest.cpp.
"""
import numpy as np
from scipy.interpolate import RegularGridInterpolator

n_in, n_out, n_phi, n_l = 4, 3, 5, 6
a, b, p, l = np.meshgrid(np.arange(n_in), np.arange(n_out), np.arange(n_phi), np.arange(n_l),
                         indexing="ij")
values = (1.0 + a) + 0.5 * b * b + 0.25 * p + 0.1 * l * l + 0.01 * a * p * l
values = values.astype(np.float32).astype(np.float64)
interp = RegularGridInterpolator(
    (np.linspace(0, np.pi / 2, n_in), np.linspace(0, np.pi / 2, n_out),
     np.linspace(0, np.pi, n_phi), np.linspace(400, 700, n_l)), values)

wavelengths = [410.0 + 37.5 * i for i in range(8)]


def fold(phi):
    c = np.mod(phi, 2 * np.pi)
    return 2 * np.pi - c if c >= np.pi else c


queries = [(0.3, 1.1, 0.7), (1.2, 0.2, -2.5), (0.05, 0.9, 4.0), (0.8, 0.8, 2.9)]
print("// theta_a, theta_b, phi, then the 8 values")
for ta, tb, ph in queries:
    vals = [interp([[ta, tb, fold(ph), min(max(w, 400.0), 700.0)]])[0] for w in wavelengths]
    print("{%.9gf, %.9gf, %.9gf, {%s}}," % (ta, tb, ph, ", ".join("%.9gf" % v for v in vals)))


def rot_z(t):
    c, s = np.cos(t), np.sin(t)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def rot_y(t):
    c, s = np.cos(t), np.sin(t)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def merl_indices(s, g):
    h = s + g
    h /= np.linalg.norm(h)
    theta_h = np.arccos(h[2])
    phi_h = np.arctan2(h[1], h[0])
    theta_d = np.arccos(np.dot(h, s))
    d = rot_y(-theta_h) @ (rot_z(-phi_h) @ s)
    phi_d = np.arctan2(d[1], d[0])
    if phi_d < 0:
        phi_d += np.pi
    return (np.sqrt(theta_h / (np.pi / 2)) * 90, theta_d / (np.pi / 2) * 90, phi_d / np.pi * 180)


rng = np.random.default_rng(7)
print("// s, g, then theta_h, theta_d and phi_d indices")
found = 0
while found < 8:
    s = rng.normal(size=3)
    g = rng.normal(size=3)
    s[2], g[2] = abs(s[2]), abs(g[2])
    s /= np.linalg.norm(s)
    g /= np.linalg.norm(g)
    idx = merl_indices(s, g)
    if any(abs(x - round(x)) < 0.02 for x in idx) or max(idx) >= 179:
        continue
    found += 1
    print("{{%.9gf, %.9gf, %.9gf}, {%.9gf, %.9gf, %.9gf}, %d, %d, %d}," %
          (*s, *g, int(idx[0]), int(idx[1]), int(idx[2])))
