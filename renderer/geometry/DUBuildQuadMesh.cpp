#include "renderer/geometry/DU.h"

#include "renderer/geometry/DUHashTable.h"

#include <utility>

// The level-0 polygons of the subdivision: position-matched edges, consistent windings and
// welded vertices.

namespace DU
{
namespace
{

// The input polygons seen through one numbering: triangles first, then quads.
struct InputPolygons
{
    const RayMeshTriangle* triangles;
    const RayMeshQuad* quads;
    size_t num_triangles;

    int numCorners(size_t p) const { return p < num_triangles ? 3 : 4; }
    const uint32_t* vertexIndices(size_t p) const
    {
        return p < num_triangles ? triangles[p].vertex_indices
                                 : quads[p - num_triangles].vertex_indices;
    }
    const uint32_t* uvIndices(size_t p) const
    {
        return p < num_triangles ? triangles[p].uv_indices : quads[p - num_triangles].uv_indices;
    }
    uint32_t materialWord(size_t p) const
    {
        return p < num_triangles ? triangles[p].tri_mat_index : quads[p - num_triangles].mat_index;
    }
};

// How many polygons ahead the table slots are prefetched.
constexpr size_t PREFETCH_DISTANCE = 8;

bool lexLess(const Vec3f& a, const Vec3f& b)
{
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z < b.z;
}

// One edge of the edge table. The ends are kept in key order (the lexicographically smaller
// position first), so that two polygons' ends are compared place against place even when they
// use different vertex records there.
struct EdgeEntry
{
    Vec3f key[2];
    uint32_t vertex[2]; // the inserting polygon's vertex indices at key[0], key[1]
    uint32_t uv[2];     // and its UV indices there
    int32_t polygon;
    int32_t edge;
    int32_t count;
    int32_t direction; // 0: the inserting polygon runs from key[0] to key[1]
};

// The ends of edge e of polygon p in key order, and the direction flag.
struct EdgeEnds
{
    Vec3f key[2];
    uint32_t vertex[2];
    uint32_t uv[2];
    int32_t direction;
};

EdgeEnds edgeEnds(const InputPolygons& polys, const RayMeshVertex* verts, size_t p, int e)
{
    const int n = polys.numCorners(p);
    const uint32_t* vi = polys.vertexIndices(p);
    const uint32_t* uvi = polys.uvIndices(p);
    const int a = e, b = (e + 1) % n;
    EdgeEnds ends;
    const bool reversed = lexLess(verts[vi[b]].pos, verts[vi[a]].pos);
    const int lo = reversed ? b : a, hi = reversed ? a : b;
    ends.key[0] = verts[vi[lo]].pos;
    ends.key[1] = verts[vi[hi]].pos;
    ends.vertex[0] = vi[lo];
    ends.vertex[1] = vi[hi];
    ends.uv[0] = uvi[lo];
    ends.uv[1] = uvi[hi];
    ends.direction = reversed ? 1 : 0;
    return ends;
}

bool normalsDiffer(const Vec3f& a, const Vec3f& b)
{
    return a.x != b.x || a.y != b.y || a.z != b.z;
}

// UVs of any set more than 1.0000001e-6 apart in squared distance, or normals differing in any
// component, at either end.
bool isDiscontinuity(const EdgeEnds& ends, const EdgeEntry& entry, const RayMeshVertex* verts,
                     const std::vector<Vec2f>& uvs, uint32_t num_uv_sets)
{
    for (int k = 0; k < 2; ++k)
    {
        if (normalsDiffer(verts[ends.vertex[k]].normal, verts[entry.vertex[k]].normal))
            return true;
        for (uint32_t s = 0; s < num_uv_sets; ++s)
        {
            const Vec2f& a = uvs[(size_t)ends.uv[k] * num_uv_sets + s];
            const Vec2f& b = uvs[(size_t)entry.uv[k] * num_uv_sets + s];
            const float dx = a.x - b.x, dy = a.y - b.y;
            if (dx * dx + dy * dy > 1.0000001e-6f)
                return true;
        }
    }
    return false;
}

// The edge number that edge e of a polygon of n corners gets when the polygon is flipped: a
// triangle exchanges edges 0 and 1, a quad edges 0 and 2.
int flippedEdge(int e, int n)
{
    if (n == 3)
        return e == 0 ? 1 : e == 1 ? 0 : e;
    return e == 0 ? 2 : e == 2 ? 0 : e;
}

void linkEdges(const InputPolygons& polys, const RayMeshVertex* verts,
               const std::vector<Vec2f>& uvs, uint32_t num_uv_sets, std::vector<DUQuad>& quads_out)
{
    const size_t num_polys = quads_out.size();
    DUIndexTable table(4 * num_polys);
    std::vector<EdgeEntry> entries;
    // About two edges per polygon in a quad mesh, fewer in a triangle mesh.
    entries.reserve(2 * num_polys + num_polys / 8 + 64);

    for (size_t p = 0; p < num_polys; ++p)
    {
        if (p + PREFETCH_DISTANCE < num_polys)
        {
            const size_t ahead = p + PREFETCH_DISTANCE;
            for (int e = 0; e < polys.numCorners(ahead); ++e)
                table.prefetch(hashPosition(edgeEnds(polys, verts, ahead, e).key[0]));
        }
        DUQuad& quad = quads_out[p];
        const int n = polys.numCorners(p);
        for (int e = 0; e < n; ++e)
        {
            const EdgeEnds ends = edgeEnds(polys, verts, p, e);
            const uint64_t hash = hashPosition(ends.key[0]);
            bool inserted;
            const uint32_t index = table.findOrInsert(
                hash,
                [&](uint32_t i)
                {
                    return positionsEqual(entries[i].key[0], ends.key[0]) &&
                           positionsEqual(entries[i].key[1], ends.key[1]);
                },
                inserted);
            quad.adjacent[e] = -1;
            if (inserted)
            {
                EdgeEntry entry;
                entry.key[0] = ends.key[0];
                entry.key[1] = ends.key[1];
                entry.vertex[0] = ends.vertex[0];
                entry.vertex[1] = ends.vertex[1];
                entry.uv[0] = ends.uv[0];
                entry.uv[1] = ends.uv[1];
                entry.polygon = (int32_t)p;
                entry.edge = e;
                entry.count = 1;
                entry.direction = ends.direction;
                entries.push_back(entry);
                continue;
            }
            EdgeEntry& entry = entries[index];
            if (entry.count == 1)
            {
                DUQuad& other = quads_out[entry.polygon];
                if (isDiscontinuity(ends, entry, verts, uvs, num_uv_sets))
                {
                    quad.setDiscontinuity(e);
                    other.setDiscontinuity(entry.edge);
                }
                quad.adjacent[e] = entry.polygon;
                quad.setAdjacentEdge(e, entry.edge);
                other.adjacent[entry.edge] = (int32_t)p;
                other.setAdjacentEdge(entry.edge, e);
                if (entry.direction == ends.direction)
                {
                    quad.flags |= 1 << (4 + e);
                    other.flags |= 1 << (4 + entry.edge);
                }
            }
            // A third polygon on the edge stays unlinked there; the first two stay linked.
            entry.count++;
        }
    }
}

// flipped[p] for each polygon, so that linked neighbours run along their shared edges in
// opposite directions within each connected piece where that is possible.
std::vector<uint8_t> orient(const std::vector<DUQuad>& quads)
{
    const size_t num_polys = quads.size();
    std::vector<uint8_t> flipped(num_polys, 0), visited(num_polys, 0);
    std::vector<std::pair<int32_t, uint8_t>> stack;
    stack.reserve(1000);
    for (size_t start = 0; start < num_polys; ++start)
    {
        if (visited[start])
            continue;
        stack.push_back(std::make_pair((int32_t)start, (uint8_t)0));
        while (!stack.empty())
        {
            const std::pair<int32_t, uint8_t> top = stack.back();
            stack.pop_back();
            const int32_t p = top.first;
            const uint8_t f = top.second;
            flipped[p] = f;
            visited[p] = 1;
            const DUQuad& quad = quads[p];
            const int n = quad.numCorners();
            for (int e = 0; e < n; ++e)
            {
                const int32_t q = quad.adjacent[e];
                if (q >= 0 && !visited[q])
                    stack.push_back(
                        std::make_pair(q, (uint8_t)(f ^ (quad.sameDirection(e) ? 1 : 0))));
            }
        }
    }
    return flipped;
}

} // namespace

void buildQuadMesh(const AlignedArray<RayMeshTriangle, 32>& triangles,
                   const AlignedArray<RayMeshQuad, 16>& quads,
                   const AlignedArray<RayMeshVertex, 32>& vertices, const std::vector<Vec2f>& uvs,
                   uint32_t num_uv_sets, std::vector<DUQuad>& quads_out,
                   std::vector<DUVertex>& verts_out, std::vector<Vec2f>& uvs_out)
{
    InputPolygons polys;
    polys.triangles = triangles.data();
    polys.quads = quads.data();
    polys.num_triangles = triangles.size();
    const size_t num_polys = triangles.size() + quads.size();
    const RayMeshVertex* const verts = vertices.data();

    quads_out.resize(num_polys);
    for (size_t p = 0; p < num_polys; ++p)
    {
        DUQuad& q = quads_out[p];
        const uint32_t* vi = polys.vertexIndices(p);
        const int n = polys.numCorners(p);
        for (int k = 0; k < 4; ++k)
        {
            q.vertices[k] = k < n ? (int32_t)vi[k] : -1;
            q.adjacent[k] = -1;
            q.edge_points[k] = -1;
        }
        q.centre_vertex = -1;
        q.material_index = (int32_t)(polys.materialWord(p) >> 1);
        q.child_index = -1;
        q.flags = 0;
    }

    linkEdges(polys, verts, uvs, num_uv_sets, quads_out);
    const std::vector<uint8_t> flipped = orient(quads_out);

    // Welding, polygon by polygon and corner by corner in the new winding.
    verts_out.clear();
    uvs_out.clear();
    verts_out.reserve(vertices.size());
    uvs_out.reserve((size_t)vertices.size() * num_uv_sets);
    DUIndexTable weld(2 * num_polys);
    // The weld key of a corner follows from its vertex and UV index alone; the last pair seen at
    // each vertex is remembered, so that a vertex whose corners share a UV index asks the table
    // once.
    std::vector<uint32_t> last_uv(vertices.size(), DUIndexTable::EMPTY);
    std::vector<uint32_t> last_weld(vertices.size(), DUIndexTable::EMPTY);
    for (size_t p = 0; p < num_polys; ++p)
    {
        if (p + PREFETCH_DISTANCE < num_polys)
        {
            const size_t ahead = p + PREFETCH_DISTANCE;
            const uint32_t* avi = polys.vertexIndices(ahead);
            for (int k = 0; k < polys.numCorners(ahead); ++k)
                weld.prefetch(hashPosition(verts[avi[k]].pos));
        }
        DUQuad& quad = quads_out[p];
        const int n = polys.numCorners(p);
        const uint32_t* vi = polys.vertexIndices(p);
        const uint32_t* uvi = polys.uvIndices(p);
        const DUQuad before = quad;
        for (int i = 0; i < n; ++i)
        {
            const int k = flipped[p] ? n - 1 - i : i; // the input corner
            const uint32_t uv_index = num_uv_sets > 0 ? uvi[k] : 0;
            if (last_uv[vi[k]] == uv_index)
            {
                const uint32_t index = last_weld[vi[k]];
                quad.vertices[i] = (int32_t)index;
                if (before.isDiscontinuity(k) || before.isDiscontinuity((k + n - 1) % n))
                    verts_out[index].on_seam = 1;
                continue;
            }
            const RayMeshVertex& mv = verts[vi[k]];
            const Vec2f* corner_uvs =
                num_uv_sets > 0 ? &uvs[(size_t)uvi[k] * num_uv_sets] : nullptr;
            bool inserted;
            const uint32_t index = weld.findOrInsert(
                hashPosition(mv.pos),
                [&](uint32_t w)
                {
                    const DUVertex& v = verts_out[w];
                    if (!positionsEqual(v.pos, mv.pos) || !positionsEqual(v.normal, mv.normal))
                        return false;
                    const Vec2f* w_uvs = uvs_out.data() + (size_t)w * num_uv_sets;
                    for (uint32_t s = 0; s < num_uv_sets; ++s)
                        if (!(w_uvs[s].x == corner_uvs[s].x && w_uvs[s].y == corner_uvs[s].y))
                            return false;
                    return true;
                },
                inserted);
            if (inserted)
            {
                DUVertex v;
                v.pos = mv.pos;
                v.normal = mv.normal;
                v.H = 0.f;
                v.edge_ends[0] = v.edge_ends[1] = -1;
                v.displacement = 0.f;
                v.anchored = 0;
                v.on_seam = 0;
                verts_out.push_back(v);
                for (uint32_t s = 0; s < num_uv_sets; ++s)
                    uvs_out.push_back(corner_uvs[s]);
            }
            last_uv[vi[k]] = uv_index;
            last_weld[vi[k]] = index;
            quad.vertices[i] = (int32_t)index;
            // The two edges that meet at input corner k: k and the one before it.
            if (before.isDiscontinuity(k) || before.isDiscontinuity((k + n - 1) % n))
                verts_out[index].on_seam = 1;
        }

        // The per-edge data follow the reversed winding.
        if (flipped[p])
        {
            const int a = 0, b = n == 3 ? 1 : 2;
            std::swap(quad.adjacent[a], quad.adjacent[b]);
            const int disc = quad.flags & 0xf;
            int new_disc = disc & ~((1 << a) | (1 << b));
            new_disc |= ((disc >> a) & 1) << b;
            new_disc |= ((disc >> b) & 1) << a;
            const int edge_a = before.adjacentEdge(a), edge_b = before.adjacentEdge(b);
            quad.flags = (quad.flags & ~0xf) | new_disc;
            quad.setAdjacentEdge(a, edge_b);
            quad.setAdjacentEdge(b, edge_a);
        }
        // Edge indices into flipped neighbours follow their reversed windings.
        for (int e = 0; e < n; ++e)
        {
            const int32_t q = quad.adjacent[e];
            if (q >= 0 && flipped[q])
                quad.setAdjacentEdge(e, flippedEdge(quad.adjacentEdge(e), polys.numCorners(q)));
        }
    }
}

} // namespace DU
