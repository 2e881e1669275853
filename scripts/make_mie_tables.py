#!/usr/bin/python3
"""Writes the two Mie phase-function tables of the media as C++ source: cumulus cloud droplets
and continental haze aerosol, each at the 11 wavelengths 400 + 30 k nm (k = 0 ... 10) and the
1801 scattering angles 0, 0.1, ..., 180 degrees.

Each value is the phase function of a polydisperse cloud of spheres, per steradian and
normalised to 1 over the sphere:

    p(theta) = int n(r) (|S1|^2 + |S2|^2) / 2 dr / (k^2 int n(r) C_sca(r) dr),

with the amplitude functions S1, S2 and the scattering cross-section C_sca of the Lorenz-Mie
series (Bohren and Huffman's formulation: Riccati-Bessel functions of the size parameter
x = k r from scipy.special, the logarithmic derivative D_n(m x) by downward recurrence, the
angular functions pi_n and tau_n by upward recurrence) and k = 2 pi / lambda.

The size distributions are Deirmendjian's:
- cumulus, his cloud model C.1: n(r) ~ r^6 exp(-1.5 r), r in um (mode 4 um), over 0.02-20 um,
  water droplets with the index 1.3271 + 0.0019 / lambda^2 (lambda in um; 1.339 at 400 nm,
  1.331 at 700 nm), absorption neglected;
- haze, his continental model Haze L: n(r) ~ r^2 exp(-15.1186 sqrt(r)) (mode 0.07 um), over
  0.01-5 um, with the index 1.45 + 0.02 i at every wavelength (a weakly absorbing continental
  aerosol; Bohren and Huffman's sign convention, positive imaginary part absorbing).
The radius integrals are the trapezoid rule on an even grid. Only the shape of each table
matters to the renderer, which builds sampling distributions from it.

Run with --check to test the series on Bohren and Huffman's sphere (m = 1.55, x = 5.213:
Q_ext = Q_sca = 3.10543, Q_back = 2.92534), and with --report to print the tables' spot values
and their integrals over the sphere (the renderer's tests check those integrals on the compiled
tables).

The output depends only on numpy's and scipy's arithmetic (single-threaded): run it twice and
compare.

Usage: make_mie_tables.py [--out PATH] | --check | --report
"""

import os
import sys

# Sums in a fixed order: one thread in the linear algebra.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import numpy as np  # noqa: E402
from scipy.special import spherical_jn, spherical_yn  # noqa: E402

from generated_source import write_source  # noqa: E402
from make_material_tables import array_text  # noqa: E402

WAVELENGTHS_NM = [400.0 + 30.0 * k for k in range(11)]
ANGLES = 1801


def term_count(x):
    return int(round(x + 4.0 * x ** (1.0 / 3.0) + 2.0))


def mie_coefficients(m, x, nmax=None):
    """a_n and b_n for n = 1 ... nmax of a sphere of complex index m and size parameter x."""
    if nmax is None:
        nmax = term_count(x)
    n = np.arange(0, nmax + 1)
    psi = x * spherical_jn(n, x)
    chi = -x * spherical_yn(n, x)
    xi = psi - 1j * chi
    mx = m * x
    nstart = int(max(nmax, abs(mx))) + 16
    d = np.zeros(nstart + 1, dtype=complex)
    for k in range(nstart, 0, -1):
        d[k - 1] = k / mx - 1.0 / (d[k] + k / mx)
    d = d[1:nmax + 1]
    nn = n[1:]
    da = d / m + nn / x
    db = m * d + nn / x
    a = (da * psi[1:] - psi[:-1]) / (da * xi[1:] - xi[:-1])
    b = (db * psi[1:] - psi[:-1]) / (db * xi[1:] - xi[:-1])
    return a, b


def efficiencies(m, x):
    a, b = mie_coefficients(m, x)
    n = np.arange(1, len(a) + 1)
    q_ext = 2.0 / x ** 2 * np.sum((2 * n + 1) * (a + b).real)
    q_sca = 2.0 / x ** 2 * np.sum((2 * n + 1) * (np.abs(a) ** 2 + np.abs(b) ** 2))
    an1, bn1 = a[1:], b[1:]
    g = 4.0 / (x ** 2 * q_sca) * (
        np.sum(n[:-1] * (n[:-1] + 2) / (n[:-1] + 1) * (a[:-1] * np.conj(an1) +
                                                        b[:-1] * np.conj(bn1)).real) +
        np.sum((2 * n + 1) / (n * (n + 1)) * (a * np.conj(b)).real))
    q_back = np.abs(np.sum((2 * n + 1) * (-1.0) ** n * (a - b))) ** 2 / x ** 2
    return q_ext, q_sca, q_back, g


def angular_functions(mu, nmax):
    """pi_n(mu) and tau_n(mu) for n = 1 ... nmax, one row per angle."""
    pi = np.zeros((len(mu), nmax + 1))
    tau = np.zeros((len(mu), nmax + 1))
    pi[:, 1] = 1.0
    tau[:, 1] = mu
    for n in range(2, nmax + 1):
        pi[:, n] = ((2 * n - 1) * mu * pi[:, n - 1] - n * pi[:, n - 2]) / (n - 1)
        tau[:, n] = n * mu * pi[:, n] - (n + 1) * pi[:, n - 1]
    return pi[:, 1:], tau[:, 1:]


def phase_table(index_of, density, r_min, r_max, steps):
    """The 11 x 1801 normalised phase functions of a size distribution."""
    theta = np.arange(ANGLES) * (np.pi / (ANGLES - 1))
    mu = np.cos(theta)
    radii = np.linspace(r_min, r_max, steps)
    weights = np.full(steps, radii[1] - radii[0])
    weights[0] *= 0.5
    weights[-1] *= 0.5
    weights *= density(radii)
    rows = []
    for wl_nm in WAVELENGTHS_NM:
        wl = wl_nm * 1e-3
        k = 2.0 * np.pi / wl
        m = index_of(wl)
        xs = k * radii
        nmax = term_count(xs[-1])
        pi, tau = angular_functions(mu, nmax)
        ca = np.zeros((nmax, steps), dtype=complex)
        cb = np.zeros((nmax, steps), dtype=complex)
        c_sca = 0.0
        for j, x in enumerate(xs):
            a, b = mie_coefficients(m, x)
            n = np.arange(1, len(a) + 1)
            f = (2 * n + 1) / (n * (n + 1))
            ca[:len(a), j] = f * a
            cb[:len(a), j] = f * b
            q_sca = 2.0 / x ** 2 * np.sum((2 * n + 1) * (np.abs(a) ** 2 + np.abs(b) ** 2))
            c_sca += weights[j] * np.pi * radii[j] ** 2 * q_sca
        # Real products (the complex ones would convert the angular tables on every call).
        pa = pi @ np.hstack([ca.real, ca.imag])
        pb = pi @ np.hstack([cb.real, cb.imag])
        ta = tau @ np.hstack([ca.real, ca.imag])
        tb = tau @ np.hstack([cb.real, cb.imag])
        s1 = pa + tb
        s2 = ta + pb
        power = s1 ** 2 + s2 ** 2  # real and imaginary halves side by side
        intensity = (0.5 * (power[:, :steps] + power[:, steps:])) @ weights
        rows.append(intensity / (k ** 2 * c_sca))
    return np.array(rows)


def water_index(wl_um):
    return complex(1.3271 + 0.0019 / wl_um ** 2, 0.0)


def haze_index(wl_um):
    return complex(1.45, 0.02)


def cumulus_table():
    return phase_table(water_index, lambda r: r ** 6 * np.exp(-1.5 * r), 0.02, 20.0, 1000)


def haze_table():
    return phase_table(haze_index, lambda r: r ** 2 * np.exp(-15.1186 * np.sqrt(r)), 0.01, 5.0,
                       500)


def sphere_integral(row):
    """2 pi int p sin(theta) dtheta by the trapezoid rule on the table's grid."""
    theta = np.arange(ANGLES) * (np.pi / (ANGLES - 1))
    f = row * np.sin(theta)
    return 2.0 * np.pi * (np.sum(f) - 0.5 * (f[0] + f[-1])) * (theta[1] - theta[0])


def source_text():
    lines = [
        "// Generated by scripts/make_mie_tables.py; do not edit.",
        "",
        '#include "renderer/media/MieTables.h"',
        "",
    ]
    lines += array_text("mieCumulusTable", cumulus_table(), 8) + [""]
    lines += array_text("mieHazeTable", haze_table(), 8)
    return "\n".join(lines) + "\n"


def check():
    # Bohren and Huffman's sphere: radius 0.525 um at 0.6328 um, x = 5.2128.
    x = 2.0 * np.pi * 0.525 / 0.6328
    q_ext, q_sca, q_back, g = efficiencies(complex(1.55, 0.0), x)
    print("m = 1.55, x = %.5f: Q_ext = %.5f, Q_sca = %.5f, Q_back = %.5f, g = %.5f" %
          (x, q_ext, q_sca, q_back, g))
    ok = abs(q_ext - 3.10543) < 1e-4 and abs(q_sca - 3.10543) < 1e-4 and \
        abs(q_back - 2.92534) < 1e-4
    print("ok" if ok else "FAILED")
    return 0 if ok else 1


def report():
    ok = True
    for name, table in (("cumulus", cumulus_table()), ("haze", haze_table())):
        for k in (0, 5, 10):
            row = table[k]
            print("%s %3d nm: 0 %.6g, 0.1 %.6g, 10 %.6g, 90 %.6g, 180 %.6g; sphere %.6f" %
                  (name, WAVELENGTHS_NM[k], row[0], row[1], row[100], row[900], row[1800],
                   sphere_integral(row)))
            ok = ok and abs(sphere_integral(row) - 1.0) < 2e-3
    print("ok" if ok else "FAILED")
    return 0 if ok else 1


def main():
    if "--check" in sys.argv[1:]:
        return check()
    if "--report" in sys.argv[1:]:
        return report()
    return write_source(__doc__.splitlines()[0], source_text)


if __name__ == "__main__":
    sys.exit(main())
