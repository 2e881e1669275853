#!/usr/bin/python3
"""Triangle areas under an affine matrix, for RayMeshSamplingTest's golden values.

The matrix acts on the edges as directions: its translation must not matter. The triangles and
the matrix are the ones of the test; the output is pasted into it.
"""
import numpy as np

triangles = np.array([
    [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
    [[1, 2, 3], [-2, 0.5, 1], [0.25, -1, 4]],
    [[0, 0, 0], [0, 0, 2], [0, 3, 0]],
    [[5, 5, 5], [5.5, 5, 5], [5, 5, 5.25]],
], dtype=np.float32).astype(np.float64)

matrix = np.array([
    [1.0, 0.5, 0.25, 10.0],
    [0.0, 2.0, -0.75, -3.0],
    [0.3, 0.0, 1.5, 7.0],
    [0.0, 0.0, 0.0, 1.0],
], dtype=np.float32).astype(np.float64)

homogeneous = np.concatenate([triangles, np.ones(triangles.shape[:2] + (1,))], axis=2)
moved = homogeneous @ matrix.T
e1 = moved[:, 1, :3] - moved[:, 0, :3]
e2 = moved[:, 2, :3] - moved[:, 0, :3]
for area in 0.5 * np.linalg.norm(np.cross(e1, e2), axis=1):
    print(repr(float(area)))
