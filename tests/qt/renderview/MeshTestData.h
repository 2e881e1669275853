#pragma once

// Meshes for the render-data tests and the judge of what comes back: the primitives a render
// record holds, decoded from its vertex and index bytes batch by batch, against the mesh's own
// primitives. Shared by the tests of the GL-free arrays and of the uploaded GL buffers, so that
// one table of meshes checks both layers.

#include "api/host/Reference.h"
#include "api/scene/Mesh.h"
#include "qt/renderview/MeshRenderArrays.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace meshtest
{

typedef Vestra::Reference<Vestra::Mesh> MeshRef;

// A mesh from plain lists, filled without the mesh's own checks, as a corrupt file could give.
struct MeshLists
{
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;
    uint32_t num_uv_sets = 0;
    uint32_t uv_layout = 0;
    std::vector<Vec2f> uv_pairs;
    std::vector<Vestra::Triangle> triangles;
    std::vector<Vestra::Quad> quads;
};
MeshRef makeMesh(const MeshLists& lists);

// n vertices on a circle and n triangles (i, i + 1, i + 2 mod n), materials 0 and 1 in turn, so
// that every vertex is used.
MeshRef ringMesh(uint32_t n);

// A height field of nx x ny cells, two triangles each (2 nx ny triangles), with normals, two UV
// sets (layout 0) spanning [0, uv_extent] and three materials. The right half of the cells reads
// its UVs from a second copy shifted in u, which splits the vertices of the middle column.
MeshRef gridMesh(uint32_t nx, uint32_t ny, float uv_extent);
// The vertices gridMesh's primitives use: (nx + 1)(ny + 1) + (ny + 1).
uint32_t gridMeshVertexCount(uint32_t nx, uint32_t ny);

// Two triangles sharing position 0, one UV set: UV indices 0 and 5 give it the same coordinates
// (0.25, 0.5), 4 gives (0.75, 0.5); the second triangle reaches it through UV index t0.
MeshLists sharedPositionLists(uint32_t t0);

// The meshes of scenes/cornell_box.vrs, parsed.
std::vector<MeshRef> cornellBoxMeshes();

// What a render record holds, as bytes and the layout that describes them.
struct RenderBytes
{
    std::vector<uint8_t> vertices;
    std::vector<uint8_t> indices;
    uint32_t vertex_size = 0;
    bool has_normals = false;
    bool has_uvs = false;
    bool half_uvs = false;
    uint32_t uv_offset = 0;
    uint32_t index_size = 0;
    std::vector<OpenGLBatch> batches;
};
RenderBytes bytesOf(const MeshRenderArrays& arrays);

// What the record of a case's mesh must be. num_vertices -1 is not checked.
struct MeshExpectation
{
    uint32_t index_size;
    uint32_t vertex_size;
    bool has_normals;
    bool has_uvs;
    bool half_uvs;
    int64_t num_vertices;
};

// A case of the table: a mesh, what its record must be and, where given, its batches after
// narrowing.
struct MeshCase
{
    std::string name;
    std::function<MeshRef()> make;
    MeshExpectation expect;
    std::optional<std::vector<OpenGLBatch>> batches;
};
std::vector<MeshCase> meshCases();

// "{material, offset, indices} ..." for failure messages.
std::string describe(const std::vector<OpenGLBatch>& batches);

// "" when bytes hold exactly the mesh's primitives: every batch decoded index by index gives
// each triangle's corners (position, normal, first-set UV, rounded to half precision where
// half_uvs) with its material, each quad as the two triangles c0 c1 c2, c0 c2 c3, no primitive
// twice and none missing, and no index past the vertices; otherwise what differs.
std::string compareWithMesh(const Vestra::Mesh& mesh, const RenderBytes& bytes);

// The vertices of bytes whose position equals p.
size_t verticesAtPosition(const RenderBytes& bytes, const Vec3f& p);

} // namespace meshtest
