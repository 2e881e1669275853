#!/usr/bin/python3
"""Sky radiance of the planet's atmosphere medium seen from 50 m above the ground, to single
scattering: the extra-atmospheric sun scattered once into the view ray by air molecules and haze,
plus the sunlit ground (Lambertian, albedo 0.2) scattered once into the view ray. Light that
scatters more than once is left out, so a path tracer of the same atmosphere must lie above these
values by its multiple-scattering share (small in the red, larger in the blue).

The atmosphere, computed here from its definition:
- air: the sea-level Rayleigh coefficient of Bucholtz's fit, times the US Standard Atmosphere
  1976 density relative to 1.225 kg/m^3 (integrated here from its layer table), up to 80 km;
- haze: (turbidity - 1) times the Rayleigh coefficient at 550 nm at every wavelength, times
  exp(-h / 1200 m), up to 12 km;
- ozone: the tabulated number density times the cross-section, interpolated in its logarithm
  between the anchor wavelengths;
- phase functions: Rayleigh 3 (1 + cos^2) / (16 pi) and the tabulated haze Mie phase function
  of the wavelength bucket trunc((lambda - 400) / 30 + 0.5), normalised here over the sphere;
- the sun: a black body of 5778 K whose disc gives the solar constant 1361 W/m^2 (the
  irradiance spectrum pi B(lambda) 1361 / (sigma 5778^4)), a point in the direction of the sun.
Radiance per metre of wavelength.

The sun term integrates along the view ray over the spherical shell; the optical depth towards
the sun is tabulated over altitude and local sun zenith angle. The ground term uses a
plane-parallel atmosphere (the light is reflected within a few scale heights of the view ray).

Usage: sky_atmosphere_single_scattering.py HAZE_TABLE --dirs Z:A,... [--sun DEG] [--turbidity T]
           [--thin F] [--haze-factor F] [--groups G]
HAZE_TABLE is the generated C++ source of the Mie tables (renderer/generated/MieTablesData.cpp of
a build tree), whose mieHazeTable array is read. --dirs lists view directions as zenith angle and
azimuth from the sun in degrees; --thin multiplies every coefficient of the medium (air, haze and
ozone) by F, --haze-factor the haze coefficient alone. Prints one line per direction: the zenith
angle, the azimuth and the radiance at the 16 wavelengths 400 + 300 (k + 1/2) / 16 nm, or with
--groups G the sums over G groups of consecutive wavelengths.
"""

import math
import sys

import numpy as np

R = 6378135.0
TOP = 80000.0
HAZE_TOP = 12000.0
OZONE_TOP = 60000.0
H0 = 50.0
ALBEDO = 0.2

OZONE_DENSITY = [0.0, 2.044e10, 3.066e10, 4.089e10, 6.133e10, 9.199e10, 1.84e11, 2.964e11,
                 5.826e11, 9.608e11, 1.615e12, 2.525e12, 3.731e12, 4.579e12, 4.569e12,
                 3.598e12, 2.177e12, 1.012e12, 4.906e11, 3.782e11, 5.213e11, 6.644e11,
                 6.746e11, 6.235e11, 5.213e11]  # per cm^3 at 60000, 57500, ..., 0 m
OZONE_NM = [300.0, 350.0, 400.0, 500.0, 550.0, 600.0, 700.0, 800.0]
OZONE_CS = [3.7365e-19, 1.7355e-22, 1.0269e-23, 1.1680e-21, 3.2922e-21, 5.1003e-21,
            8.3940e-22, 1.4510e-22]  # cm^2


def rayleigh(nm):
    mu = nm * 1e-3
    if mu <= 0.5:
        K, C, B, A = 0.000768246, 3.55212, 1.35579, 0.11563
    else:
        K, C, B, A = 0.001021675, 3.99668, 0.00110298, 0.0271393
    return K * mu ** -(C + B * mu + A / mu) * 1e-3  # per km to per m


def ozone_cross_section(nm):
    return math.exp(np.interp(nm, OZONE_NM, np.log(OZONE_CS)))


def us1976_density(z):
    """Density (kg/m^3) of the US Standard Atmosphere 1976 at geometric altitude z (m)."""
    g0, M, Rs, r0 = 9.80665, 0.0289644, 8.31432, 6356766.0
    bases = [0.0, 11000.0, 20000.0, 32000.0, 47000.0, 51000.0, 71000.0, 84852.0]
    lapse = [-0.0065, 0.0, 0.001, 0.0028, 0.0, -0.0028, -0.002]
    hp = r0 * z / (r0 + z)  # geopotential altitude
    T, P = 288.15, 101325.0
    for i in range(7):
        top = min(hp, bases[i + 1])
        dh = top - bases[i]
        if lapse[i] == 0.0:
            P *= math.exp(-g0 * M * dh / (Rs * T))
        else:
            T1 = T + lapse[i] * dh
            P *= (T / T1) ** (g0 * M / (Rs * lapse[i]))
            T = T1
        if hp <= bases[i + 1]:
            break
    return P * M / (Rs * T)


# Relative air density on a fine altitude grid, interpolated from it.
_AIR_H = np.linspace(0.0, TOP, 8001)
_AIR_RHO = np.array([us1976_density(h) for h in _AIR_H]) / 1.225


def profiles(h):
    """Relative air density, relative haze density and ozone per cm^3 at altitudes h."""
    h = np.asarray(h, dtype=float)
    air = np.where(h < TOP, np.interp(h, _AIR_H, _AIR_RHO), 0.0)
    haze = np.where(h < HAZE_TOP, np.exp(-np.maximum(h, 0.0) / 1200.0), 0.0)
    oz_h = np.linspace(OZONE_TOP, 0.0, 25)[::-1]
    oz = np.where(h < OZONE_TOP, np.interp(h, oz_h, OZONE_DENSITY[::-1]), 0.0)
    return air, haze, oz


def sun_irradiance(nm):
    """W m^-2 per metre of wavelength."""
    h, c, k = 6.62607015e-34, 299792458.0, 1.380649e-23
    lam = nm * 1e-9
    T = 5778.0
    B = 2 * h * c * c / lam ** 5 / math.expm1(h * c / (lam * k * T))
    return math.pi * B * 1361.0 / (5.670374419e-8 * T ** 4)


class Haze:
    def __init__(self, path):
        with open(path) as f:
            text = f.read()
        start = text.index("{", text.index("mieHazeTable"))
        body = text[start + 1:text.index("}", start)]
        v = np.array([float(x.rstrip("f")) for x in body.replace(",", " ").split()])
        assert v.size == 11 * 1801, v.size
        self.rows = v.reshape(11, 1801)
        self.theta = np.radians(np.arange(1801) * 0.1)
        # Normalise each row over the sphere (trapezoid rule in theta, finely resampled).
        fine = np.linspace(0.0, math.pi, 180001)
        self.norm = []
        for r in self.rows:
            p = np.interp(fine, self.theta, r)
            self.norm.append(2 * math.pi * np.trapz(p * np.sin(fine), fine))

    def __call__(self, nm, cos_angle):
        k = min(10, max(0, int((nm - 400.0) * 10.0 / 300.0 + 0.5)))
        th = np.arccos(np.clip(cos_angle, -1.0, 1.0))
        return np.interp(th, self.theta, self.rows[k]) / self.norm[k]


def rayleigh_phase(cos_angle):
    return 3.0 / (16.0 * math.pi) * (1.0 + cos_angle * cos_angle)


def columns_to_top(h, mu):
    """Column integrals of the three profiles from altitude h along a ray of local zenith cosine
    mu to the top: air and haze in metres at sea-level density, ozone in molecules per cm^3
    times metres. Infinite where the ray meets the ground."""
    r = R + h
    b = r * mu
    disc = b * b - (r * r - (R + TOP) ** 2)
    L = -b + np.sqrt(np.maximum(disc, 0.0))
    # Meets the ground?
    dg = b * b - (r * r - R * R)
    hits = (mu < 0) & (dg > 0)
    n = 1500
    # Finer steps near the start, where the density is highest.
    s = (np.arange(n) + 0.5) / n
    out = [np.empty(r.shape) for _ in range(3)]
    for i0 in range(0, r.size, 1000):
        sl = slice(i0, i0 + 1000)
        t = L[sl, None] * s[None, :] ** 2
        dt = L[sl, None] * (2 * s[None, :] / n)
        rr = np.sqrt(r[sl, None] ** 2 + t * t + 2 * t * b[sl, None])
        for c, p in zip(out, profiles(rr - R)):
            c[sl] = np.sum(p * dt, axis=-1)
    return [np.where(hits, np.inf, c) for c in out]


class SunColumns:
    """Column integrals towards the sun, tabulated over altitude and local sun zenith cosine."""

    def __init__(self):
        self.h = np.concatenate([np.linspace(0, 2000, 41), np.linspace(2000, TOP, 157)[1:]])
        self.mu = np.linspace(-0.35, 1.0, 271)
        H, MU = np.meshgrid(self.h, self.mu, indexing="ij")
        self.cols = columns_to_top(H.ravel(), MU.ravel())
        self.cols = [c.reshape(H.shape) for c in self.cols]

    def __call__(self, h, mu):
        ih = np.clip(np.searchsorted(self.h, h) - 1, 0, len(self.h) - 2)
        fh = np.clip((h - self.h[ih]) / (self.h[ih + 1] - self.h[ih]), 0, 1)
        im = np.clip(np.searchsorted(self.mu, mu) - 1, 0, len(self.mu) - 2)
        fm = np.clip((mu - self.mu[im]) / (self.mu[im + 1] - self.mu[im]), 0, 1)
        out = []
        for c in self.cols:
            v00, v01 = c[ih, im], c[ih, im + 1]
            v10, v11 = c[ih + 1, im], c[ih + 1, im + 1]
            with np.errstate(invalid="ignore"):
                v = (1 - fh) * ((1 - fm) * v00 + fm * v01) + fh * ((1 - fm) * v10 + fm * v11)
            # Interpolating next to the ground's shadow edge: take it as shadowed.
            v = np.where(np.isfinite(v00) & np.isfinite(v01) & np.isfinite(v10) &
                         np.isfinite(v11), v, np.inf)
            out.append(v)
        return out


def sky(haze_table, sun_cols, theta_s, turbidity, haze_factor, thin, zenith, azimuth, nms):
    s = np.array([math.sin(theta_s), 0.0, math.cos(theta_s)])
    d = np.array([math.sin(zenith) * math.cos(azimuth), math.sin(zenith) * math.sin(azimuth),
                  math.cos(zenith)])
    o = np.array([0.0, 0.0, R + H0])
    # The view ray to the top of the atmosphere, in steps growing geometrically from 0.5 m.
    b = o @ d
    L = -b + math.sqrt(b * b - (o @ o - (R + TOP) ** 2))
    edges = np.concatenate([[0.0], np.geomspace(0.5, L, 20000)])
    t = 0.5 * (edges[1:] + edges[:-1])
    dt = np.diff(edges)
    x = o[None, :] + t[:, None] * d[None, :]
    rx = np.linalg.norm(x, axis=1)
    h = rx - R
    mu_sun = (x @ s) / rx
    air, haze, oz = profiles(h)
    ca, ch, co = sun_cols(h, mu_sun)
    # Vertical columns below each point, for the ground term.
    hg = np.linspace(0.0, TOP, 16001)
    ag, zg, og = profiles(hg)
    cum = [np.concatenate([[0.0], np.cumsum(0.5 * (p[1:] + p[:-1]) * np.diff(hg))])
           for p in (ag, zg, og)]
    va, vh, vo = [np.interp(h, hg, c) for c in cum]
    ga, gh, go = sun_cols(np.array([0.0]), np.array([math.cos(theta_s)]))
    # Upward directions of the ground's light: cosine from the vertical and azimuth.
    nmu, nphi = 100, 48
    mu_u = (np.arange(nmu) + 0.5) / nmu
    phi_u = (np.arange(nphi) + 0.5) / nphi * 2 * math.pi
    MU, PHI = np.meshgrid(mu_u, phi_u, indexing="ij")
    SIN = np.sqrt(1 - MU * MU)
    up = np.stack([SIN * np.cos(PHI), SIN * np.sin(PHI), MU], axis=-1)
    domega = (1.0 / nmu) * (2 * math.pi / nphi)
    cos_up = up @ (-d)  # travel upward, then towards the observer
    out = []
    for nm in nms:
        sr = rayleigh(nm) * thin
        bm = (turbidity - 1.0) * rayleigh(550.0) * haze_factor * thin
        cs = ozone_cross_section(nm) * 100.0 * thin  # per cm of path -> per m
        sig_r = sr * air
        sig_m = bm * haze
        sig_t = sig_r + sig_m + cs * oz
        tau_view = np.concatenate([[0.0], np.cumsum(sig_t * dt)])[:-1] + 0.5 * sig_t * dt
        tau_sun = sr * ca + bm * ch + cs * co
        cos_sun = s @ d
        scatter = sig_r * rayleigh_phase(cos_sun) + sig_m * haze_table(nm, cos_sun)
        e_sun = sun_irradiance(nm)
        direct = e_sun * np.sum(scatter * np.exp(-tau_view - tau_sun) * dt)
        # Ground: sunlit Lambertian ground, radiance albedo / pi times the irradiance.
        tau_g = sr * ga[0] + bm * gh[0] + cs * go[0]
        l_ground = ALBEDO / math.pi * e_sun * math.cos(theta_s) * math.exp(-tau_g)
        p_r = rayleigh_phase(cos_up)
        p_m = haze_table(nm, cos_up)
        tau_v = sr * va + bm * vh + cs * vo  # vertical optical depth below each point
        # The ground term on every 20th point of the ray (it varies slowly along it).
        sub = slice(10, None, 20)
        att = np.exp(-tau_v[sub, None, None] / MU[None, :, :])
        integ_r = np.sum(att * p_r[None], axis=(1, 2)) * domega
        integ_m = np.sum(att * p_m[None], axis=(1, 2)) * domega
        w = np.add.reduceat(dt, np.arange(0, t.size, 20))[: integ_r.size]
        ground = np.sum((sig_r[sub] * integ_r + sig_m[sub] * integ_m) * np.exp(-tau_view[sub]) * w)
        out.append(direct + l_ground * ground)
    return out


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("haze_table")
    ap.add_argument("--dirs", required=True)
    ap.add_argument("--sun", type=float, default=30.0)
    ap.add_argument("--turbidity", type=float, default=2.0)
    ap.add_argument("--thin", type=float, default=1.0)
    ap.add_argument("--haze-factor", type=float, default=1.0)
    ap.add_argument("--groups", type=int, default=0)
    args = ap.parse_args()
    haze_table = Haze(args.haze_table)
    dirs = [tuple(float(v) for v in p.split(":")) for p in args.dirs.split(",")]
    nms = [400.0 + 300.0 * (k + 0.5) / 16 for k in range(16)]
    sun_cols = SunColumns()
    for z, a in dirs:
        vals = sky(haze_table, sun_cols, math.radians(args.sun), args.turbidity,
                   args.haze_factor, args.thin, math.radians(z), math.radians(a), nms)
        if args.groups:
            n = 16 // args.groups
            vals = [sum(vals[g * n:(g + 1) * n]) for g in range(args.groups)]
        print("%.9g %.9g " % (z, a) + " ".join("%.6g" % v for v in vals))


if __name__ == "__main__":
    main()
