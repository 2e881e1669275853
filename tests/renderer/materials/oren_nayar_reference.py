#!/usr/bin/python3
"""Reference values of the full Oren-Nayar model for OrenNayarTest, in float64 numpy.

value(p, q) for unit directions p, q in the frame of the shading normal (z along it):
  sigma2 = max(sigma, 0)^2; s_p, s_q the lengths of the xy parts; cos_phi their normalised dot
  product (0 when either is 0); alpha, beta the larger and smaller polar angle;
  C1 = 1 - 0.5 sigma2 / (sigma2 + 0.33), w = sigma2 / (sigma2 + 0.09),
  C2 = 0.45 w sin(alpha) (minus (2 beta / pi)^3 when cos_phi < 0),
  C3 = 0.125 w (4 alpha beta / pi^2)^2,
  A = (C1 + C2 cos_phi min(s_p, s_q) / max(p_z, |q_z|) + C3 (1 - |cos_phi|) tan((alpha + beta) / 2)) / pi,
  V = 0.17 / pi sigma2 / (sigma2 + 0.13) (1 - cos_phi (2 beta / pi)^2),
  value = max(0, rho A + rho^2 V).

Prints the C++ tables: random direction pairs with their values, and the directional albedo
(the hemisphere integral of value * cos) at a few views and roughnesses, by Gauss-Legendre
quadrature in (cos theta, phi).
"""
import numpy as np


def value(p, q, rho, sigma):
    s2 = max(sigma, 0.0) ** 2
    sp = np.hypot(p[0], p[1])
    sq = np.hypot(q[0], q[1])
    cos_phi = 0.0 if sp * sq == 0 else (p[1] * q[1] + p[0] * q[0]) / (sp * sq)
    tp = np.arccos(np.clip(p[2], -1, 1))
    tq = np.arccos(np.clip(q[2], -1, 1))
    alpha, beta = max(tp, tq), min(tp, tq)
    sin_alpha = max(sp, sq)
    c1 = 1 - 0.5 * s2 / (s2 + 0.33)
    w = s2 / (s2 + 0.09)
    c2 = 0.45 * w * (sin_alpha if cos_phi >= 0 else sin_alpha - (2 * beta / np.pi) ** 3)
    c3 = 0.125 * w * (4 * alpha * beta / np.pi ** 2) ** 2
    a = (c1 + c2 * cos_phi * min(sp, sq) / max(p[2], abs(q[2]))
         + c3 * (1 - abs(cos_phi)) * np.tan((alpha + beta) / 2)) / np.pi
    v = 0.17 / np.pi * s2 / (s2 + 0.13) * (1 - cos_phi * (2 * beta / np.pi) ** 2)
    return max(0.0, rho * a + rho * rho * v)


def hemisphere_dir(rng):
    # Polar angles up to about 84 degrees, where the single-precision model is well conditioned.
    z = rng.uniform(0.1, 1.0)
    phi = rng.uniform(0, 2 * np.pi)
    s = np.sqrt(1 - z * z)
    return np.array([s * np.cos(phi), s * np.sin(phi), z])


def albedo(view_deg, sigma, rho=1.0, n=96):
    t = np.radians(view_deg)
    q = np.array([np.sin(t), 0.0, np.cos(t)])
    xs, ws = np.polynomial.legendre.leggauss(n)
    total = 0.0
    for c, wc in zip(0.5 * (xs + 1), 0.5 * ws):
        s = np.sqrt(1 - c * c)
        for phi, wp in zip(np.pi * (xs + 1), np.pi * ws):
            p = np.array([s * np.cos(phi), s * np.sin(phi), c])
            total += wc * wp * value(p, q, rho, sigma) * c
    return total


rng = np.random.default_rng(20261217)
print("// pairs: p, q, rho, sigma, value")
for i in range(24):
    p, q = hemisphere_dir(rng), hemisphere_dir(rng)
    rho = [0.9, 0.5, 1.0, 0.2][i % 4]
    sigma = [0.3, 1.0, 0.05, 2.0, -0.5, 0.6][i % 6]
    print("{{%.9f, %.9f, %.9f}, {%.9f, %.9f, %.9f}, %.2ff, %.2ff, %.9g}," %
          (*p, *q, rho, sigma, value(p, q, rho, sigma)))
print("// albedo: view degrees, sigma, directional albedo")
for view, sigma in [(0, 0.3), (60, 0.3), (85, 0.3), (89, 0.3), (0, 1.0), (45, 1.0), (85, 1.0)]:
    print("{%gf, %gf, %.6f}," % (view, sigma, albedo(view, sigma)))
