#pragma once

#include "renderer/geometry/Planef.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/base/UVCoordEvaluator.h"
#include "foundation/AlignedArray.h"
#include "foundation/Matrix4f.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskManager.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3f.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Material;
class PrintOutput;
class ShouldCancelCallback;

// The subdivision and displacement module of the meshes: the polygon and vertex records of each
// refinement level, the preparation of a mesh's own polygons into them, topological normals,
// and displacement.
namespace DU
{

// The refinement settings, filled from the mesh's settings and the camera.
class DUOptions
{
public:
    Matrix4f object_to_camera; // in camera space y is the viewing depth
    bool view_dependent_subdivision;
    double pixel_size; // one image pixel on the plane at unit depth
    double subdivide_pixel_threshold;
    double subdivide_curvature_threshold; // radians
    double displacement_error_threshold;  // object-space length
    int32_t max_num_subdivisions;
    bool subdivision_smoothing;
    int32_t num_smoothings;
    std::vector<Planef> clip_planes; // inside where n . p - d <= 0
    // The most polygons or vertices a level may make: indices are signed 32-bit. Tests lower it
    // to reach the limit with small meshes.
    int64_t max_num_elements = 2147483647;
};

// One polygon of a refinement level. A fourth vertex of -1 marks a triangle (level-0 input
// only). Edge e runs from corner e to the next corner.
class DUQuad
{
public:
    // Bits of flags.
    static constexpr int32_t KEPT_FLAG = 1 << 16;

    // Leaves the fields unset, even in DUQuad() and DUQuad{}: the passes write every record
    // whole, and a level's arrays of millions are then sized without being filled twice.
    DUQuad() {}

    int numCorners() const { return vertices[3] < 0 ? 3 : 4; }
    bool isDiscontinuity(int e) const { return (flags >> e) & 1; }
    void setDiscontinuity(int e) { flags |= 1 << e; }
    bool sameDirection(int e) const { return (flags >> (4 + e)) & 1; }
    // The index of edge e within the neighbour across it.
    int adjacentEdge(int e) const { return (flags >> (8 + 2 * e)) & 3; }
    void setAdjacentEdge(int e, int index)
    {
        flags = (flags & ~(3 << (8 + 2 * e))) | ((index & 3) << (8 + 2 * e));
    }

    int32_t vertices[4];
    int32_t adjacent[4];    // the polygon across edge e, or -1
    int32_t edge_points[4]; // next level's vertex on edge e, or -1
    int32_t centre_vertex;
    int32_t material_index;
    int32_t child_index;
    // Bits 0-3: edge e is a discontinuity (UVs or shading normals differ across it). Bits 4-7:
    // the neighbour across e runs along it the same way (input preparation only). Bits 8-15: a
    // 2-bit field per edge at 8 + 2e, adjacentEdge. Bit 16: kept.
    int32_t flags;
};

static_assert(sizeof(DUQuad) == 64, "16 packed words");

// One vertex of a refinement level. Each list has a UV array beside it with num_uv_sets pairs
// per vertex; UV indices equal vertex indices.
class DUVertex
{
public:
    // Leaves the fields unset, as DUQuad does.
    DUVertex() {}

    Vec3f pos;
    Vec3f normal;         // the shading normal; displacement passes write the topological one
    float H;              // mean curvature estimate, written by the final pass
    int32_t edge_ends[2]; // for an edge point: the corners of the edge it was made on
    float displacement;
    uint8_t anchored; // 1: lies on the edge of a kept neighbour, placed on that edge's midpoint
    uint8_t on_seam;  // 1: lies on a discontinuity edge
};

// What a displacement parameter sees of a single vertex: its position and UV pairs.
class DUUVCoordEvaluator : public UVCoordEvaluator
{
public:
    ~DUUVCoordEvaluator() override {}

    // The stored pair of the set, or (0, 0) for a set at or beyond num_uv_sets.
    Vec2f getTexCoords(const HitInfo&, unsigned int texcoord_set) const override
    {
        return texcoord_set < num_uv_sets ? uvs[texcoord_set] : Vec2f(0.f, 0.f);
    }
    // Identity derivatives and (0, 0) coordinates.
    Vec2f getTexCoordPartialDerivs(const HitInfo&, unsigned int,
                                   Matrix2f& duv_dalphabeta_out) const override
    {
        duv_dalphabeta_out = Matrix2f(1.f, 0.f, 0.f, 1.f);
        return Vec2f(0.f, 0.f);
    }
    // The stored position, no error and a zero normal (a direction: w = 0).
    void getPosAndGeomNormal(const HitInfo&, Vec4f& pos_os_out, float& pos_os_abs_error_out,
                             Vec4f& N_g_os_out) const override
    {
        pos_os_out = pos;
        pos_os_abs_error_out = 0.f;
        N_g_os_out = Vec4f(0.f, 0.f, 0.f, 0.f);
    }

    Vec4f pos;
    Vec2f uvs[RayMesh::MAX_NUM_UV_SETS];
    uint32_t num_uv_sets;
};

// Runs TaskType(*closure, range begin, range end) over [begin, end) cut into
// n = max(1, min(workers, end - begin)) ranges of ceil((end - begin) / n) items (the last one
// shorter, empty ones left out), and waits for them. Nothing happens when begin >= end. Each
// task processes its items in increasing order.
template <class TaskType, class ClosureType>
void runRangeTasks(TaskManager& task_manager, ClosureType* closure, size_t begin, size_t end)
{
    task_manager.runParallelForTasks<TaskType>(*closure, begin, end);
}

// The subdivision's level-0 form of a mesh: one DUQuad per triangle (in order) then per quad
// (in order), polygons numbered that way. Edges are matched by position, so polygons are
// neighbours even across separate vertex records; a shared edge is a discontinuity when the
// UVs of any set or the shading normals differ across it. Windings are made consistent within
// each connected piece, flipping polygons as needed. Vertices are welded: one DUVertex per
// distinct combination of position, shading normal and the UVs of every set, with the UVs in
// uvs_out (num_uv_sets pairs per vertex).
void buildQuadMesh(const AlignedArray<RayMeshTriangle, 32>& triangles,
                   const AlignedArray<RayMeshQuad, 16>& quads,
                   const AlignedArray<RayMeshVertex, 32>& vertices, const std::vector<Vec2f>& uvs,
                   uint32_t num_uv_sets, std::vector<DUQuad>& quads_out,
                   std::vector<DUVertex>& verts_out, std::vector<Vec2f>& uvs_out);

// Displaces verts_in along topological normals into verts_out (which may be verts_in itself):
// each vertex's displacement is evaluated by the material of the lowest-numbered polygon that
// uses it, every record at one place moves by the smallest displacement among them, anchored
// points land on the line between their edge's displaced ends. Writes the topological normals
// (of the displaced surface when some material displaces) and, when final, the mean curvature
// estimate. uvs belong to verts_in.
void evalDisplacementAndNormals(TaskManager& task_manager, const RefPtr<Material>* materials,
                                size_t num_materials, const std::vector<DUQuad>& quads,
                                const std::vector<DUVertex>& verts_in,
                                const std::vector<Vec2f>& uvs, uint32_t num_uv_sets, bool final,
                                std::vector<DUVertex>& verts_out);

// The final position of anchored vertex i: the midpoint of its edge ends' final positions
// (displaced along their output normals by d, or their own anchored positions).
Vec3f tJunctionPosition(int32_t i, const std::vector<DUVertex>& verts_in,
                        const std::vector<DUVertex>& verts_out, const float* d);

// Displacement without subdivision: moves mesh vertex positions in place along their normals
// by the displacements that the materials of the polygons around them evaluate, averaged over
// the displaced polygon corners at each place, so that records at one place move together.
void displace(TaskManager& task_manager, const RefPtr<Material>* materials, size_t num_materials,
              const AlignedArray<RayMeshTriangle, 32>& triangles,
              const AlignedArray<RayMeshQuad, 16>& quads, AlignedArray<RayMeshVertex, 32>& vertices,
              const std::vector<Vec2f>& uvs, uint32_t num_uv_sets);

// A polygon of the view-volume clipping.
using ClipPolygon = std::vector<Vec3f>;

// Sutherland-Hodgman clipping of polygon_in against the plane: polygon_out (emptied first) is
// the part where n . p - d <= 0.
void clipPolygonToPlane(const Planef& plane, const ClipPolygon& polygon_in,
                        ClipPolygon& polygon_out);

// polygon_in clipped against each plane in order, into polygon_out; scratch holds the
// intermediate polygons. With no planes, nothing is written.
void clipPolygonToPlanes(const std::vector<Planef>& planes, const ClipPolygon& polygon_in,
                         ClipPolygon& scratch, ClipPolygon& polygon_out);

// The split-or-keep test of an adaptive level: counts_out[p] becomes 1 (keep), 3 or 4 (split
// into that many quads). displaced_verts is the level's input after a displacement pass (its
// positions, topological normals and displacements); uvs are the input's UVs.
void computeAdaptiveChildCounts(TaskManager& task_manager, const RefPtr<Material>* materials,
                                size_t num_materials, const std::vector<DUQuad>& quads,
                                const std::vector<DUVertex>& displaced_verts,
                                const std::vector<Vec2f>& uvs, uint32_t num_uv_sets, int level,
                                const DUOptions& options, std::vector<int32_t>& counts_out);

// One refinement level: every polygon of quads_in is split (triangles into three quads, quads
// into four) or, on adaptive levels (level > 0 and not smooth), kept when the adaptive test
// says so. New points follow the Catmull-Clark rules when smooth and are plain averages
// otherwise. quads_in's edge points, centre vertex, child index and kept bit are filled for
// this level; the outputs are overwritten. A point shared by several polygons is written by the
// lowest-numbered polygon that uses it, so the result does not depend on the workers.
void subdivideLevel(TaskManager& task_manager, const RefPtr<Material>* materials,
                    size_t num_materials, std::vector<DUQuad>& quads_in,
                    const std::vector<DUVertex>& verts_in, const std::vector<Vec2f>& uvs_in,
                    uint32_t num_uv_sets, int level, bool smooth, const DUOptions& options,
                    std::vector<DUQuad>& quads_out, std::vector<DUVertex>& verts_out,
                    std::vector<Vec2f>& uvs_out);

// Refines the mesh level by level, displaces it and replaces the triangles (two per final
// quad, UV indices equal to vertex indices, tri_mat_index = 2 m + shading_normal_bit), the
// vertices (pos, normal, H) and the UV array. The quads are only read. Progress goes to
// print_output. Throws Vestra::Exception("Cancelled") when cancel_query asks for it after a
// level, and GeometryExcep when a level would make more polygons or vertices than indices
// can hold or than memory allows; the mesh arrays are unchanged by any exception. Returns true.
bool subdivideAndDisplace(const std::string& mesh_name, TaskManager& task_manager,
                          PrintOutput& print_output, const RefPtr<Material>* materials,
                          size_t num_materials, AlignedArray<RayMeshTriangle, 32>& triangles,
                          const AlignedArray<RayMeshQuad, 16>& quads,
                          AlignedArray<RayMeshVertex, 32>& vertices, std::vector<Vec2f>& uvs,
                          uint32_t num_uv_sets, const DUOptions& options,
                          uint32_t shading_normal_bit, ShouldCancelCallback* cancel_query);

// The material of index i when it exists and displaces; null otherwise.
const Material* displacingMaterial(const RefPtr<Material>* materials, size_t num_materials,
                                   uint32_t i);

} // namespace DU
