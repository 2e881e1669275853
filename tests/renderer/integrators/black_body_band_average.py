#!/usr/bin/python3
"""Film XYZ of a uniform black-body environment: the band average over 400-700 nm of the
black body (the renderer's constants 2hc^2 = 1.1909106e-16, hc/k = 0.0143843) against the CIE
1931 2-degree colour-matching functions of colord-data's 5 nm table, linearly interpolated.
Prints the numbers MLTPathTracerTest's black-body case compares with."""
import sys
import numpy as np

CMF = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf"
TEMPERATURE = 5000.0
GAIN = 1e-13


def read_cmf(path):
    rows, data = [], False
    for line in open(path):
        if line.startswith("BEGIN_DATA") and "FORMAT" not in line:
            data = True
        elif line.startswith("END_DATA") and "FORMAT" not in line:
            data = False
        elif data:
            rows.append([float(v) for v in line.split()])
    return np.array(rows)  # x, y, z rows at 360, 365, ..., 830 nm


def main():
    cmf = read_cmf(CMF)
    grid = np.arange(360.0, 830.0 + 1e-9, 5.0)
    lam = np.linspace(400.0, 700.0, 300001)
    m = lam * 1e-9
    planck = GAIN * m ** -5 * 1.1909106e-16 / (np.exp(0.0143843 / (TEMPERATURE * m)) - 1.0)
    for row in cmf[:3]:
        bar = np.interp(lam, grid, row)
        print("%.7e" % (np.trapz(planck * bar, lam) / 300.0))


if __name__ == "__main__":
    main()
