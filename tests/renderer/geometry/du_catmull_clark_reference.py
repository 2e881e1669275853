#!/usr/bin/python3
"""Writes DUCatmullClarkReference.h: closed meshes (a cube, a torus, an irregular
icosahedron-based quad mesh, an icosahedron of triangles) and their vertex positions after one and two Catmull-Clark levels.

The refinement here is written from the textbook rules on an explicit edge list:
face point = mean of the face's corners; edge point = (v0 + v1 + f0 + f1) / 4;
vertex = ((n - 3) V + 2 R + Q) / n with R the mean of the edge midpoints at V and Q the mean
of the face points around V. Run: /usr/bin/python3 du_catmull_clark_reference.py > DUCatmullClarkReference.h
"""
import numpy as np


def catmull_clark(verts, faces):
    verts = np.asarray(verts, dtype=np.float64)
    face_pts = np.array([verts[f].mean(axis=0) for f in faces])
    edges = {}
    for fi, f in enumerate(faces):
        for k in range(len(f)):
            a, b = f[k], f[(k + 1) % len(f)]
            edges.setdefault((min(a, b), max(a, b)), []).append(fi)
    assert all(len(v) == 2 for v in edges.values()), "closed manifold meshes only"
    edge_index = {}
    new_verts = []
    n_v = len(verts)
    # Vertices first, then face points, then edge points.
    vert_faces = [[] for _ in range(n_v)]
    vert_edges = [[] for _ in range(n_v)]
    for fi, f in enumerate(faces):
        for v in f:
            vert_faces[v].append(fi)
    for (a, b) in edges:
        vert_edges[a].append((a, b))
        vert_edges[b].append((a, b))
    for v in range(n_v):
        n = len(vert_faces[v])
        assert n == len(vert_edges[v])
        Q = face_pts[vert_faces[v]].mean(axis=0)
        R = np.mean([(verts[a] + verts[b]) / 2 for (a, b) in vert_edges[v]], axis=0)
        new_verts.append(((n - 3) * verts[v] + 2 * R + Q) / n)
    face_base = len(new_verts)
    new_verts.extend(face_pts)
    for e, fs in edges.items():
        edge_index[e] = len(new_verts)
        a, b = e
        new_verts.append((verts[a] + verts[b] + face_pts[fs[0]] + face_pts[fs[1]]) / 4)
    new_faces = []
    for fi, f in enumerate(faces):
        m = len(f)
        for k in range(m):
            a, b, p = f[k], f[(k + 1) % m], f[(k - 1) % m]
            new_faces.append([a, edge_index[(min(a, b), max(a, b))], face_base + fi,
                              edge_index[(min(a, p), max(a, p))]])
    return np.array(new_verts), new_faces


def cube():
    v = [(x, y, z) for z in (-0.5, 0.5) for y in (-0.5, 0.5) for x in (-0.5, 0.5)]
    idx = lambda x, y, z: x + 2 * y + 4 * z
    f = [[idx(0, 0, 0), idx(0, 1, 0), idx(1, 1, 0), idx(1, 0, 0)],
         [idx(0, 0, 1), idx(1, 0, 1), idx(1, 1, 1), idx(0, 1, 1)],
         [idx(0, 0, 0), idx(1, 0, 0), idx(1, 0, 1), idx(0, 0, 1)],
         [idx(0, 1, 0), idx(0, 1, 1), idx(1, 1, 1), idx(1, 1, 0)],
         [idx(0, 0, 0), idx(0, 0, 1), idx(0, 1, 1), idx(0, 1, 0)],
         [idx(1, 0, 0), idx(1, 1, 0), idx(1, 1, 1), idx(1, 0, 1)]]
    return np.array(v, dtype=np.float64), f


def torus(nu=8, nv=6, R=2.0, r=0.7):
    v = []
    for j in range(nv):
        for i in range(nu):
            u, w = 2 * np.pi * i / nu, 2 * np.pi * j / nv
            v.append(((R + r * np.cos(w)) * np.cos(u), (R + r * np.cos(w)) * np.sin(u),
                      r * np.sin(w)))
    f = []
    for j in range(nv):
        for i in range(nu):
            a = j * nu + i
            b = j * nu + (i + 1) % nu
            c = ((j + 1) % nv) * nu + (i + 1) % nu
            d = ((j + 1) % nv) * nu + i
            f.append([a, b, c, d])
    return np.array(v), f


def irregular():
    # An icosahedron, each triangle split into three quads (valences 3, 4 and 5), with every
    # point moved by a fixed pseudo-random offset.
    t = (1 + 5 ** 0.5) / 2
    v = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t),
         (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    tris = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
            (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
            (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    verts = [np.array(p, dtype=np.float64) for p in v]
    mids = {}

    def mid(a, b):
        key = (min(a, b), max(a, b))
        if key not in mids:
            mids[key] = len(verts)
            verts.append((verts[a] + verts[b]) / 2)
        return mids[key]

    faces = []
    for (a, b, c) in tris:
        centre = len(verts)
        verts.append((verts[a] + verts[b] + verts[c]) / 3)
        mab, mbc, mca = mid(a, b), mid(b, c), mid(c, a)
        faces += [[a, mab, centre, mca], [mab, b, mbc, centre], [centre, mbc, c, mca]]
    rng = np.random.RandomState(57)
    verts = np.array(verts) + rng.uniform(-0.15, 0.15, (len(verts), 3))
    # Positions are stored as floats by the test: refine exactly those.
    return verts.astype(np.float32).astype(np.float64), faces


def icosahedron():
    # The twenty triangles alone: the first level turns triangles into quads.
    t = (1 + 5 ** 0.5) / 2
    v = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t),
         (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    tris = [[0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9], [5, 11, 4],
            [11, 10, 2], [10, 7, 6], [7, 1, 8], [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8],
            [3, 8, 9], [4, 9, 5], [2, 4, 11], [6, 2, 10], [8, 6, 7], [9, 8, 1]]
    return np.array(v, dtype=np.float32).astype(np.float64), tris


def literal(x):
    s = "%.9g" % x
    if "." not in s and "e" not in s and "n" not in s:
        s += ".0"
    return s + "f"


def point(p):
    return "    {%s, %s, %s}," % tuple(literal(x) for x in p)


def emit(name, verts, faces):
    verts = np.asarray(verts, dtype=np.float32).astype(np.float64)
    out = ["// " + name]
    out.append("const float %s_verts[][3] = {" % name)
    out += [point(p) for p in verts]
    out.append("};")
    out.append("const int32_t %s_faces[][4] = {" % name)
    out += ["    {%d, %d, %d, %d}," % tuple(list(f) + [-1] * (4 - len(f))) for f in faces]
    out.append("};")
    v, f = verts, faces
    for level in (1, 2):
        v, f = catmull_clark(v, f)
        out.append("const float %s_level%d[][3] = {" % (name, level))
        out += [point(p) for p in v]
        out.append("};")
    return "\n".join(out)


def main():
    print("#pragma once")
    print("// Written by du_catmull_clark_reference.py; do not edit.")
    print("#include <cstdint>")
    print("namespace ccref {")
    for name, (v, f) in (("cube", cube()), ("torus", torus()), ("irregular", irregular()),
                         ("icosahedron", icosahedron())):
        print(emit(name, v, f))
    print("} // namespace ccref")


if __name__ == "__main__":
    main()
