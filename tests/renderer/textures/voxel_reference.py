#!/usr/bin/python3
"""Brute-force trilinear reference for the voxel look-up tests.

Prints the expected values for VoxelVolumeParameterTest's grid (5 x 4 x 3, voxel (x, y, z)
holding sin(0.7 x + 1.3 y + 0.4 z) + 0.1 z) at the test's points. Run it and paste the output
into the test when the grid or the points change.
"""
import numpy as np

rx, ry, rz = 5, 4, 3
x, y, z = np.meshgrid(np.arange(rx), np.arange(ry), np.arange(rz), indexing="ij")
grid = (np.sin(0.7 * x + 1.3 * y + 0.4 * z) + 0.1 * z).astype(np.float32)

points = [(0.05, 0.1, 0.2), (0.31, 0.62, 0.5), (0.93, 0.88, 0.9), (0.5, 0.5, 0.5),
          (0.79, 0.01, 0.66), (0.199, 0.751, 0.334)]


def trilinear(q):
    c = np.array([q[0] * rx, q[1] * ry, q[2] * rz], dtype=np.float64)
    i = np.floor(c).astype(int)
    f = c - i
    res = np.array([rx, ry, rz])
    total = 0.0
    for corner in np.ndindex(2, 2, 2):
        idx = np.minimum(i + np.array(corner), res - 1)
        w = np.prod([f[a] if corner[a] else 1 - f[a] for a in range(3)])
        total += w * float(grid[tuple(idx)])
    return total


for q in points:
    print("{{%r, %r, %r}, %.9g}," % (q[0], q[1], q[2], trilinear(q)))
