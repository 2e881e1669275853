/*
 * Moves vertices along their normals by amounts that materials evaluate, in two separate ways.
 * evalDisplacementAndNormals serves a subdivision level: it evaluates one displacement per vertex,
 * computes normals on the undisplaced surface, moves the vertices, and computes normals again on
 * the moved surface. displace works directly on a mesh of triangles and quads: it evaluates one
 * displacement per material and vertex, then moves all records at the same position by one mean
 * vector. Both evaluate materials in parallel range tasks, each with its own VertexDisplacer.
 */
#include "renderer/geometry/DU.h"

#include "renderer/geometry/DUHashTable.h"
#include "renderer/geometry/DUNormals.h"
#include "renderer/geometry/Vec3fMath.h"
#include "renderer/materials/Material.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/Task.h"

#include <algorithm>
#include <cstring>

// Displacement: the passes of the subdivision levels and displacement without subdivision.

namespace DU
{

// Returns null alike for an index out of range, an empty slot and a material without displacement,
// so callers need one test. A negative index cast to unsigned lands out of range too. The pointer
// is borrowed; the array keeps the reference.
const Material* displacingMaterial(const RefPtr<Material>* materials, size_t num_materials,
                                   uint32_t i)
{
    if (i >= num_materials || materials[i].isNull() || !materials[i]->hasDisplacement)
        return nullptr;
    return materials[i].getPointer();
}

namespace
{

bool anyDisplacing(const RefPtr<Material>* materials, size_t num_materials)
{
    for (size_t i = 0; i < num_materials; ++i)
        if (displacingMaterial(materials, num_materials, (uint32_t)i))
            return true;
    return false;
}

// What one task evaluates displacements with: its own thread record, evaluator and context,
// refilled for every vertex.
class VertexDisplacer
{
public:
    // context points at this object's own members, so a copy would still refer to the original's.
    // The tangents, normal and curvature set here stay the same for every vertex; only the
    // position and UVs vary between evaluations.
    explicit VertexDisplacer(uint32_t num_uv_sets_)
        : num_uv_sets(std::min<uint32_t>(num_uv_sets_, RayMesh::MAX_NUM_UV_SETS)),
          hitinfo(Vec2f(-666.f, -666.f), 0xffffffffu)
    {
        evaluator.num_uv_sets = num_uv_sets;
        context.thread_context = &thread_context;
        context.hitinfo = &hitinfo;
        context.uv_coord_evaluator = &evaluator;
        context.dp_dalpha = Vec4f(0.f, 0.f, 0.f, 0.f);
        context.dp_dbeta = Vec4f(0.f, 0.f, 0.f, 0.f);
        context.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
        context.mean_curvature = 0.f;
    }

    // uvs may be null when there are no UV sets, since the loop then reads nothing.
    float evaluate(const Material& material, const Vec3f& pos, const Vec2f* uvs)
    {
        evaluator.pos = Vec4f(pos.x, pos.y, pos.z, 1.f);
        for (uint32_t s = 0; s < num_uv_sets; ++s)
            evaluator.uvs[s] = uvs[s];
        return material.evalDisplacement(context);
    }

private:
    const uint32_t num_uv_sets;
    ThreadContext thread_context;
    HitInfo hitinfo;
    DUUVCoordEvaluator evaluator;
    DisplaceEvalContext context;
};

struct VertDisplacementClosure
{
    const DUQuad* quads;
    const DUVertex* verts_in;
    const Vec2f* uvs;
    uint32_t num_uv_sets;
    const RefPtr<Material>* materials;
    size_t num_materials;
    const uint32_t* owners;
    DUVertex* verts_out;
};

// Each vertex's displacement, evaluated once, by the material of its owning polygon.
class EvalVertDisplaceMentTask : public Vestra::Task
{
public:
    EvalVertDisplaceMentTask(VertDisplacementClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const VertDisplacementClosure& c = *closure;
        VertexDisplacer displacer(c.num_uv_sets);
        for (size_t i = begin; i < end; ++i)
        {
            const DUQuad& quad = c.quads[i];
            const int nc = quad.numCorners();
            const Material* material =
                displacingMaterial(c.materials, c.num_materials, (uint32_t)quad.material_index);
            for (int j = 0; j < nc; ++j)
            {
                const int32_t v = quad.vertices[j];
                // owners holds one corner code per vertex, 4 * polygon + corner, so corner 2 of
                // polygon 7 is 30. Only that corner passes, so a vertex shared by several polygons
                // is written by a single task, and its owner's material alone decides the
                // displacement.
                if (c.owners[v] != 4 * i + j)
                    continue;
                c.verts_out[v].displacement =
                    material ? displacer.evaluate(*material, c.verts_in[v].pos,
                                                  c.uvs + (size_t)v * c.num_uv_sets)
                             : 0.f;
            }
        }
    }

private:
    const VertDisplacementClosure* closure;
    size_t begin, end;
};

// Anchored points nest one per level; deeper chains than any level count are not followed.
constexpr int MAX_ANCHOR_DEPTH = 64;

Vec3f finalPosition(int32_t x, const std::vector<DUVertex>& verts_in,
                    const std::vector<DUVertex>& verts_out, const float* d, int depth);

// Puts the point midway between the final positions of its two edge ends, ignoring its own
// displacement, so that it stays on the straight line between them. If the ends finish at heights
// 1 and 3, it finishes at 2. Both edge_ends must be valid vertex indices.
Vec3f anchoredPosition(int32_t i, const std::vector<DUVertex>& verts_in,
                       const std::vector<DUVertex>& verts_out, const float* d, int depth)
{
    const DUVertex& v = verts_in[i];
    const Vec3f a = finalPosition(v.edge_ends[0], verts_in, verts_out, d, depth + 1);
    const Vec3f b = finalPosition(v.edge_ends[1], verts_in, verts_out, d, depth + 1);
    return v3::scale(v3::add(a, b), 0.5f);
}

// Follows anchors recursively until it meets a free vertex, which moves by d along its new normal.
// At the depth limit an anchored vertex is treated as free, which ends the recursion.
Vec3f finalPosition(int32_t x, const std::vector<DUVertex>& verts_in,
                    const std::vector<DUVertex>& verts_out, const float* d, int depth)
{
    if (verts_in[x].anchored && depth < MAX_ANCHOR_DEPTH)
        return anchoredPosition(x, verts_in, verts_out, d, depth);
    return v3::add(verts_in[x].pos, v3::scale(verts_out[x].normal, d[x]));
}

} // namespace

// Takes positions from verts_in but normals from verts_out, so the new normals must already be in
// place and the old positions not yet overwritten.
Vec3f tJunctionPosition(int32_t i, const std::vector<DUVertex>& verts_in,
                        const std::vector<DUVertex>& verts_out, const float* d)
{
    return anchoredPosition(i, verts_in, verts_out, d, 0);
}

void evalDisplacementAndNormals(TaskManager& task_manager, const RefPtr<Material>* materials,
                                size_t num_materials, const std::vector<DUQuad>& quads,
                                const std::vector<DUVertex>& verts_in,
                                const std::vector<Vec2f>& uvs, uint32_t num_uv_sets, bool final,
                                std::vector<DUVertex>& verts_out)
{
    if (&verts_out != &verts_in)
        verts_out = verts_in;
    const bool displacing = anyDisplacing(materials, num_materials);
    const size_t num_verts = verts_in.size();

    std::vector<uint32_t> owners;
    computeVertexOwners(quads, num_verts, owners);

    VertDisplacementClosure disp;
    disp.quads = quads.data();
    disp.verts_in = verts_in.data();
    disp.uvs = uvs.data();
    disp.num_uv_sets = num_uv_sets;
    disp.materials = materials;
    disp.num_materials = num_materials;
    disp.owners = owners.data();
    disp.verts_out = verts_out.data();
    runRangeTasks<EvalVertDisplaceMentTask>(task_manager, &disp, 0, quads.size());

    // Vertices that no polygon uses keep their own displacement and position.
    std::vector<float> d(num_verts);
    for (size_t v = 0; v < num_verts; ++v)
        d[v] = verts_out[v].displacement;
    // The first normal pass gives the directions to displace along, so it must come before the
    // positions move. It gets the final flag only if nothing displaces; otherwise the second pass
    // does, so at most one pass per call sees it set.
    std::vector<Vec3f> quad_normals;
    // When verts_out is verts_in, the positions read here are still the input ones.
    evalTopologicalNormals(task_manager, quads, owners, verts_in.data(), verts_out.data(), d.data(),
                           final && !displacing, quad_normals);

    // The anchored points read the final positions of other vertices, so all positions are
    // computed before any is stored (verts_in may be verts_out).
    std::vector<Vec3f> new_pos(num_verts);
    for (size_t v = 0; v < num_verts; ++v)
        new_pos[v] = verts_in[v].anchored
                         ? tJunctionPosition((int32_t)v, verts_in, verts_out, d.data())
                         : v3::add(verts_in[v].pos, v3::scale(verts_out[v].normal, d[v]));
    for (size_t v = 0; v < num_verts; ++v)
    {
        verts_out[v].pos = new_pos[v];
        verts_out[v].displacement = d[v];
    }

    // Moving the vertices has changed the surface, so the normals are taken again from the new
    // positions. With no displacing material the first pass's normals stand.
    if (displacing)
        evalTopologicalNormals(task_manager, quads, owners, verts_out.data(), verts_out.data(),
                               d.data(), final, quad_normals);
}

namespace
{

// One evaluation of a material at a vertex. polygon and corner name the first corner that used the
// pair, and the UVs come from there: other corners with the same material and vertex share the
// result even if their UV indices differ.
struct CornerEntry
{
    uint32_t material;
    uint32_t vertex;
    uint32_t polygon; // a triangle's index, or the triangle count plus a quad's index
    uint32_t corner;
    float displacement;
};

// Sums up what is displaced at one position. pos keeps the position from before the move, so it
// still serves as the lookup key while vertices are moving; count is the number of corners added
// to sum.
struct PositionEntry
{
    Vec3f pos;
    Vec3f sum;
    uint32_t count;
};

uint64_t cornerHash(uint32_t material, uint32_t vertex)
{
    const uint32_t key[2] = {material, vertex};
    return fnv1aFolded(key, sizeof(key));
}

struct ComputeDisplaceClosure
{
    CornerEntry* entries;
    const RayMeshTriangle* triangles;
    const RayMeshQuad* quads;
    uint32_t num_triangles;
    const RayMeshVertex* vertices;
    const Vec2f* uvs;
    uint32_t num_uv_sets;
    const RefPtr<Material>* materials;
};

// The displacement of every corner-table entry in its range.
class ComputeDisplaceTask : public Vestra::Task
{
public:
    ComputeDisplaceTask(ComputeDisplaceClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const ComputeDisplaceClosure& c = *closure;
        VertexDisplacer displacer(c.num_uv_sets);
        for (size_t i = begin; i < end; ++i)
        {
            CornerEntry& e = c.entries[i];
            const uint32_t uv_index =
                e.polygon < c.num_triangles
                    ? c.triangles[e.polygon].uv_indices[e.corner]
                    : c.quads[e.polygon - c.num_triangles].uv_indices[e.corner];
            const Vec2f* uvs =
                c.num_uv_sets > 0 ? c.uvs + (size_t)uv_index * c.num_uv_sets : nullptr;
            // The material needs no null test, as entries are made only for materials that
            // displacingMaterial accepted. The positions read are the undisplaced ones, because
            // vertices move only in the last step.
            e.displacement =
                displacer.evaluate(*c.materials[e.material], c.vertices[e.vertex].pos, uvs);
        }
    }

private:
    const ComputeDisplaceClosure* closure;
    size_t begin, end;
};

} // namespace

// Changes positions in place and leaves normals and UVs alone. Corners are summed per position
// rather than per vertex record, so records that differ in normal or UV at one place move together
// and no gap opens between them.
void displace(TaskManager& task_manager, const RefPtr<Material>* materials, size_t num_materials,
              const AlignedArray<RayMeshTriangle, 32>& triangles,
              const AlignedArray<RayMeshQuad, 16>& quads, AlignedArray<RayMeshVertex, 32>& vertices,
              const std::vector<Vec2f>& uvs, uint32_t num_uv_sets)
{
    const size_t num_tris = triangles.size();
    const size_t num_polys = num_tris + quads.size();
    const size_t num_verts = vertices.size();
    // Polygons share one numbering, triangles first: with 10 triangles, polygon 12 is quad 2.
    auto vertexIndices = [&](size_t p) -> const uint32_t*
    { return p < num_tris ? triangles[p].vertex_indices : quads[p - num_tris].vertex_indices; };
    auto materialOf = [&](size_t p) -> uint32_t
    { return p < num_tris ? triangles[p].getMatIndex() : quads[p - num_tris].getMatIndex(); };

    // 1. One entry per (material, vertex) of the displaced corners, the first corner recorded.
    // Most vertices have one material: the last entry of each vertex is remembered, so that the
    // table is asked once per vertex and material rather than once per corner.
    DUIndexTable corner_table(2 * (size_t)(1.1 * (double)num_verts));
    std::vector<CornerEntry> entries;
    entries.reserve(num_verts);
    std::vector<uint32_t> last_entry(num_verts, DUIndexTable::EMPTY);
    // Looks at the remembered entry first, then in the table. A vertex used by materials 0, 1, 0
    // in turn misses the remembered entry the third time but still finds its own in the table.
    // EMPTY means the pair has no entry yet.
    auto cornerEntry = [&](uint32_t m, uint32_t v) -> uint32_t
    {
        const uint32_t last = last_entry[v];
        if (last != DUIndexTable::EMPTY && entries[last].material == m)
            return last;
        const uint32_t e =
            corner_table.find(cornerHash(m, v), [&](uint32_t i)
                              { return entries[i].material == m && entries[i].vertex == v; });
        last_entry[v] = e;
        return e;
    };
    constexpr size_t PREFETCH_DISTANCE = 8; // polygons ahead
    for (size_t p = 0; p < num_polys; ++p)
    {
        if (p + PREFETCH_DISTANCE < num_polys)
        {
            const size_t ahead = p + PREFETCH_DISTANCE;
            const uint32_t* avi = vertexIndices(ahead);
            for (int k = 0; k < (ahead < num_tris ? 3 : 4); ++k)
                corner_table.prefetch(cornerHash(materialOf(ahead), avi[k]));
        }
        const uint32_t m = materialOf(p);
        if (!displacingMaterial(materials, num_materials, m))
            continue;
        const uint32_t* vi = vertexIndices(p);
        const int nc = p < num_tris ? 3 : 4;
        for (int k = 0; k < nc; ++k)
        {
            const uint32_t v = vi[k];
            if (cornerEntry(m, v) != DUIndexTable::EMPTY)
                continue;
            // The search above failed, so this always inserts. The entry must be appended right
            // after, because the table's index is used as the position in entries.
            bool inserted;
            last_entry[v] = corner_table.findOrInsert(
                cornerHash(m, v),
                [&](uint32_t i) { return entries[i].material == m && entries[i].vertex == v; },
                inserted);
            entries.push_back(CornerEntry{m, v, (uint32_t)p, (uint32_t)k, 0.f});
        }
    }
    if (entries.empty())
        return;

    // 2. The displacements, in parallel, each task writing its own entries.
    ComputeDisplaceClosure closure;
    // Taken after the last push_back, as growing the vector could move its storage and leave the
    // tasks with a dangling pointer.
    closure.entries = entries.data();
    closure.triangles = triangles.data();
    closure.quads = quads.data();
    closure.num_triangles = (uint32_t)num_tris;
    closure.vertices = vertices.data();
    closure.uvs = uvs.data();
    closure.num_uv_sets = num_uv_sets;
    closure.materials = materials;
    runRangeTasks<ComputeDisplaceTask>(task_manager, &closure, 0, entries.size());

    // 3. The displacement vectors of all displaced corners, summed per place. The place of each
    // vertex is looked up once.
    DUIndexTable position_table(2 * num_verts);
    std::vector<PositionEntry> places;
    places.reserve(num_verts);
    std::vector<uint32_t> place_of(num_verts, DUIndexTable::EMPTY);
    for (size_t p = 0; p < num_polys; ++p)
    {
        if (p + PREFETCH_DISTANCE < num_polys)
        {
            const size_t ahead = p + PREFETCH_DISTANCE;
            const uint32_t* avi = vertexIndices(ahead);
            for (int k = 0; k < (ahead < num_tris ? 3 : 4); ++k)
                position_table.prefetch(hashPosition(vertices[avi[k]].pos));
        }
        const uint32_t m = materialOf(p);
        if (!displacingMaterial(materials, num_materials, m))
            continue;
        const uint32_t* vi = vertexIndices(p);
        const int nc = p < num_tris ? 3 : 4;
        for (int k = 0; k < nc; ++k)
        {
            const uint32_t v = vi[k];
            // Found in every case, since step 1 made the entries under the same material test.
            const uint32_t e = cornerEntry(m, v);
            const RayMeshVertex& vert = vertices[v];
            const Vec3f vec = v3::scale(vert.normal, entries[e].displacement);
            uint32_t place = place_of[v];
            if (place == DUIndexTable::EMPTY)
            {
                bool inserted;
                place = position_table.findOrInsert(
                    hashPosition(vert.pos),
                    [&](uint32_t i) { return positionsEqual(places[i].pos, vert.pos); }, inserted);
                if (inserted)
                    places.push_back(PositionEntry{vert.pos, Vec3f(0.f, 0.f, 0.f), 0});
                place_of[v] = place;
            }
            // Each corner counts once, so a vertex shared by more displaced polygons weighs more.
            // Three corners displaced by 0.2 and one by 0.6 along the same unit normal give a mean
            // of 1.2 / 4 = 0.3.
            places[place].sum = v3::add(places[place].sum, vec);
            places[place].count++;
        }
    }

    // 4. Every vertex record at a displaced place moves by the mean there.
    for (size_t v = 0; v < num_verts; ++v)
    {
        Vec3f& pos = vertices[v].pos;
        // A vertex without a remembered place belongs to no displaced polygon but may coincide
        // with one that does, so it is looked up by position and moves along. The comparison uses
        // the saved positions, so vertices already moved by this loop do not disturb it.
        const uint32_t place =
            place_of[v] != DUIndexTable::EMPTY
                ? place_of[v]
                : position_table.find(hashPosition(pos), [&](uint32_t i)
                                      { return positionsEqual(places[i].pos, pos); });
        if (place == DUIndexTable::EMPTY)
            continue;
        const PositionEntry& e = places[place];
        // At least 1, because a place is created only when a corner is about to be added to it.
        const float n = (float)e.count;
        pos = v3::add(pos, Vec3f(e.sum.x / n, e.sum.y / n, e.sum.z / n));
    }
}

} // namespace DU
