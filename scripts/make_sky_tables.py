#!/usr/bin/python3
"""Writes the analytic sky's spectral tables (renderer/lights/SkyTables.h) as C++ source.

The daylight basis is the published one; the other tables are stand-ins for the published tables
of the daylight model, made reproducibly here:
- solar: the sun disc's spectral radiance in W m^-2 sr^-1 m^-1 at 380-780 nm every 10 nm (41
  samples), Planck's law at 5778 K scaled so that the disc (solid angle pi r^2, r = 0.0046457880406600175
  rad) gives the solar constant 1361 W m^-2 in total, stored divided by 1e10;
- ozone: absorption coefficients in 1/cm (per cm of ozone column at standard conditions) at 64
  points from 300 to 790 nm: the atmosphere medium's cross-sections (the same anchors, interpolated
  in the logarithm) times Loschmidt's number 2.6867811e19 per cm^3;
- mixed gases: the oxygen A band as a narrow triangle, 4 points at 759, 760, 770 and 771 nm;
- water vapour: two Gaussian bands centred on 723 and 760 nm, 13 points from 689 to 800 nm;
- CIE daylight S0, S1, S2 at 300-830 nm every 10 nm (54 samples): the published components as
  Debian's colord-data ships them (CIE-1986-daylight-SPD.cmf, 300-830 nm every 5 nm), every second
  sample.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generated_source import write_source  # noqa: E402

SUN_RADIUS = 0.0046457880406600175
SOLAR_CONSTANT = 1361.0
SUN_TEMPERATURE = 5778.0
LOSCHMIDT = 2.6867811e19

OZONE_ANCHOR_NM = [300.0, 350.0, 400.0, 500.0, 550.0, 600.0, 700.0, 800.0]
OZONE_ANCHOR_CROSS_SECTION = [3.7365e-19, 1.7355e-22, 1.0269e-23, 1.1680e-21,
                              3.2922e-21, 5.1003e-21, 8.3940e-22, 1.4510e-22]


def planck(nm, t):
    h, c, k = 6.62607015e-34, 2.99792458e8, 1.380649e-23
    lam = nm * 1e-9
    return 2.0 * h * c * c / lam ** 5 / math.expm1(h * c / (lam * k * t))


def solar_table():
    omega = math.pi * SUN_RADIUS * SUN_RADIUS
    sigma = 5.670374419e-8
    scale = SOLAR_CONSTANT / (omega * sigma * SUN_TEMPERATURE ** 4 / math.pi)
    return [(380.0 + 10.0 * i, planck(380.0 + 10.0 * i, SUN_TEMPERATURE) * scale * 1e-10)
            for i in range(41)]


def ozone_cross_section(nm):
    k = 0
    while k < 6 and nm > OZONE_ANCHOR_NM[k + 1]:
        k += 1
    f = (nm - OZONE_ANCHOR_NM[k]) / (OZONE_ANCHOR_NM[k + 1] - OZONE_ANCHOR_NM[k])
    return math.exp((1.0 - f) * math.log(OZONE_ANCHOR_CROSS_SECTION[k]) +
                    f * math.log(OZONE_ANCHOR_CROSS_SECTION[k + 1]))


def ozone_table():
    return [(300.0 + 490.0 * i / 63.0, ozone_cross_section(300.0 + 490.0 * i / 63.0) * LOSCHMIDT)
            for i in range(64)]


def gas_table():
    return [(759.0, 0.0), (760.0, 3.0), (770.0, 0.21), (771.0, 0.0)]


def water_table():
    out = []
    for i in range(13):
        nm = 689.0 + 111.0 * i / 12.0
        k = 0.016 * math.exp(-((nm - 723.0) / 9.0) ** 2) + 0.012 * math.exp(-((nm - 760.0) / 12.0) ** 2)
        out.append((nm, k))
    return out


def daylight_weights(cct):
    """M1, M2 of the CIE daylight at the given correlated colour temperature."""
    t = cct
    if t <= 7000.0:
        x = -4.6070e9 / t ** 3 + 2.9678e6 / t ** 2 + 0.09911e3 / t + 0.244063
    else:
        x = -2.0064e9 / t ** 3 + 1.9018e6 / t ** 2 + 0.24748e3 / t + 0.237040
    y = -3.0 * x * x + 2.87 * x - 0.275
    n = 0.0241 + 0.2562 * x - 0.7341 * y
    return (-1.3515 - 1.7703 * x + 5.9114 * y) / n, (0.03 - 31.4424 * x + 30.0717 * y) / n


# D50 and D65 are the daylights of 5000 K and 6500 K on the old radiation constant.
D50_CCT = 5000.0 * 1.4388 / 1.438
D65_CCT = 6500.0 * 1.4388 / 1.438

# The CIE daylight components S0, S1, S2 at 300-830 nm every 5 nm (Debian colord-data).
DAYLIGHT_COMPONENTS = "/usr/share/colord/ref/CIE-1986-daylight-SPD.cmf"
COMPONENT_START_NM = 300
COMPONENT_END_NM = 830
COMPONENT_BANDS = 107


def read_daylight_components(path=DAYLIGHT_COMPONENTS):
    """The three 107-value rows S0, S1, S2 of the components file."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    header = {}
    rows = []
    in_data = False
    for line in lines:
        fields = line.split()
        if not fields:
            continue
        if fields[0] == "BEGIN_DATA":
            in_data = True
        elif fields[0] == "END_DATA":
            in_data = False
        elif in_data:
            rows.append([float(v) for v in fields])
        elif len(fields) == 2:
            header[fields[0]] = fields[1]
    if (float(header.get("SPECTRAL_START_NM", "nan")) != COMPONENT_START_NM
            or float(header.get("SPECTRAL_END_NM", "nan")) != COMPONENT_END_NM
            or int(header.get("SPECTRAL_BANDS", "0")) != COMPONENT_BANDS):
        sys.exit("%s: expected %d bands over %d-%d nm" % (path, COMPONENT_BANDS,
                                                         COMPONENT_START_NM, COMPONENT_END_NM))
    if len(rows) != 3 or any(len(r) != COMPONENT_BANDS for r in rows):
        sys.exit("%s: expected 3 rows of %d values" % (path, COMPONENT_BANDS))
    return rows


def daylight_basis():
    """S0, S1, S2 at 300-830 nm every 10 nm."""
    return tuple(r[::2] for r in read_daylight_components())


def literal(v):
    return repr(float(v))


def pairs(name, rows):
    lines = ["const double %s[%d][2] = {" % (name, len(rows))]
    for nm, v in rows:
        lines.append("    {%s, %s}," % (literal(nm), literal(v)))
    lines.append("};")
    return lines


def source_text():
    s0, s1, s2 = daylight_basis()
    lines = ["// Generated by scripts/make_sky_tables.py; do not edit.",
             '#include "renderer/lights/SkyTables.h"', "", "namespace SkyTables", "{"]
    lines += pairs("solar", solar_table())
    lines += pairs("ozone", ozone_table())
    lines += pairs("mixed_gas", gas_table())
    lines += pairs("water_vapour", water_table())
    for name, s in (("daylight_s0", s0), ("daylight_s1", s1), ("daylight_s2", s2)):
        lines.append("const double %s[54] = {" % name)
        for row in range(0, 54, 6):
            lines.append("    " + ", ".join(literal(v) for v in s[row:row + 6]) + ",")
        lines.append("};")
    lines.append("} // namespace SkyTables")
    return "\n".join(lines) + "\n"


def main():
    return write_source(__doc__.splitlines()[0], source_text)


if __name__ == "__main__":
    sys.exit(main())
