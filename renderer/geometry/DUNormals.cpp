#include "renderer/geometry/DUNormals.h"

#include "renderer/geometry/DUHashTable.h"
#include "renderer/geometry/Vec3fMath.h"

#include <algorithm>
#include <cmath>

namespace DU
{

void computeVertexOwners(const std::vector<DUQuad>& quads, size_t num_verts,
                         std::vector<uint32_t>& owners_out)
{
    owners_out.assign(num_verts, NO_OWNER);
    for (size_t p = 0; p < quads.size(); ++p)
    {
        const DUQuad& q = quads[p];
        const int n = q.numCorners();
        for (int c = 0; c < n; ++c)
        {
            const int32_t v = q.vertices[c];
            if (v >= 0 && (size_t)v < num_verts && owners_out[v] == NO_OWNER)
                owners_out[v] = (uint32_t)(4 * p + c);
        }
    }
}

void EvalQuadNormalsTask::run(size_t)
{
    const QuadNormalsClosure& c = *closure;
    for (size_t i = begin; i < end; ++i)
    {
        const int32_t* v = c.quads[i].vertices;
        const Vec3f& p0 = c.verts[v[0]].pos;
        const Vec3f n = v3::cross(v3::sub(c.verts[v[1]].pos, p0), v3::sub(c.verts[v[2]].pos, p0));
        if (n.x == 0.f && n.y == 0.f && n.z == 0.f)
            c.quad_normals[i] = n;
        else
            c.quad_normals[i] = v3::scale(n, 1.f / v3::length(n));
    }
}

namespace
{

struct FanSums
{
    Vec3f S, A, G;
    float d;
};

// Adds quad n to the sums, with V at corner v_corner.
inline void addToFan(const TopologicalNormalsClosure& c, int32_t n, int v_corner, FanSums& sums)
{
    const DUQuad& q = c.quads[n];
    const int nc = q.numCorners();
    sums.d = std::min(sums.d, c.recv_verts[q.vertices[v_corner]].displacement);
    const Vec3f& N = c.quad_normals[n];
    sums.S = v3::add(sums.S, N);
    if (c.compute_curvature)
    {
        const Vec3f& P = c.pos_verts[q.vertices[(v_corner + nc - 1) % nc]].pos;
        const Vec3f& Q = c.pos_verts[q.vertices[(v_corner + 1) % nc]].pos;
        sums.A = v3::add(sums.A, v3::cross(Q, P));
        sums.G = v3::add(sums.G, v3::cross(N, v3::sub(P, Q)));
    }
}

// Calls visit(quad, V's corner in it) for quad i, then for the quads met walking forward
// around V from corner j until a boundary or back at i and, at a boundary, for those met
// walking backward from i.
template <class Visit>
void walkFan(const TopologicalNormalsClosure& c, int32_t i, int j, size_t max_steps, Visit visit)
{
    visit(i, j);
    // Forward: across edge j, V is at the neighbour's corner b + 1; go on across the
    // neighbour's edge b + 1.
    const DUQuad& quad = c.quads[i];
    const int nc = quad.numCorners();
    int32_t n = quad.adjacent[j];
    int b = quad.adjacentEdge(j);
    size_t steps = 0;
    while (n != -1 && n != i && steps++ < max_steps)
    {
        const DUQuad& q = c.quads[n];
        const int v_corner = (b + 1) % q.numCorners();
        visit(n, v_corner);
        b = q.adjacentEdge(v_corner);
        n = q.adjacent[v_corner];
    }
    if (n != -1)
        return;
    // Backward from a boundary: across edge j - 1, V is at the neighbour's corner c; go on
    // across the neighbour's edge c - 1.
    const int e = (j + nc - 1) % nc;
    n = quad.adjacent[e];
    int ce = quad.adjacentEdge(e);
    steps = 0;
    while (n != -1 && n != i && steps++ < max_steps)
    {
        const DUQuad& q = c.quads[n];
        const int qc = q.numCorners();
        const int v_corner = ce % qc;
        visit(n, v_corner);
        const int back = (v_corner + qc - 1) % qc;
        ce = q.adjacentEdge(back);
        n = q.adjacent[back];
    }
}

} // namespace

void EvalTopologicalVertNormalsAndDisplacementTask::run(size_t)
{
    const TopologicalNormalsClosure& c = *closure;
    // Links made from the input are symmetric, so every walk comes back round or ends at a
    // boundary; the cap only guards against links that are not.
    const size_t max_steps = c.num_quads;
    for (size_t i = begin; i < end; ++i)
    {
        const DUQuad& quad = c.quads[i];
        const int nc = quad.numCorners();
        for (int j = 0; j < nc; ++j)
        {
            const int32_t V = quad.vertices[j];
            if (c.owners[V] != 4 * i + j)
                continue;

            FanSums sums;
            sums.S = Vec3f(0.f, 0.f, 0.f);
            sums.A = Vec3f(0.f, 0.f, 0.f);
            sums.G = Vec3f(0.f, 0.f, 0.f);
            sums.d = c.recv_verts[V].displacement;

            // The fan is summed in one order whichever record at V computes it (seams split V
            // into several records, each with its own first corner), so that all of them get
            // the same bits and the displaced records stay together: the walks start from the
            // lowest-numbered quad that they reach from this corner.
            int32_t start = (int32_t)i;
            int start_corner = j;
            walkFan(c, (int32_t)i, j, max_steps,
                    [&](int32_t n, int v_corner)
                    {
                        if (n < start)
                            start = n, start_corner = v_corner;
                    });
            walkFan(c, start, start_corner, max_steps,
                    [&](int32_t n, int v_corner) { addToFan(c, n, v_corner, sums); });

            DUVertex& out = c.recv_verts[V];
            if (sums.S.x == 0.f && sums.S.y == 0.f && sums.S.z == 0.f)
                out.normal = Vec3f(0.f, 0.f, 1.f);
            else
                out.normal = v3::scale(sums.S, 1.f / v3::length(sums.S));
            c.d[V] = sums.d;
            if (c.compute_curvature)
            {
                // A fan without area has no curvature to estimate.
                const float area = v3::length(sums.A);
                out.H = area > 0.f ? -0.25f * v3::dot(out.normal, sums.G) / (area / 6.f) : 0.f;
            }
        }
    }
}

namespace
{

// Records at one place on a seam can reach different fans when kept polygons, whose links are
// cut, stand around them: each would then move its own way and open the seam. All records at
// one place take the results of the lowest-numbered one.
void unifySeamRecords(const DUVertex* pos_verts, DUVertex* recv_verts, float* d, size_t num_verts,
                      bool compute_curvature)
{
    std::vector<uint32_t> seam;
    for (size_t v = 0; v < num_verts; ++v)
        if (recv_verts[v].on_seam)
            seam.push_back((uint32_t)v);
    if (seam.empty())
        return;
    DUIndexTable table(2 * seam.size());
    std::vector<uint32_t> representative;
    representative.reserve(seam.size());
    for (const uint32_t v : seam)
    {
        const Vec3f& pos = pos_verts[v].pos;
        bool inserted;
        const uint32_t e = table.findOrInsert(
            hashPosition(pos),
            [&](uint32_t k) { return positionsEqual(pos_verts[representative[k]].pos, pos); },
            inserted);
        if (inserted)
        {
            representative.push_back(v);
            continue;
        }
        const uint32_t r = representative[e];
        recv_verts[v].normal = recv_verts[r].normal;
        d[v] = d[r];
        if (compute_curvature)
            recv_verts[v].H = recv_verts[r].H;
    }
}

} // namespace

void evalTopologicalNormals(TaskManager& task_manager, const std::vector<DUQuad>& quads,
                            const std::vector<uint32_t>& owners, const DUVertex* pos_verts,
                            DUVertex* recv_verts, float* d, bool compute_curvature,
                            std::vector<Vec3f>& quad_normals_scratch)
{
    quad_normals_scratch.resize(quads.size());
    QuadNormalsClosure normals;
    normals.quads = quads.data();
    normals.verts = pos_verts;
    normals.quad_normals = quad_normals_scratch.data();
    runRangeTasks<EvalQuadNormalsTask>(task_manager, &normals, 0, quads.size());

    TopologicalNormalsClosure closure;
    closure.quads = quads.data();
    closure.num_quads = quads.size();
    closure.pos_verts = pos_verts;
    closure.recv_verts = recv_verts;
    closure.quad_normals = quad_normals_scratch.data();
    closure.d = d;
    closure.owners = owners.data();
    closure.compute_curvature = compute_curvature;
    runRangeTasks<EvalTopologicalVertNormalsAndDisplacementTask>(task_manager, &closure, 0,
                                                                 quads.size());
    unifySeamRecords(pos_verts, recv_verts, d, owners.size(), compute_curvature);
}

} // namespace DU
