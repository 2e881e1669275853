#!/usr/bin/python3
"""Zenith sky radiance of a thin homogeneous atmosphere, to first order in its optical depth,
relative to the sun disc's radiance: sunlight scattered once into the view ray, plus sunlight
reflected once by the Lambertian ground and then scattered once into the view ray. Isotropic
phase function, no absorption; observer 50 m above a sphere of radius 6378135 m under a shell
80 km thick. Prints the ratio for the sigma_s and sun zenith angle the generation test uses."""

import numpy as np

R = 6378135.0
TOP = R + 80000.0
H0 = 50.0
ALBEDO = 0.2
SUN_R = 0.004645788


def dist_to_sphere(p, d, radius):
    """Distance along unit d from points p (N x 3, relative to the centre) to the sphere of the
    radius, from inside it; the far root."""
    b = np.sum(p * d, axis=-1)
    c = np.sum(p * p, axis=-1) - radius * radius
    return -b + np.sqrt(np.maximum(b * b - c, 0.0))


def ground_hit(p, d):
    """Distance to the ground sphere (radius R) or inf."""
    b = np.sum(p * d, axis=-1)
    c = np.sum(p * p, axis=-1) - R * R
    disc = b * b - c
    t = -b - np.sqrt(np.maximum(disc, 0.0))
    return np.where((disc > 0) & (t > 0), t, np.inf)


def zenith_ratio(sigma, theta_s):
    s = np.array([np.sin(theta_s), 0.0, np.cos(theta_s)])
    sun_solid = 2 * np.pi * (1 - np.cos(SUN_R))
    p_iso = 1 / (4 * np.pi)
    # Midpoints along the view ray, finer near the ground.
    edges = np.concatenate([np.linspace(0, 2000, 41), np.linspace(2000, 80000 - H0, 400)[1:]])
    ts = 0.5 * (edges[1:] + edges[:-1])
    dts = np.diff(edges)
    # Directions below the local horizon: polar angle a from the nadir, azimuth b.
    na, nb = 600, 256
    a = (np.arange(na) + 0.5) / na * (np.pi / 2 + 0.2)
    da = (np.pi / 2 + 0.2) / na
    bb = (np.arange(nb) + 0.5) / nb * 2 * np.pi
    A, B = np.meshgrid(a, bb, indexing="ij")
    dirs = np.stack([np.sin(A) * np.cos(B), np.sin(A) * np.sin(B), -np.cos(A)], axis=-1)
    domega = (np.sin(A) * da * (2 * np.pi / nb))
    direct = 0.0
    ground = 0.0
    for t, dt in zip(ts, dts):
        x = np.array([0.0, 0.0, R + H0 + t])
        t_view = np.exp(-sigma * t)
        l_sun = dist_to_sphere(x[None, :], s[None, :], TOP)[0]
        direct += sigma * t_view * p_iso * np.exp(-sigma * l_sun) * dt
        th = ground_hit(np.broadcast_to(x, dirs.shape), dirs)
        hit = np.isfinite(th)
        thv = np.where(hit, th, 0.0)
        hp = x[None, None, :] + thv[..., None] * dirs
        n = hp / np.linalg.norm(hp, axis=-1, keepdims=True)
        cos_s = np.maximum(np.sum(n * s, axis=-1), 0.0)
        l_hs = dist_to_sphere(hp.reshape(-1, 3), np.broadcast_to(s, (hp.size // 3, 3)), TOP)
        l_hs = l_hs.reshape(th.shape)
        lg = ALBEDO / np.pi * cos_s * np.exp(-sigma * (l_hs + thv))
        ground += sigma * t_view * p_iso * np.sum(np.where(hit, lg * domega, 0.0)) * dt
    return direct * sun_solid, ground * sun_solid


if __name__ == "__main__":
    d, g = zenith_ratio(2.5e-7, np.radians(30.0))
    print("direct %.6e ground %.6e total %.6e" % (d, g, d + g))
