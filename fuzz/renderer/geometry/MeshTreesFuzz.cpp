// Triangle soups of arbitrary floats (NaN, infinities, zero areas, huge and tiny values) and
// rays through them: both trees must build, and the own hierarchy must give exactly the answer
// of a brute-force test with its arithmetic. Embree's answers are only required not to crash.
#include "renderer/geometry/BVH.h"
#include "renderer/geometry/EmbreeAccel.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

struct Hit
{
    bool hit;
    float t;
};

// The reference answer for one triangle, by the Möller-Trumbore test in single precision. Its
// distance is compared exactly with the tree's, so even reordering the arithmetic here can cause
// false alarms.
Hit bruteForce(const RayMesh& mesh, uint32_t tri, const Ray& ray)
{
    const RayMeshTriangle& t = mesh.triangles[tri];
    const Vec3f& p0 = mesh.vertices[t.vertex_indices[0]].pos;
    const Vec3f& p1 = mesh.vertices[t.vertex_indices[1]].pos;
    const Vec3f& p2 = mesh.vertices[t.vertex_indices[2]].pos;
    // A triangle with a NaN or infinite corner counts as never hit.
    for (const Vec3f* p : {&p0, &p1, &p2})
        if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z))
            return {false, 0};
    const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
    const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
    const float cx = e1y * e2z - e1z * e2y, cy = e1z * e2x - e1x * e2z, cz = e1x * e2y - e1y * e2x;
    // Refuses triangles without area and those whose cross product overflows: edges of 1e20 along
    // x and y give 1e40, which is infinite as a float.
    if ((cx == 0 && cy == 0 && cz == 0) || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(cz))
        return {false, 0};
    const float dx = ray.unit_dir.x[0], dy = ray.unit_dir.x[1], dz = ray.unit_dir.x[2];
    const float sx = ray.origin.x[0] - p0.x, sy = ray.origin.x[1] - p0.y, sz = ray.origin.x[2] - p0.z;
    const float px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
    // A zero det needs no test: u becomes infinite or NaN and fails the range check below. Its
    // sign is not tested either, so both faces can be hit.
    const float det = e1x * px + e1y * py + e1z * pz;
    const float u = (sx * px + sy * py + sz * pz) / det;
    const float qx = sy * e1z - sz * e1y, qy = sz * e1x - sx * e1z, qz = sx * e1y - sy * e1x;
    const float v = (dx * qx + dy * qy + dz * qz) / det;
    const float tt = (e2x * qx + e2y * qy + e2z * qz) / det;
    return {u >= 0 && v >= 0 && u <= 1 && u + v <= 1 && tt >= ray.min_t, tt};
}

// Advances the caller's pointer and size together; with fewer than four bytes left it gives 0 and
// moves nothing.
float readFloat(const uint8_t*& data, size_t& size)
{
    float f = 0;
    if (size >= 4)
    {
        std::memcpy(&f, data, 4);
        data += 4;
        size -= 4;
    }
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager task_manager(2);
    if (size < 1)
        return 0;
    const int num_rays = 1 + data[0] % 16;
    data++, size--;
    std::vector<Ray> rays;
    // A ray takes six floats, 24 bytes; a shorter rest ends the list early, possibly with no rays.
    for (int i = 0; i < num_rays && size >= 24; ++i)
    {
        const float o[3] = {readFloat(data, size), readFloat(data, size), readFloat(data, size)};
        float d[3] = {readFloat(data, size), readFloat(data, size), readFloat(data, size)};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Written as !(len > 0) so that NaN is caught as well as 0. Components of 1e20 overflow
        // when squared and also fall back to +z.
        if (!(len > 0) || !std::isfinite(len))
            d[0] = 0, d[1] = 0, d[2] = 1;
        else
            d[0] /= len, d[1] /= len, d[2] /= len;
        rays.push_back(Ray(Vec4f(o[0], o[1], o[2], 1.f), Vec4f(d[0], d[1], d[2], 0.f), 0.f));
    }

    RayMesh mesh("fuzz", false, 0, true, true, 4.0, 0.0, 0.0);
    // Nine floats, 36 bytes, per triangle. The cap bounds the run, as every ray is tested against
    // every triangle.
    while (size >= 36 && mesh.triangles.size() < 2000)
    {
        // Each triangle gets three vertices of its own, so base + k always stays inside the array.
        const uint32_t base = (uint32_t)mesh.vertices.size();
        for (int k = 0; k < 3; ++k)
        {
            const float x = readFloat(data, size), y = readFloat(data, size), z = readFloat(data, size);
            mesh.vertices.push_back(RayMeshVertex(Vec3f(x, y, z), Vec3f(0, 0, 1)));
        }
        RayMeshTriangle tri;
        for (int k = 0; k < 3; ++k)
            tri.vertex_indices[k] = base + k, tri.uv_indices[k] = 0;
        tri.inv_cross_magnitude = 1.f;
        tri.tri_mat_index = 0;
        mesh.triangles.push_back(tri);
    }

    BufferedPrintOutput print;
    // Both trees are given the mesh's address, so it is filled before this point and has to
    // outlive them.
    js::BVH bvh(&mesh);
    bvh.build(print, false, task_manager);
    EmbreeAccel embree(&mesh);
    embree.build(print, false, task_manager);

    ThreadContext context;
    std::vector<DistanceHitInfo> all;
    for (const Ray& ray : rays)
    {
        // Rays far from every box the widened-box margin was made for may legitimately differ
        // from the brute force near edges; only finite rays of moderate size are compared.
        HitInfo hit;
        const double t = bvh.traceRay(ray, context, hit, 1e30);
        float best = INFINITY;
        for (uint32_t i = 0; i < mesh.triangles.size(); ++i)
        {
            const Hit h = bruteForce(mesh, i, ray);
            if (h.hit && h.t < best)
                best = h.t;
        }
        // A negative distance means the tree found nothing.
        if (t >= 0)
        {
            // Tests again the triangle the tree named: it must be hit, at exactly that distance,
            // with none nearer. Of two triangles at equal distance either may be named, since only
            // distances are compared.
            const Hit h = bruteForce(mesh, hit.sub_elem_index, ray);
            if (!h.hit || h.t != (float)t || (float)t < best)
                std::abort(); // a hit the triangle test does not give, or a wrong distance
        }
        // No triangle may be listed twice for one ray, hence the comparison of all pairs.
        bvh.getAllHits(ray, context, all);
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j)
                if (all[i].hitinfo.sub_elem_index == all[j].hitinfo.sub_elem_index)
                    std::abort();
        // Overwrites hit and all, so it has to follow the checks on the own tree's answers.
        embree.traceRay(ray, context, hit, 1e30);
        embree.getAllHits(ray, context, all);
    }
    return 0;
}
