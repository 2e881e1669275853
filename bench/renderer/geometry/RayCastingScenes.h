/*
 * Builds geometry and rays in memory and offers a minimal way to trace them through Embree. The
 * mesh makers return meshes holding just vertices and triangles; the caller owns them and has to
 * build them before casting through RayMesh. All three fit the same space, x and z in [-1, 1] and
 * y in [0, 2], so both ray sets suit every mesh. A bare scene made from a mesh reads that mesh's
 * arrays in place, and traceBareEmbree then casts one ray through it.
 */
#pragma once

// The meshes and rays of the ray-casting benchmarks, shared by the mesh-level and world-level
// casts so that both measure the same work: the Cornell box, a bumpy height field of about 2^20
// triangles, incoherent rays inside the box and a camera's coherent rays; and the bare-Embree
// scene that serves as the yardstick.
#include "renderer/geometry/EmbreeAccel.h"
#include "renderer/base/Ray.h"
#include "renderer/geometry/RayMesh.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <memory>
#include <pmmintrin.h>
#include <random>
#include <vector>
#include <xmmintrin.h>

namespace raycast
{

// These modes live in a control register that each thread has for itself, so every thread that
// traces or builds has to call this, not just the main one.
inline void setFTZ()
{
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

struct V3
{
    float x, y, z;
};

// The corners must go around the outline: the quad is split along the diagonal from a to c, and a
// crossed order would make the two triangles overlap.
inline void addQuad(RayMesh& mesh, V3 a, V3 b, V3 c, V3 d)
{
    // Taken before the push, so it is the index of corner a. For the second quad of a mesh it is
    // 4, giving triangles 4, 5, 6 and 4, 6, 7.
    const uint32_t base = (uint32_t)mesh.vertices.size();
    for (const V3& p : {a, b, c, d})
        mesh.vertices.push_back(RayMeshVertex(Vec3f(p.x, p.y, p.z), Vec3f(0, 1, 0)));
    const uint32_t tris[2][3] = {{base, base + 1, base + 2}, {base, base + 2, base + 3}};
    for (const auto& t : tris)
    {
        RayMeshTriangle tri;
        for (int k = 0; k < 3; ++k)
            tri.vertex_indices[k] = t[k], tri.uv_indices[k] = 0;
        tri.inv_cross_magnitude = 1.f;
        tri.tri_mat_index = 0;
        mesh.triangles.push_back(tri);
    }
}

// A box standing on its four floor corners (in order around it), of height h.
inline void addBlock(RayMesh& mesh, const float (*c)[2], float h)
{
    // Each corner holds x and z. The modulo closes the ring: side 3 joins corner 3 to corner 0.
    // With the top this makes 5 quads; the underside on the floor is left out.
    for (int i = 0; i < 4; ++i)
    {
        const float* p = c[i];
        const float* q = c[(i + 1) % 4];
        addQuad(mesh, {p[0], 0, p[1]}, {q[0], 0, q[1]}, {q[0], h, q[1]}, {p[0], h, p[1]});
    }
    addQuad(mesh, {c[0][0], h, c[0][1]}, {c[1][0], h, c[1][1]}, {c[2][0], h, c[2][1]},
            {c[3][0], h, c[3][1]});
}

// 16 quads, 32 triangles: five walls, five for each block and the light. The side at z = 1 stays
// open, and the rays of coherentRays enter there.
inline std::unique_ptr<RayMesh> cornellBox()
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("cornell", false, 0, true, true, 4.0, 0.0, 0.0));
    addQuad(*mesh, {-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1});   // floor
    addQuad(*mesh, {-1, 2, -1}, {-1, 2, 1}, {1, 2, 1}, {1, 2, -1});   // ceiling
    addQuad(*mesh, {-1, 0, -1}, {-1, 2, -1}, {1, 2, -1}, {1, 0, -1}); // back
    addQuad(*mesh, {-1, 0, -1}, {-1, 0, 1}, {-1, 2, 1}, {-1, 2, -1}); // left
    addQuad(*mesh, {1, 0, -1}, {1, 2, -1}, {1, 2, 1}, {1, 0, 1});     // right
    const float short_box[4][2] = {{-0.0461f, 0.5730f}, {0.5330f, 0.7461f}, {0.7033f, 0.1762f},
                                   {0.1243f, 0.0031f}};
    const float tall_box[4][2] = {{-0.7204f, -0.4739f}, {-0.5240f, 0.0906f}, {0.0496f, -0.1089f},
                                  {-0.1469f, -0.6735f}};
    addBlock(*mesh, short_box, 0.6f);
    addBlock(*mesh, tall_box, 1.2f);
    // Hangs 0.02 below the ceiling, since coplanar quads would leave the nearest hit undecided.
    addQuad(*mesh, {-0.24f, 1.98f, -0.22f}, {0.23f, 1.98f, -0.22f}, {0.23f, 1.98f, 0.16f},
            {-0.24f, 1.98f, 0.16f}); // light
    return mesh;
}

// The Cornell box's five walls alone, 10 triangles: a mesh small enough for EmbreeAccel's direct
// test of every triangle.
inline std::unique_ptr<RayMesh> cornellWalls()
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("walls", false, 0, true, true, 4.0, 0.0, 0.0));
    addQuad(*mesh, {-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1});   // floor
    addQuad(*mesh, {-1, 2, -1}, {-1, 2, 1}, {1, 2, 1}, {1, 2, -1});   // ceiling
    addQuad(*mesh, {-1, 0, -1}, {-1, 2, -1}, {1, 2, -1}, {1, 0, -1}); // back
    addQuad(*mesh, {-1, 0, -1}, {-1, 0, 1}, {-1, 2, 1}, {-1, 2, -1}); // left
    addQuad(*mesh, {1, 0, -1}, {1, 2, -1}, {1, 2, 1}, {1, 0, 1});     // right
    return mesh;
}

// A bumpy height field of 2 * 725^2 = 1,051,250 triangles over x, z in [-1, 1], y in [0, 2].
inline std::unique_ptr<RayMesh> bigMesh()
{
    std::unique_ptr<RayMesh> mesh(new RayMesh("big", false, 0, true, true, 4.0, 0.0, 0.0));
    const int n = 725;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            const float x = -1 + 2.f * i / n, z = -1 + 2.f * j / n;
            // The two waves add up to at most 0.7 either way, so y stays between 0.3 and 1.7.
            const float y = 1 + 0.5f * std::sin(9 * x) * std::cos(7 * z) + 0.2f * std::sin(40 * x * z);
            mesh->vertices.push_back(RayMeshVertex(Vec3f(x, y, z), Vec3f(0, 1, 0)));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // Rows hold n + 1 = 726 vertices, shared between neighbouring cells. Cell i = 0, j = 1
            // has a = 726, b = 727, c = 1452, d = 1453, and its triangles share the diagonal from
            // a to d.
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            const uint32_t tris[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : tris)
            {
                RayMeshTriangle tri;
                for (int k = 0; k < 3; ++k)
                    tri.vertex_indices[k] = t[k], tri.uv_indices[k] = 0;
                tri.inv_cross_magnitude = 1.f;
                tri.tri_mat_index = 0;
                mesh->triangles.push_back(tri);
            }
        }
    return mesh;
}

// Equals the 1024 x 1024 pixels of coherentRays, so both ray sets have the same length; change the
// two together.
const size_t NUM_RAYS = 1 << 20;

inline std::vector<Ray> incoherentRays()
{
    // The fixed seed repeats the same rays in each run, which keeps timings comparable.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<Ray> rays;
    rays.reserve(NUM_RAYS);
    while (rays.size() < NUM_RAYS)
    {
        const float dx = u(rng), dy = u(rng), dz = u(rng);
        const float l2 = dx * dx + dy * dy + dz * dz;
        // Keeping just the points inside the unit ball makes the directions uniform over the
        // sphere; normalising points of the whole cube would favour its corners. Points within
        // 0.01 of the centre go too, as their length is a poor divisor.
        if (l2 > 1 || l2 < 1e-4f)
            continue;
        const float l = std::sqrt(l2);
        // The factor 0.95 keeps origins at least 0.05 away from the walls, floor and ceiling.
        rays.push_back(Ray(Vec4f(0.95f * u(rng), 1 + 0.95f * u(rng), 0.95f * u(rng), 1.f),
                           Vec4f(dx / l, dy / l, dz / l, 0.f), 0.f));
    }
    return rays;
}

// A pinhole camera at z = 6.8 looking along -z, row by row from the top, so successive rays are
// mostly neighbours and take similar paths through a tree.
inline std::vector<Ray> coherentRays()
{
    const int res = 1024;
    // Half of the 19.5 degree field of view, about 0.172. At the box's open side, 5.8 away, the
    // view reaches 0.997 to each side and so just fills the opening.
    const float tan_half = std::tan(19.5f * 3.14159265f / 180 / 2);
    std::vector<Ray> rays;
    rays.reserve(NUM_RAYS);
    for (int y = 0; y < res; ++y)
        for (int x = 0; x < res; ++x)
        {
            const float sx = ((x + 0.5f) / res * 2 - 1) * tan_half;
            const float sy = (1 - (y + 0.5f) / res * 2) * tan_half;
            const float l = std::sqrt(sx * sx + sy * sy + 1);
            rays.push_back(Ray(Vec4f(0, 1, 6.8f, 1), Vec4f(sx / l, sy / l, -1 / l, 0.f), 0.f));
        }
    return rays;
}

// Embree used directly on a built mesh, with the flags and quality of EmbreeAccel.
inline RTCScene newBareEmbreeScene(const RayMesh& mesh)
{
    RTCDevice device = EmbreeAccel::getDevice();
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree keeps a pointer and copies nothing: the mesh must outlive the scene and its vectors
    // must not reallocate. Offset 0 with the whole struct as stride relies on the position, and
    // below on the vertex indices, being the first member.
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               mesh.vertices.data(), 0, sizeof(RayMeshVertex),
                               mesh.vertices.size());
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               mesh.triangles.data(), 0, sizeof(RayMeshTriangle),
                               mesh.triangles.size());
    rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_MEDIUM);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    // The scene holds its own reference after attaching, so this drops the local one without
    // destroying the geometry.
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
    // The caller owns the scene's reference.
    return scene;
}

// The distance of the nearest hit through the bare scene, or -1.
inline float traceBareEmbree(RTCScene scene, RTCIntersectContext& ctx, const Ray& ray)
{
    // The struct starts uninitialised, so each field Embree reads is set here. The caller must
    // have initialised ctx.
    RTCRayHit rh;
    rh.ray.org_x = ray.origin.x[0], rh.ray.org_y = ray.origin.x[1], rh.ray.org_z = ray.origin.x[2];
    rh.ray.dir_x = ray.unit_dir.x[0], rh.ray.dir_y = ray.unit_dir.x[1], rh.ray.dir_z = ray.unit_dir.x[2];
    rh.ray.tnear = ray.min_t;
    rh.ray.tfar = 1e30f;
    rh.ray.time = 0, rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
    // A miss leaves this value untouched, which is how the return below tells it from a hit.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ctx, &rh);
    // On a hit Embree shortens tfar to the hit parameter, which is a distance because the
    // direction has unit length.
    return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.f : rh.ray.tfar;
}

} // namespace raycast
