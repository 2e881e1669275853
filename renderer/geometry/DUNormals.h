#pragma once

#include "renderer/geometry/DU.h"
#include "foundation/Task.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Topological normals of a refinement level: the normalised sum of the unit normals of the quads
// around each vertex, found by walking its fan through the quads' adjacency.
namespace DU
{

// For each vertex, 4 x p + c for the first corner c of the lowest-numbered polygon p that uses
// it, or NO_OWNER. Every per-vertex result is computed from that corner, so results do not
// depend on how the polygons are spread over the workers.
static constexpr uint32_t NO_OWNER = 0xffffffffu;
void computeVertexOwners(const std::vector<DUQuad>& quads, size_t num_verts,
                         std::vector<uint32_t>& owners_out);

struct QuadNormalsClosure
{
    const DUQuad* quads;
    const DUVertex* verts; // positions
    Vec3f* quad_normals;   // written, one per quad
};

// N = (p1 - p0) x (p2 - p0) of corners 0, 1, 2, of unit length unless exactly zero.
class EvalQuadNormalsTask : public Vestra::Task
{
public:
    EvalQuadNormalsTask(QuadNormalsClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }
    void run(size_t thread_index) override;

private:
    const QuadNormalsClosure* closure;
    size_t begin, end;
};

struct TopologicalNormalsClosure
{
    const DUQuad* quads;
    size_t num_quads;
    const DUVertex* pos_verts; // supplies positions
    // Receives normal (and H) and supplies displacement; may be pos_verts' list.
    DUVertex* recv_verts;
    const Vec3f* quad_normals;
    float* d;               // per vertex: the smallest displacement of the records at its place
    const uint32_t* owners; // computeVertexOwners
    bool compute_curvature;
};

// For each vertex claimed by a corner of the range: its fan's normal, the smallest displacement
// of the records around it and, when asked, the mean curvature estimate.
class EvalTopologicalVertNormalsAndDisplacementTask : public Vestra::Task
{
public:
    EvalTopologicalVertNormalsAndDisplacementTask(TopologicalNormalsClosure& closure_,
                                                  size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }
    void run(size_t thread_index) override;

private:
    const TopologicalNormalsClosure* closure;
    size_t begin, end;
};

// Runs both passes: quad normals from pos_verts, then the vertex pass.
void evalTopologicalNormals(TaskManager& task_manager, const std::vector<DUQuad>& quads,
                            const std::vector<uint32_t>& owners, const DUVertex* pos_verts,
                            DUVertex* recv_verts, float* d, bool compute_curvature,
                            std::vector<Vec3f>& quad_normals_scratch);

} // namespace DU
