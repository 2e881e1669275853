#!/usr/bin/python3
"""Writes the glossy materials' four built-in look-up tables as C++ source.

All four describe the GGX microfacet lobe D(m) = a^2 / (pi ((a^2 - 1) cos^2 m + 1)^2) of the
materials, whose alpha is a = R^3 for the table's roughness coordinate R:

- lookupGrid64A, 64 x 64, P(mu, R): the projected area of the lobe seen at cosine mu,
  the integral over m of D(m) max(0, w.m). Its closed form (mu + sqrt(a^2 + (1 - a^2) mu^2)) / 2
  is used and checked here against direct quadrature. Column mu = i/63, row R = j/63.
- lookupGrid64B, 64 x 64, S(mu, R): the coat samples m with density D(m) cos(m) and reflects the
  view about it, rejecting reflections that fall below the surface; S is 1 over the probability
  that a reflection is kept, the factor that renormalises the sampled density. The roughness is
  clamped to at least 0.07 as the materials clamp it. Column mu = i/63, row R = j/63.
- lookupGrid32x16, 32 x 32 x 16, E(u, R, z): the directional albedo at cosine (1 - u)^2 of the
  coat's specular term as the materials evaluate it,
  f(a, b) = P(1, R) D(h) (N.h) F(a.h) / (4 P(a.N, R) P(b.N, R)), with the dielectric Fresnel
  reflectance F of the index 1 / (0.9 z + 0.1)^2 (the materials' index coordinate
  z = (sqrt(1 / ior) - 0.1) / 0.9). Column u = i/31, row R = j/31, slab z = k/15.
- lookupGrid32, 32 x 32, A(R, z): the cosine-weighted average 2 int E mu dmu of that albedo, so
  that a diffuse base scaled by 1 / (1 - A) under the coat conserves energy exactly. Column
  R = i/31, row z = j/31.

The integrals run over the half vector h with the measure D(h) (N.h) dh, which the GGX sampling
map cos^2 = (1 - xi) / (1 + (a^2 - 1) xi) turns into d xi d phi / (2 pi); for each xi the
azimuths that keep the reflection above the surface form one interval, found in closed form, so
the quadrature (Gauss-Legendre of fixed orders) never straddles the step of the indicator.
The output depends only on numpy's arithmetic: run it twice and compare.

Usage: make_material_tables.py [--out PATH]
"""

import struct
import sys

import numpy as np

from generated_source import write_source

N_XI = 384
N_PHI = 32
N_MU_AVERAGE = 32
S_MIN_ROUGHNESS = 0.07


def projected_area(mu, alpha):
    return 0.5 * (mu + np.sqrt(alpha * alpha + (1.0 - alpha * alpha) * mu * mu))


def fresnel_dielectric(cos_i, eta):
    """Unpolarised reflectance of a smooth interface from index 1 into index eta >= 1."""
    cos_i = np.clip(cos_i, 0.0, 1.0)
    if eta == 1.0:
        return np.zeros_like(cos_i)
    sin_t2 = (1.0 - cos_i * cos_i) / (eta * eta)
    cos_t = np.sqrt(np.maximum(0.0, 1.0 - sin_t2))
    rs = (cos_i - eta * cos_t) / (cos_i + eta * cos_t)
    rp = (eta * cos_i - cos_t) / (eta * cos_i + cos_t)
    return 0.5 * (rs * rs + rp * rp)


def gauss_legendre(n, a, b):
    x, w = np.polynomial.legendre.leggauss(n)
    return 0.5 * (b - a) * x + 0.5 * (b + a), 0.5 * (b - a) * w


def half_vector_nodes(alpha):
    """cos and sin of the half vector's polar angle at the xi nodes, with the xi weights."""
    xi, w = gauss_legendre(N_XI, 0.0, 1.0)
    a2 = alpha * alpha
    cos2 = (1.0 - xi) / (1.0 + (a2 - 1.0) * xi)
    cos_t = np.sqrt(np.clip(cos2, 0.0, 1.0))
    sin_t = np.sqrt(np.clip(1.0 - cos2, 0.0, 1.0))
    return cos_t, sin_t, w


def kept_azimuth_limit(mu, cos_t, sin_t):
    """phi_max such that the reflection of view mu about h(theta, phi) lies above the surface
    exactly for |phi| < phi_max: 2 (v.h) cos_t - mu > 0, with v.h = mu cos_t + s sin_t cos phi."""
    s = np.sqrt(max(0.0, 1.0 - mu * mu))
    lhs = s * 2.0 * sin_t * cos_t  # coefficient of cos phi
    rhs = -mu * (2.0 * cos_t * cos_t - 1.0)  # cos phi must exceed rhs / lhs
    with np.errstate(divide="ignore", invalid="ignore"):
        c = np.where(lhs > 0.0, rhs / np.where(lhs > 0.0, lhs, 1.0),
                     np.where(rhs < 0.0, -np.inf, np.inf))
    return np.arccos(np.clip(c, -1.0, 1.0))


def table_p():
    mu = np.arange(64) / 63.0
    rows = [projected_area(mu, (j / 63.0) ** 3) for j in range(64)]
    return np.array(rows)


def check_projected_area():
    """The closed form against direct quadrature of D(m) max(0, w.m) over the hemisphere."""
    for mu, r in [(0.0, 1.0), (0.3, 0.5), (0.8, 0.9), (1.0, 0.7), (0.05, 0.4)]:
        alpha = r ** 3
        a2 = alpha * alpha
        th, wt = gauss_legendre(800, 0.0, np.pi / 2)
        ph, wp = gauss_legendre(200, 0.0, np.pi)
        T, Ph = np.meshgrid(th, ph, indexing="ij")
        c = np.cos(T)
        d = a2 / (np.pi * ((a2 - 1.0) * c * c + 1.0) ** 2)
        dot = np.maximum(0.0, mu * c + np.sqrt(1 - mu * mu) * np.sin(T) * np.cos(Ph))
        integral = 2.0 * np.sum(np.outer(wt, wp) * d * dot * np.sin(T))
        expected = projected_area(mu, alpha)
        if abs(integral - expected) > 2e-4:
            raise SystemExit("projected area check failed at mu=%g r=%g: %r vs %r"
                             % (mu, r, integral, expected))


def table_s():
    out = np.empty((64, 64))
    for j in range(64):
        alpha = max(j / 63.0, S_MIN_ROUGHNESS) ** 3
        cos_t, sin_t, w = half_vector_nodes(alpha)
        for i in range(64):
            mu = i / 63.0
            kept = np.sum(w * kept_azimuth_limit(mu, cos_t, sin_t)) / np.pi
            out[j, i] = 1.0 / kept
    return out


def albedo_vs_mu(mus, r, etas):
    """E(mu) of the coat's specular term for each mu in mus and each index in etas:
    an array [len(etas), len(mus)]."""
    alpha = r ** 3
    result = np.zeros((len(etas), len(mus)))
    if alpha == 0.0:
        for k, eta in enumerate(etas):
            result[k] = fresnel_dielectric(np.asarray(mus), eta)
        return result
    cos_t, sin_t, w_xi = half_vector_nodes(alpha)
    x, wx = np.polynomial.legendre.leggauss(N_PHI)
    h_n_average = projected_area(1.0, alpha)
    for m, mu in enumerate(mus):
        s = np.sqrt(max(0.0, 1.0 - mu * mu))
        phi_max = kept_azimuth_limit(mu, cos_t, sin_t)  # per xi node
        # Nodes over [0, phi_max] for every xi; the integrand is even in phi.
        phi = 0.5 * phi_max[:, None] * (x[None, :] + 1.0)
        wphi = 0.5 * phi_max[:, None] * wx[None, :]
        v_dot_h = mu * cos_t[:, None] + s * sin_t[:, None] * np.cos(phi)
        cos_b = 2.0 * v_dot_h * cos_t[:, None] - mu
        geometric = (h_n_average * v_dot_h * cos_b
                     / (projected_area(mu, alpha) * projected_area(np.maximum(cos_b, 0.0), alpha)))
        weights = w_xi[:, None] * wphi * (2.0 / (2.0 * np.pi))
        for k, eta in enumerate(etas):
            result[k, m] = np.sum(weights * geometric * fresnel_dielectric(v_dot_h, eta))
    return result


def index_for_z(z):
    return 1.0 / (0.9 * z + 0.1) ** 2


def table_e():
    out = np.empty((16, 32, 32))  # [z][R][u]
    etas = [index_for_z(k / 15.0) for k in range(16)]
    mus = [(1.0 - i / 31.0) ** 2 for i in range(32)]
    for j in range(32):
        e = albedo_vs_mu(mus, j / 31.0, etas)
        for k in range(16):
            out[k, j, :] = e[k]
    return out


def table_a():
    out = np.empty((32, 32))  # [z][R]
    etas = [index_for_z(j / 31.0) for j in range(32)]
    mu, w = gauss_legendre(N_MU_AVERAGE, 0.0, 1.0)
    for i in range(32):
        e = albedo_vs_mu(list(mu), i / 31.0, etas)
        out[:, i] = 2.0 * np.sum(e * (w * mu)[None, :], axis=1)
    return out


def float_literal(x):
    f = struct.unpack("<f", struct.pack("<f", float(x)))[0]
    text = repr(f)
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def array_text(name, values, per_line):
    flat = np.asarray(values).reshape(-1)
    lines = ["const float %s[%d] = {" % (name, flat.size)]
    for start in range(0, flat.size, per_line):
        lines.append("    " + ", ".join(float_literal(v) for v in flat[start:start + per_line]) + ",")
    lines.append("};")
    return lines


def source_text():
    check_projected_area()
    lines = [
        "// Generated by scripts/make_material_tables.py; do not edit.",
        "",
        '#include "renderer/textures/MaterialTables.h"',
        "",
    ]
    lines += array_text("lookupGrid64A", table_p(), 8) + [""]
    lines += array_text("lookupGrid64B", table_s(), 8) + [""]
    lines += array_text("lookupGrid32", table_a(), 8) + [""]
    lines += array_text("lookupGrid32x16", table_e(), 8)
    return "\n".join(lines) + "\n"


def main():
    return write_source(__doc__.splitlines()[0], source_text)


if __name__ == "__main__":
    sys.exit(main())
