#!/usr/bin/env python3
"""Writes the default camera response file, data/camera_response_functions/dscs315.txt.

Measured film curves are not ours to ship, so this file holds three film-like stand-ins in the
same layout: per channel three header lines, 1024 irradiances (uniform over [0, 1]), a separator
line, then 1024 responses. Each response is a saturating power curve

    F(x) = (1 + a) x^g / (x^g + a),  a = 0.25,

with F(0) = 0, F(1) = 1, strictly increasing; the exponent g is 0.60, 0.55 and 0.50 for the red,
green and blue channels, a slightly warm film with a soft shoulder. The output depends on
nothing but this script (standard library only).

    make_camera_response.py OUTPUT.txt
"""

import os
import sys

SAMPLES = 1024
SHOULDER = 0.25
CHANNELS = (("R", 0.60), ("G", 0.55), ("B", 0.50))


def response(x, g):
    p = x ** g
    return (1 + SHOULDER) * p / (p + SHOULDER)


def text():
    lines = []
    for name, g in CHANNELS:
        xs = [i / (SAMPLES - 1) for i in range(SAMPLES)]
        lines += ["standin-film-" + name, "graph", "I ="]
        lines.append(" ".join("%.6f" % x for x in xs))
        lines.append("B =")
        lines.append(" ".join("%.6f" % response(x, g) for x in xs))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    out = argv[1]
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text())
    os.replace(tmp, out)


if __name__ == "__main__":
    main(sys.argv)
