/*
 * Prepares a filled mesh for ray tracing. It measures the bounding radius, tests whether all
 * triangles face the same way, then picks an acceleration structure by triangle count and builds
 * it. The tree pointer doubles as the flag that the work is done, so triangles and vertices must
 * be final before the first successful call. Failures while creating or building the tree are
 * rethrown as GeometryExcep and leave the pointer null.
 */
#include "renderer/geometry/RayMesh.h"

#include "renderer/geometry/BVH.h"
#include "renderer/geometry/EmbreeAccel.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/Timer.h"

#include <cmath>
#include <new>

namespace
{

// Normalises (p1 - p0) x (p2 - p0), so the winding decides the sign: (0,0,0), (1,0,0), (0,1,0)
// gives (0,0,1). A zero-length cross product gives NaN, which differs reports as a difference.
Vec3f unitNormal(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2)
{
    const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const float len = std::sqrt(cx * cx + cy * cy + cz * cz);
    return Vec3f(cx / len, cy / len, cz / len);
}

// True when a differs from b by more than the tolerance, or the difference is NaN.
bool differs(float a, float b) { return !(std::fabs(a - b) <= 1e-5f); }

} // namespace

void RayMesh::build(const std::string&, const RendererSettings&, PrintOutput& print_output,
                    bool verbose, TaskManager& task_manager)
{
    Timer timer;
    // Checked first because the planarity test below reads triangle 0 unconditionally.
    if (triangles.size() == 0)
        throw GeometryExcep("No triangles in mesh.");
    // A mesh shared by several objects is built for the first of them only.
    if (tree)
        return;

    // Squared lengths are compared so that one square root is enough: a farthest vertex at (3, 4,
    // 0) gives 25 and a radius of 5. Vertices that no triangle uses count too.
    float max_len2 = 0;
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        const Vec3f& p = vertices[i].pos;
        max_len2 = std::fmax(max_len2, p.x * p.x + p.y * p.y + p.z * p.z);
    }
    bounding_radius = std::sqrt(max_len2);

    // Every normal is compared with that of triangle 0, so a triangle of opposite winding makes
    // the mesh non-planar. plane_normal keeps triangle 0's normal even then.
    planar = true;
    const Vec3f m = unitNormal(pos(0, 0), pos(0, 1), pos(0, 2));
    plane_normal = Vec4f(m.x, m.y, m.z, 0.f);
    for (uint32_t t = 1; t < triangles.size(); ++t)
    {
        const Vec3f n = unitNormal(pos(t, 0), pos(t, 1), pos(t, 2));
        if (differs(n.x, m.x) || differs(n.y, m.y) || differs(n.z, m.z))
        {
            planar = false;
            break;
        }
    }

    // Put together before the allocations, so the bad_alloc handlers need not assemble it when
    // memory is short.
    const std::string memory_message =
        "Memory allocation failure while building mesh '" + name + "'.";
    js::Tree* new_tree = nullptr;
    try
    {
        // The limit itself still goes to Embree: by default 67108863 triangles do, and one more
        // selects js::BVH.
        if (triangles.size() <= max_num_embree_triangles)
            new_tree = new EmbreeAccel(this);
        else
            new_tree = new js::BVH(this);
    }
    catch (const js::TreeExcep& e)
    {
        throw GeometryExcep("Exception while creating tree: " + e.what());
    }
    catch (const std::bad_alloc&)
    {
        throw GeometryExcep(memory_message);
    }

    if (verbose)
    {
        print_output.print("Building Mesh '" + name + "'...");
        print_output.print("\t" + StringUtils::toString((uint64_t)vertices.size()) + " vertices (" +
                           StringUtils::getNiceByteSize((uint64_t)vertices.size() * 32) + ")");
        print_output.print("\t" + StringUtils::toString((uint64_t)triangles.size()) +
                           " triangles (" +
                           StringUtils::getNiceByteSize((uint64_t)triangles.size() * 32) + ")");
        print_output.print("\t" + StringUtils::toString((uint64_t)uvs.size()) + " UVs (" +
                           StringUtils::getNiceByteSize((uint64_t)uvs.size() * 8) + ")");
    }

    // The tree is kept only once built: a mesh whose tree failed to build must fail again when
    // the next object that shares it builds it, not trace an unbuilt tree.
    try
    {
        new_tree->build(print_output, verbose, task_manager);
    }
    catch (const js::TreeExcep& e)
    {
        // The member was never set, so the destructor will not free this tree and it has to be
        // deleted here.
        delete new_tree;
        throw GeometryExcep("Exception while building mesh '" + name + "': " + e.what());
    }
    catch (const std::bad_alloc&)
    {
        delete new_tree;
        throw GeometryExcep(memory_message);
    }
    // Ownership passes to the mesh here, and later calls return early.
    tree = new_tree;

    if (verbose)
        print_output.print("Done Building Mesh. (Time taken: " + timer.elapsedStringNPlaces(3) +
                           ")");
}
