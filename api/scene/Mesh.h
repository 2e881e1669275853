#pragma once

#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3f.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace Vestra
{

struct Triangle
{
    uint32_t vertex_indices[3];
    uint32_t uv_indices[3];
    uint32_t mat_index;
};

struct Quad
{
    uint32_t vertex_indices[4];
    uint32_t uv_indices[4];
    uint32_t mat_index;
};

// The mesh files and the content hash take these arrays as raw bytes.
static_assert(sizeof(Vec3f) == 12, "positions and normals are three packed floats");
static_assert(sizeof(Vec2f) == 8, "UV pairs are two packed floats");
static_assert(sizeof(Triangle) == 28, "seven packed uint32 words");
static_assert(sizeof(Quad) == 36, "nine packed uint32 words");

// The polygon mesh of the scene description. Producers fill it through the add operations
// and close it with endOfModel(); from then on it is shared read-only between mesh nodes.
//
// UV layout 0: the pair of set s for UV index k is uv_pairs[k * num_uv_mappings + s].
// UV layout 1: it is uv_pairs[s * (uv_pairs.size() / num_uv_mappings) + k]; only mesh files
// supply this layout.
class Mesh : public ThreadSafeRefCounted
{
public:
    struct AABB
    {
        Vec3f min;
        Vec3f max;
    };

    Mesh();
    ~Mesh() override;

    // num_uv_mappings becomes the larger of itself and n; never lowered.
    void setMaxNumTexcoordSets(uint32_t n)
    {
        if (n > num_uv_mappings)
            num_uv_mappings = n;
    }

    // Appends the name unless an equal name (same bytes) is already there.
    void addMaterialUsed(const String& name);

    // Appends exactly num_uv_mappings pairs: uvs[s] where given, else (0, 0).
    void addUVs(const Vec2f* uvs, uint32_t num_uvs);
    void addUVs(const std::vector<Vec2f>& uvs)
    {
        addUVs(uvs.data(), (uint32_t)std::min<size_t>(uvs.size(), 0xFFFFFFFFu));
    }

    void addVertex(const Vec3f& pos) { verts.push_back(pos); }

    // Throws VestraException "Invalid normal" for a non-finite component and appends
    // nothing; otherwise appends the position and the normal scaled to unit length.
    void addVertexWithNormal(const Vec3f& pos, const Vec3f& normal);

    // Checks the indices against the vertices and UV pairs added so far; a triangle whose
    // area is below 1e-20 is dropped silently.
    void addTriangle(const uint32_t* vertex_indices, const uint32_t* uv_indices,
                     uint32_t mat_index);
    void addQuad(const uint32_t* vertex_indices, const uint32_t* uv_indices, uint32_t mat_index);

    // Validates the whole mesh and computes aabb and num_materials_referenced.
    void endOfModel();

    const AABB& getAABB() const { return aabb; }

    uint32_t num_uv_mappings;
    Vector<String> used_materials;
    Vector<Vec3f> verts;
    Vector<Vec3f> normals;
    uint32_t uv_layout;
    Vector<Vec2f> uv_pairs;
    Vector<Triangle> triangles;
    Vector<Quad> quads;
    AABB aabb;
    uint32_t num_materials_referenced;
};

} // namespace Vestra
