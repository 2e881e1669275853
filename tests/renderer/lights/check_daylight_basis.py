#!/usr/bin/python3
"""Rebuilds D65 and D50 from the sky tables' S0, S1, S2 with the CIE daylight M1, M2 formulas
and compares them with python3-colormath's spectra (within 1% wherever the spectrum is above a
tenth of its peak, over 340-830 nm). Exit status 0 when they agree.

One sample is left out: colormath's D50 at 370 nm (25.89) lies 4% below the daylight its
components give (26.97), while its D65 at 370 nm agrees with them to 0.1%; the renderer reads
400-700 nm only."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import make_sky_tables as m  # noqa: E402
from colormath import spectral_constants as sc  # noqa: E402

SKIPPED = {("D50", 370)}


def main():
    s0, s1, s2 = m.daylight_basis()
    failures = 0
    for name, cct, ref in (("D65", m.D65_CCT, sc.REFERENCE_ILLUM_D65),
                           ("D50", m.D50_CCT, sc.REFERENCE_ILLUM_D50)):
        m1, m2 = m.daylight_weights(cct)
        peak = max(ref)
        worst = 0.0
        for i, r in enumerate(ref):
            k = i + 4  # the tables start at 300 nm, colormath at 340 nm
            if (name, 300 + 10 * k) in SKIPPED:
                continue
            v = s0[k] + m1 * s1[k] + m2 * s2[k]
            if r > 0.1 * peak:
                worst = max(worst, abs(v - r) / r)
        print("%s: largest relative difference %.3g" % (name, worst))
        failures += worst > 0.01
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
