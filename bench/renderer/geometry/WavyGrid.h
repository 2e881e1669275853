/*
 * Builds an indexed triangle mesh for benchmarks from a square grid whose height is a product of
 * two waves. Vertices and UVs are appended in step, row by row, and the triangles are then added
 * by computing indices into that order.
 */
#pragma once

#include "renderer/geometry/RayMesh.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace benchgeom
{
// An n x n grid of wavy cells split into triangles, with one UV set. n = 708 gives 1,002,528
// triangles (502,681 vertices).
inline std::unique_ptr<RayMesh> makeWavyGrid(uint32_t n = 708)
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("grid", true, 0, true, true, 4.0, 0.0, 0.0));
    mesh->setMaxNumTexcoordSets(1);
    mesh->vertices.reserve((n + 1) * (n + 1));
    for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x)
        {
            const float z = std::sin(x * 0.02f) * std::cos(y * 0.03f) * 20.f;
            mesh->vertices.push_back(RayMeshVertex(Vec3f((float)x, (float)y, z), Vec3f(0, 0, 0)));
            // One UV per vertex in the same order, so a single index array serves both positions
            // and UVs below. n must not be 0, as it is the divisor.
            mesh->uvs.push_back(Vec2f(x / (float)n, y / (float)n));
        }
    mesh->triangles.reserve(2 * n * n);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
        {
            // A row holds n + 1 vertices. With n = 708, x = 0 and y = 1, the corners are 709, 710,
            // 1418 and 1419.
            const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            const uint32_t t0[3] = {a, b, d}, t1[3] = {a, d, c};
            mesh->addTriangle(t0, t0, 0, true);
            mesh->addTriangle(t1, t1, 1, true);
        }
    return mesh;
}
} // namespace benchgeom
