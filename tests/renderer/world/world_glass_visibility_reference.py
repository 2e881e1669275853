#!/usr/bin/python3
"""Reference transmittance of shadow rays through glass panes in a world, for WorldTest.

A single-faced pane is one surface standing for a slab of thickness 0.006: the ray is summed
explicitly over its internal reflections, and the forward factor is the chance of passing the
pane when the choice between reflection and transmission follows the clear slab's reflectance.
A double-faced pane is two parallel faces h apart bounding the glass's medium: each face passes
1 - R of the light (the exit face judged from inside, at the refracted angle), which is also the
forward factor, and the medium absorbs along the refracted path h / cos_t. The light reflected
between the faces is not counted: the paths that scatter there carry it.

Absorption per wavelength lane: the lanes sit at 400 + 37.5 i nm; the glass absorbs PEAK on
[500, 600] nm and BASE elsewhere. Prints one C++ table row per case."""
import numpy as np

THICKNESS = 0.006
WAVELENGTHS = 400.0 + 37.5 * np.arange(8)


def sigma(peak, base):
    return np.where((WAVELENGTHS >= 500.0) & (WAVELENGTHS <= 600.0), peak, base)


def fresnel(n1, n2, ci):
    st = n1 / n2 * np.sqrt(max(0.0, 1.0 - ci * ci))
    if st >= 1.0:
        return 1.0, 0.0
    ct = np.sqrt(1.0 - st * st)
    rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct)
    rp = (n2 * ci - n1 * ct) / (n2 * ci + n1 * ct)
    return 0.5 * (rs * rs + rp * rp), ct


def single_face(theta, n, peak, base):
    R, ct = fresnel(1.0, n, np.cos(theta))
    t = np.exp(-sigma(peak, base) * THICKNESS / ct)
    T = np.zeros(8)
    reflect_clear = R
    for k in range(200):  # light leaving after 2k internal reflections
        T += (1 - R) ** 2 * t ** (2 * k + 1) * R ** (2 * k)
        reflect_clear += (1 - R) ** 2 * R ** (2 * k + 1)
    return T, 1.0 - reflect_clear


def double_face(theta, n, h, peak, base):
    R_in, ct = fresnel(1.0, n, np.cos(theta))
    R_out, _ = fresnel(n, 1.0, ct)
    f = (1 - R_in) * (1 - R_out)
    return f * np.exp(-sigma(peak, base) * h / ct), f


cases = [
    # single-faced, theta in degrees, index, face distance, absorption peak, base
    (True, 0.0, 1.5, 0.0, 60.0, 5.0),
    (True, 35.0, 1.5, 0.0, 60.0, 5.0),
    (True, 70.0, 1.9, 0.0, 60.0, 5.0),
    (True, 85.0, 1.3, 0.0, 150.0, 0.0),
    (False, 0.0, 1.5, 0.05, 8.0, 1.0),
    (False, 20.0, 1.5, 0.05, 8.0, 1.0),
    (False, 60.0, 1.7, 0.2, 3.0, 0.5),
    (False, 80.0, 1.5, 0.1, 2.0, 0.0),
]


def lit(x):
    s = "%.7g" % x
    return s + ("f" if "." in s or "e" in s else ".f")


for single, deg, n, h, peak, base in cases:
    theta = np.radians(deg)
    T, f = single_face(theta, n, peak, base) if single else double_face(theta, n, h, peak, base)
    lanes = ", ".join(lit(x) for x in T)
    print("{%s, %.1ff, %.2ff, %.3ff, %.1ff, %.1ff, {%s}, %s}," %
          ("true" if single else "false", deg, n, h, peak, base, lanes, lit(f)))
