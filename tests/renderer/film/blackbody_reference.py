#!/usr/bin/python3
"""Black-body whites (X/Y, Z/Y) for RenderSettingFactoriesTest.cpp, computed independently of
scripts/make_blackbody_table.py: numpy, colord-data's published 5 nm CIE 1931 values without
interpolation, and the trapezoid rule over 360-830 nm. Run with /usr/bin/python3 and paste the
output over the table in the test."""

import numpy as np

CMF = "/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf"
ROWS = [0, 1, 17, 64, 128, 200, 255]


def cmf():
    lines = open(CMF).read().split("BEGIN_DATA\n")[1].split("END_DATA")[0].strip().splitlines()
    return np.array([[float(v) for v in line.split()] for line in lines])


def main():
    xyz = cmf()
    nm = np.linspace(360.0, 830.0, xyz.shape[1])
    lam = nm * 1e-9
    for j in ROWS:
        t = 1000.0 + 9000.0 * j / 255.0
        b = 1.0 / (lam ** 5 * np.expm1(1.438776877e-2 / (lam * t)))
        X, Y, Z = (np.trapz(b * xyz[k], nm) for k in range(3))
        print("    {%d, %.7g, %.7g}," % (j, X / Y, Z / Y))


main()
