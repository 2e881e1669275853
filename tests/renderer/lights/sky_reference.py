#!/usr/bin/python3
"""Reference values for SkyLightTest: the daylight model's Perez coefficients, zenith luminance
and chromaticity and 1 / F(0, theta_s), written independently of the renderer from the published
formulas (Preetham, Shirley and Smits 1999), at the cases of the test. Prints C++ table rows."""

import math

CASES = [(0.3, 2.0), (1.0, 3.5), (1.4, 6.0), (0.05, 2.5)]

PEREZ = {
    "Y": [(0.1787, -1.464), (-0.3554, 0.4275), (-0.0227, 5.3251), (0.1206, -2.5771), (-0.0670, 0.3703)],
    "x": [(-0.0193, -0.2592), (-0.0665, 0.0008), (-0.0004, 0.2125), (-0.0641, -0.8989), (-0.0033, 0.0452)],
    "y": [(-0.0167, -0.2608), (-0.0950, 0.0092), (-0.0079, 0.2102), (-0.0441, -1.6537), (-0.0109, 0.0529)],
}


def zenith(theta, t):
    chi = (4.0 / 9.0 - t / 120.0) * (math.pi - 2.0 * theta)
    yz = 1000.0 * ((4.0453 * t - 4.9710) * math.tan(chi) - 0.2155 * t + 2.4192)
    th = [theta ** 3, theta ** 2, theta, 1.0]
    mx = [[0.00166, -0.00375, 0.00209, 0.0], [-0.02903, 0.06377, -0.03202, 0.00394],
          [0.11693, -0.21196, 0.06052, 0.25889]]
    my = [[0.00275, -0.00610, 0.00317, 0.0], [-0.04214, 0.08970, -0.04153, 0.00516],
          [0.15346, -0.26756, 0.06670, 0.26688]]
    tv = [t * t, t, 1.0]
    xz = sum(tv[r] * sum(mx[r][c] * th[c] for c in range(4)) for r in range(3))
    yzc = sum(tv[r] * sum(my[r][c] * th[c] for c in range(4)) for r in range(3))
    return yz, xz, yzc


def perez_f(p, theta, gamma):
    a, b, c, d, e = p
    return (1 + a * math.exp(b / math.cos(theta))) * (1 + c * math.exp(d * gamma) + e * math.cos(gamma) ** 2)


for theta, t in CASES:
    coeffs = {k: [m * t + q for m, q in v] for k, v in PEREZ.items()}
    yz, xz, yzc = zenith(theta, t)
    inv = [1.0 / perez_f(coeffs[k], 0.0, theta) for k in "Yxy"]
    print("    {%r, %r, {%s}, {%r, %r, %r}, {%r, %r, %r}}," % (
        theta, t, ", ".join(repr(v) for k in "Yxy" for v in coeffs[k]), yz, xz, yzc, *inv))
