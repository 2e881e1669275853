#!/usr/bin/python3
# World positions and normals of fixed sphere points on an object with two key frames, for
# ObjectTransformTest. The frames blend by normalised linear interpolation of the rotation
# quaternions and linear interpolation of the translations; the base matrix B acts first:
# p_w = R(t) B p + T(t), n_w = (R(t) B)^-T n normalised. Prints C++ initialisers.
import numpy as np

centre = np.array([0.5, -0.25, 1.0])
radius = 1.5
B = np.array([[2.0, 0.3, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.5]])
frames = [  # time, translation, quaternion (x, y, z, w)
    (0.0, np.array([1.0, 2.0, 3.0]), np.array([0.0, 0.0, 0.0, 1.0])),
    (1.0, np.array([3.0, -1.0, 5.0]), np.array([0.0, 0.0, np.sin(np.pi / 6), np.cos(np.pi / 6)])),
]
points = [(0.3, 1.1), (2.5, 0.4), (4.0, 2.6)]  # (phi, theta)
times = [0.0, 0.25, 0.6, 1.0]


def rot(q):
    x, y, z, w = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


for t in times:
    (t0, T0, q0), (t1, T1, q1) = frames
    f = (t - t0) / (t1 - t0)
    q = (1 - f) * q0 + f * q1
    q /= np.linalg.norm(q)
    T = (1 - f) * T0 + f * T1
    M = rot(q) @ B
    for phi, theta in points:
        n = np.array([np.cos(phi) * np.sin(theta), np.sin(phi) * np.sin(theta), np.cos(theta)])
        p = centre + radius * n
        pw = M @ p + T
        nw = np.linalg.inv(M).T @ n
        nw /= np.linalg.norm(nw)
        print("    {%.2f, %.1f, %.1f, {%.9g, %.9g, %.9g}, {%.9g, %.9g, %.9g}, {%.9g, %.9g, %.9g}},"
              % (t, phi, theta, *pw, *nw, *T))
