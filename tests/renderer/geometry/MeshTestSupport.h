/*
 * Makes the triangle meshes, the rays and the expected answers that a test can compare a mesh tree
 * with. The mesh functions fill a fresh mesh, each with its own difficulty: random overlap, shared
 * edges, closed surfaces or thin shapes. A test then draws rays with randomRay, which aims many of
 * them at corners and edges of the same mesh, and gets the expected hit from bruteNearest, which
 * runs intersect over the whole triangle array. Randomness comes from a seed or generator that the
 * caller passes in, so a failing case can be run again.
 */
#pragma once

#include "renderer/base/Ray.h"
#include "renderer/geometry/RayMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

// Meshes filled straight into the arrays (so that tests can also make the triangles that
// addTriangle refuses), and a brute-force ray-triangle reference.
namespace meshtest
{

inline std::unique_ptr<RayMesh> newMesh(const std::string& name = "mesh")
{
    return std::unique_ptr<RayMesh>(new RayMesh(name, false, 0, true, true, 4.0, 0.0, 0.0));
}

// Gives the triangle three vertices of its own, even where a corner coincides with an existing
// one, so neighbours made this way share positions at most and not indices. Nothing is checked:
// zero-area and non-finite triangles go in as they are.
inline void addRawTriangle(RayMesh& mesh, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    // Read before the three pushes, so that it is the index of corner a. With 6 vertices in the
    // mesh the new triangle gets indices 6, 7 and 8.
    const uint32_t base = (uint32_t)mesh.vertices.size();
    for (const Vec3f& p : {a, b, c})
        mesh.vertices.push_back(RayMeshVertex(p, Vec3f(0, 0, 1)));
    RayMeshTriangle t;
    for (int k = 0; k < 3; ++k)
    {
        t.vertex_indices[k] = base + k;
        t.uv_indices[k] = 0;
    }
    const Vec3f e1(b.x - a.x, b.y - a.y, b.z - a.z), e2(c.x - a.x, c.y - a.y, c.z - a.z);
    const float cx = e1.y * e2.z - e1.z * e2.y, cy = e1.z * e2.x - e1.x * e2.z,
                cz = e1.x * e2.y - e1.y * e2.x;
    // Legs of length 2 at a right angle have a cross product of length 4, which gives 0.25. A
    // zero-area triangle divides by zero and stores infinity, which is wanted here because such
    // triangles are part of the test input.
    t.inv_cross_magnitude = 1.f / std::sqrt(cx * cx + cy * cy + cz * cz);
    t.tri_mat_index = 0;
    mesh.triangles.push_back(t);
}

// The indices must refer to vertices that are already in the mesh or are pushed before it is used;
// they are not checked.
inline void addIndexedTriangle(RayMesh& mesh, uint32_t i0, uint32_t i1, uint32_t i2)
{
    RayMeshTriangle t;
    t.vertex_indices[0] = i0, t.vertex_indices[1] = i1, t.vertex_indices[2] = i2;
    t.uv_indices[0] = t.uv_indices[1] = t.uv_indices[2] = 0;
    // Not computed from the corners. The value 1 is exact for the triangles of grid, whose cross
    // product is (0, 0, 1), but it is only a constant for those of icosphere, so a test must not
    // draw conclusions from it there.
    t.inv_cross_magnitude = 1.f;
    t.tri_mat_index = 0;
    mesh.triangles.push_back(t);
}

// Centres lie in the cube from -1 to 1 and corners at most 0.3 from their centre on each axis, so
// the mesh stays within about 1.3 of the origin. The compiler chooses the order of the random
// draws within an argument list, so one seed may give different meshes under different compilers:
// don't hard-code coordinates.
inline std::unique_ptr<RayMesh> soup(int n, uint32_t seed)
{
    std::unique_ptr<RayMesh> mesh = newMesh("soup");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int i = 0; i < n; ++i)
    {
        const Vec3f c(u(rng), u(rng), u(rng));
        const float s = 0.3f;
        addRawTriangle(*mesh, Vec3f(c.x + s * u(rng), c.y + s * u(rng), c.z + s * u(rng)),
                       Vec3f(c.x + s * u(rng), c.y + s * u(rng), c.z + s * u(rng)),
                       Vec3f(c.x + s * u(rng), c.y + s * u(rng), c.z + s * u(rng)));
    }
    return mesh;
}

// A shared-vertex grid in z = 0 over [0, n]^2: rays through grid lines and corners hit several
// triangles at one distance.
inline std::unique_ptr<RayMesh> grid(int n)
{
    std::unique_ptr<RayMesh> mesh = newMesh("grid");
    // Row by row, so that vertex (i, j) gets index j * (n + 1) + i, which the cell loop below
    // relies on.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->vertices.push_back(RayMeshVertex(Vec3f((float)i, (float)j, 0.f), Vec3f(0, 0, 1)));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // For n = 2 the cell at i = 1, j = 1 has a = 4, b = 5, c = 7 and d = 8. There are n +
            // 1 vertices in a row, one more than there are cells.
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            // Both triangles of a cell share the diagonal from a to d and run counter-clockwise
            // seen from +z.
            addIndexedTriangle(*mesh, a, b, d);
            addIndexedTriangle(*mesh, a, d, c);
        }
    return mesh;
}

// The twenty faces of the icosahedron over its twelve corners (-1, t, 0), (1, t, 0), (-1, -t, 0),
// (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1),
// (-t, 0, 1) for the golden ratio t, counter-clockwise seen from outside.
inline std::vector<std::array<uint32_t, 3>> icosahedronFaces()
{
    return {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
            {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
}

// A unit sphere whose neighbouring faces do not share their midpoints: each face pushes its own
// three, so an inner edge gets two vertices at one position. One level gives 72 vertices and 80
// triangles, where weldedIcosphere has 42 vertices for the same 80.
inline std::unique_ptr<RayMesh> icosphere(int levels)
{
    std::unique_ptr<RayMesh> mesh = newMesh("icosphere");
    const float t = (1.f + std::sqrt(5.f)) / 2;
    std::vector<Vec3f> v = {{-1, t, 0}, {1, t, 0},   {-1, -t, 0}, {1, -t, 0},
                            {0, -1, t}, {0, 1, t},   {0, -1, -t}, {0, 1, -t},
                            {t, 0, -1}, {t, 0, 1},   {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<uint32_t, 3>> f = icosahedronFaces();
    auto norm = [](Vec3f p) {
        const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return Vec3f(p.x / l, p.y / l, p.z / l);
    };
    for (Vec3f& p : v)
        p = norm(p);
    for (int l = 0; l < levels; ++l)
    {
        std::vector<std::array<uint32_t, 3>> next;
        for (const auto& tri : f)
        {
            uint32_t m[3];
            for (int k = 0; k < 3; ++k)
            {
                // These references hold only until push_back, which may move the array. The new
                // point is computed from them before the push, and the next turn of the loop takes
                // them afresh.
                const Vec3f& a = v[tri[k]];
                const Vec3f& b = v[tri[(k + 1) % 3]];
                v.push_back(norm(Vec3f((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2)));
                m[k] = (uint32_t)v.size() - 1;
            }
            // m[k] lies between corners k and k + 1, so each corner triangle goes from its corner
            // to the midpoint after it and then to the one before it. This keeps the winding of
            // the parent face.
            next.push_back({tri[0], m[0], m[2]});
            next.push_back({tri[1], m[1], m[0]});
            next.push_back({tri[2], m[2], m[1]});
            next.push_back({m[0], m[1], m[2]});
        }
        f = next;
    }
    // On a unit sphere about the origin a point is its own outward normal.
    for (const Vec3f& p : v)
        mesh->vertices.push_back(RayMeshVertex(p, p));
    for (const auto& tri : f)
        addIndexedTriangle(*mesh, tri[0], tri[1], tri[2]);
    return mesh;
}

// A closed icosphere of the given radius about the origin whose triangles share their vertices
// (each edge midpoint is made once), counter-clockwise seen from outside. The normals are left
// (0, 0, 0) for the mesh to compute.
inline std::unique_ptr<RayMesh> weldedIcosphere(int levels, float radius)
{
    std::unique_ptr<RayMesh> mesh = newMesh("welded icosphere");
    // The subdivision runs in double and is rounded to float once, after scaling by the radius, so
    // rounding errors do not build up from level to level.
    const double t = (1.0 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                            {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                            {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<uint32_t, 3>> f = icosahedronFaces();
    auto normalised = [](std::array<double, 3> p)
    {
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return std::array<double, 3>{p[0] / l, p[1] / l, p[2] / l};
    };
    for (auto& p : v)
        p = normalised(p);
    for (int l = 0; l < levels; ++l)
    {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;
        auto mid = [&](uint32_t a, uint32_t b)
        {
            // The two faces at an edge run through it in opposite directions, such as 0 to 11 in
            // {0, 11, 5} and 11 to 0 in {0, 10, 11}. Ordering the pair gives both the same key and
            // so the same midpoint.
            const std::pair<uint32_t, uint32_t> key(std::min(a, b), std::max(a, b));
            auto it = midpoints.find(key);
            if (it != midpoints.end())
                return it->second;
            v.push_back(normalised(
                {(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2}));
            midpoints[key] = (uint32_t)v.size() - 1;
            return (uint32_t)v.size() - 1;
        };
        std::vector<std::array<uint32_t, 3>> next;
        for (const auto& tri : f)
        {
            const uint32_t ab = mid(tri[0], tri[1]), bc = mid(tri[1], tri[2]),
                           ca = mid(tri[2], tri[0]);
            next.push_back({tri[0], ab, ca});
            next.push_back({tri[1], bc, ab});
            next.push_back({tri[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        f = next;
    }
    for (const auto& p : v)
        mesh->vertices.push_back(RayMeshVertex(
            Vec3f((float)(p[0] * radius), (float)(p[1] * radius), (float)(p[2] * radius)),
            Vec3f(0, 0, 0)));
    for (const auto& tri : f)
    {
        const uint32_t vi[3] = {tri[0], tri[1], tri[2]}, uvi[3] = {0, 0, 0};
        // Goes through the mesh's own entry point, unlike the other shapes here, and so needs the
        // vertices in place first.
        mesh->addTriangle(vi, uvi, 0, true);
    }
    return mesh;
}

// Long thin triangles in a fan and across each other: large boxes, tiny areas.
inline std::unique_ptr<RayMesh> slivers(int n, uint32_t seed)
{
    std::unique_ptr<RayMesh> mesh = newMesh("slivers");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int i = 0; i < n; ++i)
    {
        const Vec3f a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
        // The width lies between 0 and 0.002, while the long edge from a to b can reach about 3.4.
        const float w = 1e-3f * (1 + u(rng));
        addRawTriangle(*mesh, a, b, Vec3f(b.x + w, b.y - w, b.z + w * u(rng)));
    }
    return mesh;
}

// The mesh's build reads nothing from the renderer settings; the real record belongs to the
// world code.
inline const RendererSettings& noRendererSettings()
{
    alignas(64) static char storage[64];
    return *reinterpret_cast<const RendererSettings*>(storage);
}

// t is the distance along the ray, u the weight of the second corner and v that of the third; the
// first has 1 - u - v. Read them only when hit is true, since a miss can leave computed values
// behind.
struct TriangleHit
{
    bool hit;
    float t, u, v;
};

// Moller-Trumbore in the order of operations the own tree uses, without a determinant test.
// Triangles with a zero cross product or a non-finite corner are never hit.
inline TriangleHit intersect(const RayMesh& mesh, uint32_t tri, const Ray& ray)
{
    const RayMeshTriangle& t = mesh.triangles[tri];
    const Vec3f& p0 = mesh.vertices[t.vertex_indices[0]].pos;
    const Vec3f& p1 = mesh.vertices[t.vertex_indices[1]].pos;
    const Vec3f& p2 = mesh.vertices[t.vertex_indices[2]].pos;
    TriangleHit h{false, 0, 0, 0};
    for (const Vec3f* p : {&p0, &p1, &p2})
        if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z))
            return h;
    const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
    const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
    const float cx = e1y * e2z - e1z * e2y, cy = e1z * e2x - e1x * e2z, cz = e1x * e2y - e1y * e2x;
    if ((cx == 0 && cy == 0 && cz == 0) || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(cz))
        return h;
    const float ox = ray.origin.x[0], oy = ray.origin.x[1], oz = ray.origin.x[2];
    const float dx = ray.unit_dir.x[0], dy = ray.unit_dir.x[1], dz = ray.unit_dir.x[2];
    const float sx = ox - p0.x, sy = oy - p0.y, sz = oz - p0.z;
    const float px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
    const float det = e1x * px + e1y * py + e1z * pz;
    // A ray parallel to the plane has det = 0, so u becomes infinite or NaN and fails the range
    // test below. A negative det is accepted too, so both sides of a triangle can be hit. For
    // corners (0, 0, 0), (1, 0, 0), (0, 1, 0) and a ray from (0.25, 0.25, 1) along -z, det is 1, u
    // and v are 0.25 and the distance is 1.
    const float u = (sx * px + sy * py + sz * pz) / det;
    const float qx = sy * e1z - sz * e1y, qy = sz * e1x - sx * e1z, qz = sx * e1y - sy * e1x;
    const float v = (dx * qx + dy * qy + dz * qz) / det;
    const float tt = (e2x * qx + e2y * qy + e2z * qz) / det;
    h.hit = u >= 0 && v >= 0 && u <= 1 && u + v <= 1 && tt >= ray.min_t;
    h.t = tt, h.u = u, h.v = v;
    return h;
}

// Keeps every tied triangle because a tree may rightly report any of them; a test should check
// that its answer is in the list.
struct Nearest
{
    float t = std::numeric_limits<float>::infinity();
    std::vector<uint32_t> tris; // every triangle hit at exactly t
    bool edge = false;          // the hit lies on an edge of one of them
};

// Only hits strictly nearer than max_t count. Without one, t equals max_t and tris is empty; look
// at edge only when tris is not empty.
inline Nearest bruteNearest(const RayMesh& mesh, const Ray& ray, float max_t)
{
    Nearest best;
    best.t = max_t;
    for (uint32_t i = 0; i < mesh.triangles.size(); ++i)
    {
        const TriangleHit h = intersect(mesh, i, ray);
        if (!h.hit || !(h.t <= best.t))
            continue;
        // A strictly nearer hit drops the earlier ties, while an equal one joins them. A ray
        // straight down on an inner corner of grid ends with six triangles in the list.
        if (h.t < best.t)
        {
            best.tris.clear();
            best.edge = false;
        }
        best.t = h.t;
        best.tris.push_back(i);
        // u == 0 is the edge between the first and third corners, v == 0 that between the first
        // and second, and u + v == 1 the one opposite the first.
        best.edge = best.edge || h.u == 0 || h.v == 0 || h.u + h.v == 1;
    }
    // The search starts at max_t and lets equal distances through, so hits at exactly max_t were
    // collected and are dropped here.
    if (!(best.t < max_t))
        best.tris.clear();
    return best;
}

// Origins in the cube of half-width spread around centre.
inline Ray randomRay(std::mt19937& rng, const RayMesh& mesh, const Vec3f& centre, float spread)
{
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    const Vec4f o(centre.x + spread * u(rng), centre.y + spread * u(rng),
                  centre.z + spread * u(rng), 1.f);
    float tx, ty, tz;
    const int kind = (int)(rng() % 4);
    // The test for an empty mesh also keeps the modulo below from dividing by zero.
    if (kind == 0 || mesh.triangles.empty())
        tx = centre.x + u(rng), ty = centre.y + u(rng), tz = centre.z + u(rng);
    else
    {
        // Aim at a triangle: at a vertex, an edge midpoint or a point inside, so that edge and
        // tied hits occur often.
        const RayMeshTriangle& t = mesh.triangles[rng() % mesh.triangles.size()];
        const Vec3f& a = mesh.vertices[t.vertex_indices[0]].pos;
        const Vec3f& b = mesh.vertices[t.vertex_indices[1]].pos;
        const Vec3f& c = mesh.vertices[t.vertex_indices[2]].pos;
        float wa, wb;
        if (kind == 1)
            wa = 1, wb = 0;
        else if (kind == 2)
            wa = 0.5f, wb = 0.5f;
        else
        {
            // Scaling by 1 - wa keeps all three weights at 0 or above: wa = 0.6 and a draw of 0.5
            // give wb = 0.2 and wc = 0.2.
            wa = unit(rng), wb = unit(rng) * (1 - wa);
        }
        const float wc = 1 - wa - wb;
        tx = wa * a.x + wb * b.x + wc * c.x;
        ty = wa * a.y + wb * b.y + wc * c.y;
        tz = wa * a.z + wb * b.z + wc * c.z;
    }
    float dx = tx - o.x[0], dy = ty - o.x[1], dz = tz - o.x[2];
    const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negation so that it catches a NaN length, from a NaN corner, as well as a
    // target equal to the origin. Either way the ray still gets a direction of length 1.
    if (!(l > 0))
        dx = 0, dy = 0, dz = 1;
    else
        dx /= l, dy /= l, dz /= l;
    // About one ray in eight starts its valid range beyond the origin, at up to 0.5, so that the
    // lower distance limit is tested as well.
    return Ray(o, Vec4f(dx, dy, dz, 0.f), (rng() % 8 == 0) ? 0.5f * unit(rng) : 0.f);
}

} // namespace meshtest
