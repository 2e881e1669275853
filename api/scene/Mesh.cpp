/*
 * Collects polygon geometry and checks it in two stages. While the mesh is being filled, each
 * triangle or quad is tested against the vertices and UV pairs added so far, so those must come
 * before the polygons that use them, and the number of UV sets must be fixed before the first UVs.
 * endOfModel then checks what can only be judged on the whole mesh and derives the bounding box
 * and the material count.
 */
#include "api/scene/Mesh.h"

#include "api/host/VestraException.h"

#include <cmath>
#include <string>

namespace Vestra
{

namespace
{

const float INF = std::numeric_limits<float>::infinity();

// An inverted box: the first finite coordinate compared with it replaces both bounds, so no
// special case is needed for the first vertex. A mesh without vertices keeps this inverted box.
Mesh::AABB emptyBox()
{
    Mesh::AABB box;
    box.min = Vec3f(INF, INF, INF);
    box.max = Vec3f(-INF, -INF, -INF);
    return box;
}

// N is the number of corners, 3 or 4. A UV index counts groups of num_uv_mappings pairs, not
// single pairs: with 2 mappings and 6 stored pairs, index 2 starts at pair 4 and passes, while
// index 3 starts at pair 6 and throws. Without UV mappings the UV indices are not looked at.
template <int N>
void checkIndices(const Mesh& mesh, const uint32_t* vertex_indices, const uint32_t* uv_indices,
                  const char* kind)
{
    for (int i = 0; i < N; ++i)
        if (vertex_indices[i] >= mesh.verts.size())
            throw VestraException(std::string(kind) +
                                  " vertex index is out of bounds. (vertex index=" +
                                  std::to_string(vertex_indices[i]) + ")");
    if (mesh.num_uv_mappings != 0)
        for (int i = 0; i < N; ++i)
        {
            // In 64 bits: a 32-bit product wraps and would let a huge index through.
            const uint64_t first_pair = (uint64_t)mesh.num_uv_mappings * uv_indices[i];
            if (first_pair >= mesh.uv_pairs.size())
                throw VestraException(std::string(kind) + " uv index is out of bounds. (uv index=" +
                                      std::to_string(uv_indices[i]) + ")");
        }
}

} // namespace

Mesh::Mesh() : num_uv_mappings(0), uv_layout(0), aabb(emptyBox()), num_materials_referenced(0) {}

Mesh::~Mesh() {}

void Mesh::addMaterialUsed(const String& name)
{
    for (const String& existing : used_materials)
        if (existing == name)
            return;
    used_materials.push_back(name);
}

void Mesh::addUVs(const Vec2f* uvs, uint32_t num_uvs)
{
    // The loop runs over the mappings, not over the input, so each call adds one full group and UV
    // indices stay aligned. With 2 mappings, one given pair is followed by (0, 0), and a third
    // given pair would be ignored.
    for (uint32_t s = 0; s < num_uv_mappings; ++s)
        uv_pairs.push_back(s < num_uvs ? uvs[s] : Vec2f(0, 0));
}

void Mesh::addVertexWithNormal(const Vec3f& pos, const Vec3f& normal)
{
    // Tested before either array grows, so a rejected vertex leaves both as they were.
    if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z))
        throw VestraException("Invalid normal");

    const float len2 = normal.x * normal.x + normal.y * normal.y + normal.z * normal.z;
    // A zero normal passes the finiteness test; dividing by its length would store NaNs that
    // poison shading later, so it is kept as the zero vector.
    Vec3f n(0, 0, 0);
    if (len2 > 0)
    {
        const float r = 1.0f / std::sqrt(len2);
        n = Vec3f(normal.x * r, normal.y * r, normal.z * r);
    }
    verts.push_back(pos);
    normals.push_back(n);
}

void Mesh::addTriangle(const uint32_t* vertex_indices, const uint32_t* uv_indices,
                       uint32_t mat_index)
{
    // Must come first, because the indices are used to read verts just below.
    checkIndices<3>(*this, vertex_indices, uv_indices, "Triangle");

    const Vec3f& p0 = verts[vertex_indices[0]];
    const Vec3f& p1 = verts[vertex_indices[1]];
    const Vec3f& p2 = verts[vertex_indices[2]];
    const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
    const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
    const float cx = e1y * e2z - e1z * e2y;
    const float cy = e1z * e2x - e1x * e2z;
    const float cz = e1x * e2y - e1y * e2x;
    // Half the length of the cross product of two edges. For corners (0,0,0), (3,0,0) and (0,4,0)
    // the product is (0,0,12), which gives an area of 6.
    const float area = 0.5f * std::sqrt(cx * cx + cy * cy + cz * cz);
    if (area < 1e-20f) // false for NaN: such a triangle is kept
        return;

    Triangle t;
    for (int i = 0; i < 3; ++i)
    {
        t.vertex_indices[i] = vertex_indices[i];
        t.uv_indices[i] = uv_indices[i];
    }
    t.mat_index = mat_index;
    triangles.push_back(t);
}

void Mesh::addQuad(const uint32_t* vertex_indices, const uint32_t* uv_indices, uint32_t mat_index)
{
    // Unlike triangles, quads get no area test, so a degenerate quad is stored.
    checkIndices<4>(*this, vertex_indices, uv_indices, "Quad");

    Quad q;
    for (int i = 0; i < 4; ++i)
    {
        q.vertex_indices[i] = vertex_indices[i];
        q.uv_indices[i] = uv_indices[i];
    }
    q.mat_index = mat_index;
    quads.push_back(q);
}

void Mesh::endOfModel()
{
    if (num_uv_mappings != 0 && uv_pairs.size() % num_uv_mappings != 0)
        throw VestraException(
            "Mesh uv_pairs.size() must be a multiple of num_uv_mappings.  uv_pairs.size(): " +
            std::to_string(uv_pairs.size()) +
            ", num_uv_mappings: " + std::to_string(num_uv_mappings));
    // Normals are matched to vertices by position in the arrays, so mixing addVertex and
    // addVertexWithNormal in one mesh ends here.
    if (!normals.empty() && normals.size() != verts.size())
        throw VestraException("Must be zero normals, or normals.size() must equal verts.size()");

    // Starting at 0 means that even a mesh without polygons reports one material. A largest index
    // of 2 gives 3.
    uint32_t max_mat = 0;
    for (const Triangle& t : triangles)
        max_mat = std::max(max_mat, t.mat_index);
    for (const Quad& q : quads)
        max_mat = std::max(max_mat, q.mat_index);
    // One more than the largest index would wrap to 0 slots, and the renderer would then
    // index an empty material list.
    if (max_mat == 0xFFFFFFFFu)
        throw VestraException("Material index is out of bounds. (mat_index=4294967295)");

    AABB box = emptyBox();
    // A NaN coordinate fails both comparisons and leaves the bounds unchanged, because the running
    // bound is the first argument of min and max.
    for (const Vec3f& v : verts)
    {
        box.min.x = std::min(box.min.x, v.x);
        box.min.y = std::min(box.min.y, v.y);
        box.min.z = std::min(box.min.z, v.z);
        box.max.x = std::max(box.max.x, v.x);
        box.max.y = std::max(box.max.y, v.y);
        box.max.z = std::max(box.max.z, v.z);
    }
    // Stored only after the checks have passed, so a throw leaves the earlier box and count in
    // place.
    aabb = box;
    num_materials_referenced = max_mat + 1;
}

} // namespace Vestra
