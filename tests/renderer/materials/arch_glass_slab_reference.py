#!/usr/bin/python3
"""Reference values of a single-faced glass pane: the reflectance and transmittance of a slab of
index n and thickness 0.006 in air, summed explicitly over the light's internal reflections (not
with the closed forms), for the ArchGlass tests. Prints one C++ table row per case."""
import numpy as np

THICKNESS = 0.006


def fresnel(n1, n2, c):
    s = n1 / n2 * np.sqrt(1 - c * c)
    if s >= 1:
        return 1.0
    ct = np.sqrt(1 - s * s)
    rs = (n1 * c - n2 * ct) / (n1 * c + n2 * ct)
    rp = (n2 * c - n1 * ct) / (n2 * c + n1 * ct)
    return 0.5 * (rs * rs + rp * rp)


def slab(n, c, sigma_a):
    R = fresnel(1.0, n, c)
    ct = np.sqrt(1 - (1 - c * c) / (n * n))
    T = np.exp(-sigma_a * THICKNESS / ct)
    # Each pass inside loses a factor T; each internal bounce reflects R. Light leaving on the
    # far side crossed 2k + 1 times, light leaving back crossed 2k times (k >= 1).
    reflected = R + sum((1 - R) ** 2 * R ** (2 * k - 1) * T ** (2 * k) for k in range(1, 200))
    transmitted = sum((1 - R) ** 2 * R ** (2 * k) * T ** (2 * k + 1) for k in range(0, 200))
    return R, T, reflected, transmitted


for n, c, sigma_a in [(1.5, 1.0, 0.0), (1.5, 0.5, 0.0), (1.5, 0.15, 0.0), (1.5, 1.0, 40.0),
                      (1.5, 0.3, 120.0), (2.4, 0.7, 15.0)]:
    R, T, refl, trans = slab(n, c, sigma_a)
    print("        {%.2ff, %.2ff, %.1ff, %.9gf, %.9gf, %.9gf, %.9gf}," % (n, c, sigma_a, R, T, refl, trans))
