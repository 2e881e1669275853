#!/usr/bin/env python3
"""Writes the stand-in Nk data files Ag.nk, Al.nk, Au.nk and Cu.nk into a folder.

Measured complex indices of refraction are not ours to ship, so these four metals are modelled
with a Drude free-electron metal, eps(E) = 1 - Ep^2 / (E^2 + i g E), with a plasma energy Ep and
a damping g in eV chosen per metal; the complex index n + ik is the root of eps with k >= 0. Each
file is the engine's Nk layout: a header "1 1.5 3.5 200" (unit code 1, electronvolts; the first
and last row's energy; the number of steps), then 201 rows "n k" at evenly spaced energies,
which covers the renderer's 399 to 701 nm. The output depends on nothing but this script
(standard library only) and must match scripts/nk_standins.sha256.

    make_nk_standins.py OUTPUT_FOLDER
"""

import cmath
import hashlib
import os
import sys

FIRST_EV = 1.5
LAST_EV = 3.5
STEPS = 200
# Plasma energy and damping in eV: silver and gold have nearly free electrons, aluminium a high
# plasma energy, copper a heavier damping.
METALS = (("Ag.nk", 9.0, 0.02), ("Al.nk", 14.8, 0.6), ("Au.nk", 8.9, 0.07),
          ("Cu.nk", 8.7, 0.12))


def text(plasma, damping):
    lines = ["1 %g %g %d" % (FIRST_EV, LAST_EV, STEPS)]
    for i in range(STEPS + 1):
        e = FIRST_EV + (LAST_EV - FIRST_EV) * i / STEPS
        eps = 1.0 - plasma * plasma / complex(e * e, damping * e)
        nk = cmath.sqrt(eps)
        lines.append("%.9g %.9g" % (nk.real, abs(nk.imag)))
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sums_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nk_standins.sha256")
    expected = {}
    with open(sums_path) as f:
        for line in f:
            digest, name = line.split()
            expected[name] = digest
    for name, plasma, damping in METALS:
        data = text(plasma, damping).encode("ascii")
        digest = hashlib.sha256(data).hexdigest()
        if expected.get(name) != digest:
            sys.exit("make_nk_standins.py: %s does not match %s (%s)" % (name, sums_path, digest))
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
