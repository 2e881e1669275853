/*
 * Builds test meshes in memory, states the layout each should be given, and judges a built record
 * by decoding it. The mesh makers fill plain lists that makeMesh turns into a mesh, and meshCases
 * pairs such makers with expectations. A test builds the record, copies it with bytesOf and passes
 * it to compareWithMesh along with the source mesh. Both sides are reduced to one hash per
 * primitive and sorted, so the order of the primitives is free, while their corners, corner order
 * and material are not.
 */
#include "tests/qt/renderview/MeshTestData.h"

#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/XXH64Hasher.h"
#include "graphics/Half.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace meshtest
{

// The lists are copied without any check, so a test can pass on indices that are out of range or a
// wrong number of normals.
MeshRef makeMesh(const MeshLists& lists)
{
    MeshRef mesh = new Vestra::Mesh();
    for (const Vec3f& p : lists.positions)
        mesh->verts.push_back(p);
    for (const Vec3f& n : lists.normals)
        mesh->normals.push_back(n);
    mesh->num_uv_mappings = lists.num_uv_sets;
    mesh->uv_layout = lists.uv_layout;
    for (const Vec2f& uv : lists.uv_pairs)
        mesh->uv_pairs.push_back(uv);
    for (const Vestra::Triangle& t : lists.triangles)
        mesh->triangles.push_back(t);
    for (const Vestra::Quad& q : lists.quads)
        mesh->quads.push_back(q);
    return mesh;
}

// Triangle i joins three successive points of a circle, and the modulo closes the ring: for n =
// 255 the last triangle is {254, 0, 1}. Every point is a corner, so the record has n vertices,
// which lets the cases hit the limits of the index widths.
MeshRef ringMesh(uint32_t n)
{
    MeshLists lists;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float a = 6.2831855f * (float)i / (float)n;
        lists.positions.push_back(Vec3f(std::cos(a), std::sin(a), (float)(i % 7)));
    }
    for (uint32_t i = 0; i < n; ++i)
        lists.triangles.push_back(
            Vestra::Triangle{{i, (i + 1) % n, (i + 2) % n}, {0, 0, 0}, i % 2});
    return makeMesh(lists);
}

// A wavy grid of nx by ny cells with a UV seam down the middle. nx and ny must be at least 1, as
// the UVs divide by them. uv_extent bounds both UV sets and so decides whether half UVs are
// possible.
MeshRef gridMesh(uint32_t nx, uint32_t ny, float uv_extent)
{
    MeshLists lists;
    const uint32_t columns = nx + 1, rows = ny + 1, count = columns * rows;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x)
        {
            const float h = 0.1f * std::sin(0.3f * (float)x) * std::cos(0.2f * (float)y);
            lists.positions.push_back(Vec3f(0.05f * (float)x, 0.05f * (float)y, h));
            const float gx = 0.03f * std::cos(0.3f * (float)x), gy = -0.02f * std::sin(0.2f * y);
            const float len = std::sqrt(gx * gx + gy * gy + 1.f);
            lists.normals.push_back(Vec3f(-gx / len, -gy / len, 1.f / len));
        }
    lists.num_uv_sets = 2;
    // UV index k < count: the vertex's own; k >= count: the shifted copy of vertex k - count.
    for (uint32_t copy = 0; copy < 2; ++copy)
        for (uint32_t k = 0; k < count; ++k)
        {
            const float u = uv_extent * (float)(k % columns) / (float)nx;
            const float v = uv_extent * (float)(k / columns) / (float)ny;
            lists.uv_pairs.push_back(Vec2f(copy ? std::min(uv_extent, u + 0.37f) : u, v));
            lists.uv_pairs.push_back(Vec2f(v, -u)); // the second set, never read
        }
    for (uint32_t y = 0; y < ny; ++y)
        for (uint32_t x = 0; x < nx; ++x)
        {
            const uint32_t a = y * columns + x, b = a + 1, c = a + columns + 1, d = a + columns;
            // Cells from column nx / 2 on use the shifted UVs. The points on that column belong to
            // cells of both kinds, so they have two UVs and become two vertices.
            const uint32_t shift = x >= nx / 2 ? count : 0;
            // Equals x % 3, since 7 leaves 1 and 3 leaves 0 when divided by 3. Neighbours in a row
            // differ in material, so the triangles of one material are scattered through the list.
            const uint32_t material = (x * 7 + y * 3) % 3;
            lists.triangles.push_back(
                Vestra::Triangle{{a, b, c}, {a + shift, b + shift, c + shift}, material});
            lists.triangles.push_back(
                Vestra::Triangle{{a, c, d}, {a + shift, c + shift, d + shift}, material});
        }
    return makeMesh(lists);
}

// All grid points plus a second vertex for each of the ny + 1 points on the seam: 251 * 201 + 201
// = 50652 for 250 by 200 cells. nx must be at least 2, or no cell lies left of the seam.
uint32_t gridMeshVertexCount(uint32_t nx, uint32_t ny)
{
    return (nx + 1) * (ny + 1) + (ny + 1);
}

// Looks at the root's direct nodes only, and passes over those of another kind or without a mesh.
std::vector<MeshRef> cornellBoxMeshes()
{
    const std::string path = guitest::sourceDir().toStdString() + "/scenes/cornell_box.vrs";
    Vestra::SceneParser parser;
    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(guitest::sourceDir().toStdString() + "/scenes");
    dirs.settings_directory = Vestra::String(guitest::resourcesDir().toStdString());
    Vestra::Reference<Vestra::SceneNodeRoot> root =
        parser.parseSceneFile(Vestra::String(path), dirs, Vestra::String(""));
    std::vector<MeshRef> meshes;
    for (const Vestra::SceneNodeRef& node : root->nodes)
        if (const auto* mesh_node = dynamic_cast<const Vestra::SceneNodeMesh*>(node.getPointer()))
            if (mesh_node->mesh.nonNull())
                meshes.push_back(mesh_node->mesh);
    return meshes;
}

RenderBytes bytesOf(const MeshRenderArrays& arrays)
{
    RenderBytes b;
    b.vertices.assign(arrays.vertex_data.data(),
                      arrays.vertex_data.data() + arrays.vertex_data.size());
    b.indices.assign(arrays.index_data.data(), arrays.index_data.data() + arrays.index_data.size());
    b.vertex_size = arrays.vertex_size;
    b.has_normals = arrays.has_normals;
    b.has_uvs = arrays.has_uvs;
    b.half_uvs = arrays.half_uvs;
    b.uv_offset = arrays.uv_offset;
    b.index_size = arrays.index_size;
    b.batches = arrays.batches;
    return b;
}

namespace
{

// With two sets, index 3 is pair 3 in layout 1, where one whole set precedes the next, and pair 6
// otherwise, where the sets alternate. The cast keeps the product from wrapping in 32 bits. A mesh
// without UVs gives (0, 0), as does a decoded vertex without them.
Vec2f firstSetUV(const Vestra::Mesh& mesh, uint32_t t)
{
    if (mesh.num_uv_mappings == 0)
        return Vec2f(0, 0);
    if (mesh.uv_layout == 1)
        return mesh.uv_pairs[t];
    return mesh.uv_pairs[(size_t)t * mesh.num_uv_mappings];
}

// Goes to half and back to get the value that a stored half decodes to: 0.25 is unchanged, 0.1 is
// not.
float halfRounded(float x)
{
    return (float)half(x);
}

// Hashed as raw bytes, so each field has to be set on both sides, with zeros for a missing normal
// or UV. Equality is by bits: 0 and -0 differ.
struct Corner
{
    Vec3f position;
    Vec3f normal;
    Vec2f uv;
};

// A primitive (its kind, material and corners) as a 64-bit hash of its bytes, so that the
// primitives of large meshes sort and compare fast; two different primitives collide with a
// probability of about 2^-64, far below anything a test run could meet.
class PrimitiveHasher
{
public:
    PrimitiveHasher() : hasher(1) {}

    uint64_t operator()(char kind, uint32_t material, const Corner* corners, int n)
    {
        // Restarts from the same seed; otherwise the hash would depend on the primitives before it
        // and equal ones would not match.
        hasher.reset(1);
        hasher.updateValue(kind);
        hasher.updateValue(material);
        hasher.update(corners, sizeof(Corner) * (size_t)n);
        return hasher.digest();
    }

private:
    XXH64Hasher hasher;
};

} // namespace

// Returns an empty string for a match, else a description of a problem. The mesh is the reference
// and must have valid indices, as its corners are looked up unchecked.
std::string compareWithMesh(const Vestra::Mesh& mesh, const RenderBytes& bytes)
{
    const bool half_uvs = bytes.half_uvs;
    PrimitiveHasher hash;
    std::vector<uint64_t> expected;
    const auto meshCorner = [&](uint32_t p, uint32_t t)
    {
        Corner c;
        c.position = mesh.verts[p];
        c.normal = mesh.normals.empty() ? Vec3f(0, 0, 0) : mesh.normals[p];
        c.uv = firstSetUV(mesh, t);
        if (half_uvs)
            c.uv = Vec2f(halfRounded(c.uv.x), halfRounded(c.uv.y));
        return c;
    };
    for (const Vestra::Triangle& t : mesh.triangles)
    {
        const Corner c[3] = {meshCorner(t.vertex_indices[0], t.uv_indices[0]),
                             meshCorner(t.vertex_indices[1], t.uv_indices[1]),
                             meshCorner(t.vertex_indices[2], t.uv_indices[2])};
        expected.push_back(hash('t', t.mat_index, c, 3));
    }
    for (const Vestra::Quad& q : mesh.quads)
    {
        Corner c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = meshCorner(q.vertex_indices[k], q.uv_indices[k]);
        expected.push_back(hash('q', q.mat_index, c, 4));
    }

    if (bytes.vertex_size == 0 || bytes.vertices.size() % bytes.vertex_size != 0)
        return "the vertex bytes are not whole vertices of " + std::to_string(bytes.vertex_size);
    const size_t num_vertices = bytes.vertices.size() / bytes.vertex_size;
    const size_t num_indices = bytes.indices.size() / bytes.index_size;
    const size_t triangle_indices = 3 * mesh.triangles.size();
    std::string problem;
    // Notes a bad index in problem and returns 0 instead, because it is called inside initialisers
    // that cannot return early. The loop below looks at problem after each primitive.
    const auto index = [&](size_t i) -> uint32_t
    {
        if (i >= num_indices)
        {
            problem = "index " + std::to_string(i) + " is past the index buffer";
            return 0;
        }
        uint32_t v = 0;
        // Copies index_size bytes into the low end of a zeroed value, which relies on a
        // little-endian machine: bytes 34 12 read as 0x1234.
        std::memcpy(&v, bytes.indices.data() + i * bytes.index_size, bytes.index_size);
        if (v >= num_vertices)
            problem = "index " + std::to_string(i) + " is past the vertices";
        return v < num_vertices ? v : 0;
    };
    const auto vertex = [&](uint32_t v)
    {
        const uint8_t* p = bytes.vertices.data() + (size_t)v * bytes.vertex_size;
        Corner c;
        std::memcpy(&c.position, p, 12);
        c.normal = Vec3f(0, 0, 0);
        if (bytes.has_normals)
            std::memcpy(&c.normal, p + 12, 12);
        c.uv = Vec2f(0, 0);
        if (bytes.has_uvs)
        {
            if (bytes.half_uvs)
            {
                uint16_t h[2];
                std::memcpy(h, p + bytes.uv_offset, 4);
                c.uv = Vec2f((float)halfFromBits(h[0]), (float)halfFromBits(h[1]));
            }
            else
                std::memcpy(&c.uv, p + bytes.uv_offset, 8);
        }
        return c;
    };

    std::vector<uint64_t> actual;
    for (const OpenGLBatch& b : bytes.batches)
    {
        if (b.prim_start_offset % bytes.index_size != 0)
            return "a batch starts inside an index";
        const size_t start = b.prim_start_offset / bytes.index_size;
        // Quad indices follow all triangle indices: with three triangles, a batch starting at
        // index 9 or later holds quads. A batch that ran from triangles into quads would be read
        // as triangles throughout and fail the comparison.
        const bool quads = start >= triangle_indices && mesh.quads.size() > 0;
        const size_t per_prim = quads ? 6 : 3;
        if (b.num_indices % per_prim != 0)
            return "a batch of " + std::to_string(b.num_indices) + " indices at " +
                   std::to_string(start) + " is not whole primitives";
        for (size_t i = start; i < start + b.num_indices; i += per_prim)
        {
            if (quads)
            {
                const uint32_t v[6] = {index(i),     index(i + 1), index(i + 2),
                                       index(i + 3), index(i + 4), index(i + 5)};
                // A quad is split along c0-c2, so slots 3 and 4 must repeat slots 0 and 2; the
                // fourth corner is in slot 5.
                if (v[3] != v[0] || v[4] != v[2])
                    return "the quad at index " + std::to_string(i) + " is not c0 c1 c2 c0 c2 c3";
                const Corner c[4] = {vertex(v[0]), vertex(v[1]), vertex(v[2]), vertex(v[5])};
                actual.push_back(hash('q', b.material_index, c, 4));
            }
            else
            {
                const Corner c[3] = {vertex(index(i)), vertex(index(i + 1)), vertex(index(i + 2))};
                actual.push_back(hash('t', b.material_index, c, 3));
            }
            if (!problem.empty())
                return problem;
        }
    }
    if (actual.size() != expected.size())
        return std::to_string(actual.size()) + " primitives decoded for " +
               std::to_string(expected.size()) + " in the mesh";
    // Batching by material reorders the primitives, so the lists are compared sorted. Duplicates
    // stay in them and still have to match in number.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return "the sorted primitives differ first at " + std::to_string(i);
    return "";
}

std::string describe(const std::vector<OpenGLBatch>& batches)
{
    std::string text;
    for (const OpenGLBatch& b : batches)
        text += "{" + std::to_string(b.material_index) + ", " +
                std::to_string(b.prim_start_offset) + ", " + std::to_string(b.num_indices) + "} ";
    return text;
}

// Compares bits, so -0 does not match 0. vertex_size must not be 0, or the loop would not advance.
size_t verticesAtPosition(const RenderBytes& bytes, const Vec3f& p)
{
    size_t n = 0;
    for (size_t at = 0; at + bytes.vertex_size <= bytes.vertices.size(); at += bytes.vertex_size)
        if (std::memcmp(bytes.vertices.data() + at, &p, 12) == 0)
            ++n;
    return n;
}

// A unit square of two triangles sharing positions 0 and 2. t0, which must be below 6, is the
// second triangle's UV index at position 0: 0 and 5 give four vertices in all, 4 gives five.
MeshLists sharedPositionLists(uint32_t t0)
{
    MeshLists l;
    l.positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)};
    l.num_uv_sets = 1;
    l.uv_pairs = {Vec2f(0.25f, 0.5f), Vec2f(1, 0),        Vec2f(1, 1),
                  Vec2f(0, 1),        Vec2f(0.75f, 0.5f), Vec2f(0.25f, 0.5f)};
    l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 1, 2}, 0},
                   Vestra::Triangle{{0, 2, 3}, {t0, 2, 3}, 0}};
    return l;
}

namespace
{

// Materials 0 and 1 in turn over n triangles, at index width w after narrowing.
std::vector<OpenGLBatch> alternatingBatches(uint32_t n, uint32_t w)
{
    // Material 0 gets the odd triangle: n = 255 gives 128 and 127, so at one byte per index the
    // batches are {0, 0, 384} and {1, 384, 381}. The offset is in bytes, the count in indices.
    const uint32_t first = (n + 1) / 2, second = n / 2;
    return {OpenGLBatch{0, 0, 3 * first}, OpenGLBatch{1, 3 * first * w, 3 * second}};
}

// The extreme value sits in the second UV set, which is not compared after decoding, yet it still
// decides between half and float UVs.
MeshLists uvMeshLists(bool with_normals, float extreme, uint32_t layout)
{
    MeshLists l;
    l.positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)};
    if (with_normals)
        l.normals.assign(4, Vec3f(0, 0, 1));
    l.num_uv_sets = 2;
    l.uv_layout = layout;
    // Four UV indices; the first set holds -10 and 10 exactly, the second the extreme value.
    const Vec2f first[4] = {Vec2f(-10, 0.1f), Vec2f(10, 0.2f), Vec2f(0.3f, 10), Vec2f(0.7f, -10)};
    const Vec2f second[4] = {Vec2f(1, 2), Vec2f(3, extreme), Vec2f(5, 6), Vec2f(7, 8)};
    if (layout == 1)
    {
        l.uv_pairs.assign(first, first + 4);
        l.uv_pairs.insert(l.uv_pairs.end(), second, second + 4);
    }
    else
        for (int k = 0; k < 4; ++k)
        {
            l.uv_pairs.push_back(first[k]);
            l.uv_pairs.push_back(second[k]);
        }
    l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 1, 2}, 0}};
    l.quads = {Vestra::Quad{{0, 1, 2, 3}, {3, 2, 1, 0}, 0}};
    return l;
}

} // namespace

// Expectations list index bytes, vertex bytes, normals, UVs, half UVs and the vertex count, where
// -1 leaves the count open. Positions and normals take 12 bytes each, UVs 4 as halves or 8 as
// floats: 12 + 12 + 4 = 28.
std::vector<MeshCase> meshCases()
{
    std::vector<MeshCase> cases;
    const auto add = [&](const std::string& name, std::function<MeshRef()> make,
                         MeshExpectation expect,
                         std::optional<std::vector<OpenGLBatch>> batches = std::nullopt) {
        cases.push_back(MeshCase{name, std::move(make), expect, std::move(batches)});
    };
    for (uint32_t n : {255u, 256u, 65535u, 65536u})
    {
        // The limit is on the count, not the highest index: 256 vertices need indices only up to
        // 255, yet two bytes are expected.
        const uint32_t w = n <= 255 ? 1 : n <= 65535 ? 2 : 4;
        add(
            std::to_string(n) + " vertices", [n] { return ringMesh(n); },
            {w, 12, false, false, false, n}, alternatingBatches(n, w));
    }
    add("UVs within 10, normals", [] { return makeMesh(uvMeshLists(true, -10.f, 0)); },
        {1, 28, true, true, true, -1});
    add("10.5 in the second UV set, normals", [] { return makeMesh(uvMeshLists(true, 10.5f, 0)); },
        {1, 32, true, true, false, -1});
    add("UVs within 10, no normals", [] { return makeMesh(uvMeshLists(false, 2.f, 0)); },
        {1, 16, false, true, true, -1});
    add("-10.5 in the second UV set, no normals",
        [] { return makeMesh(uvMeshLists(false, -10.5f, 0)); }, {1, 20, false, true, false, -1});
    add("UV layout 1 of a mesh file", [] { return makeMesh(uvMeshLists(true, 10.5f, 1)); },
        {1, 32, true, true, false, -1});
    // Vertices come from corners, so an unused position gives none, while the layout still has
    // room for a normal. The empty batch list is checked, unlike an absent one.
    add(
        "no primitives",
        []
        {
            MeshLists l;
            l.positions = {Vec3f(1, 2, 3)};
            l.normals = {Vec3f(0, 0, 1)};
            return makeMesh(l);
        },
        {1, 24, true, false, false, 0}, std::vector<OpenGLBatch>());
    add(
        "a position with equal UVs", [] { return makeMesh(sharedPositionLists(0)); },
        {1, 16, false, true, true, 4}, std::vector<OpenGLBatch>{{0, 0, 6}});
    add(
        "a position with equal UVs at another UV index",
        [] { return makeMesh(sharedPositionLists(5)); }, {1, 16, false, true, true, 4},
        std::vector<OpenGLBatch>{{0, 0, 6}});
    add(
        "a position with different UVs", [] { return makeMesh(sharedPositionLists(4)); },
        {1, 16, false, true, true, 5}, std::vector<OpenGLBatch>{{0, 0, 6}});
    // Triangles are grouped by ascending material and quads follow in a batch of their own, so
    // material 0 appears twice. With one-byte indices the offsets 12 and 36 become 3 and 9.
    add(
        "triangles of materials 2, 0, 2 and quads of 0",
        []
        {
            MeshLists l;
            l.positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0),
                           Vec3f(0, 1, 0), Vec3f(0, 0, 1), Vec3f(1, 0, 1)};
            l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 2},
                           Vestra::Triangle{{0, 2, 3}, {0, 0, 0}, 0},
                           Vestra::Triangle{{1, 2, 4}, {0, 0, 0}, 2}};
            l.quads = {Vestra::Quad{{0, 1, 5, 4}, {0, 0, 0, 0}, 0}};
            return makeMesh(l);
        },
        {1, 12, false, false, false, 6},
        // Before narrowing {0, 0, 3}, {2, 12, 6}, {0, 36, 6}.
        std::vector<OpenGLBatch>{{0, 0, 3}, {2, 3, 6}, {0, 9, 6}});
    add("a 100000-triangle grid with half UVs", [] { return gridMesh(250, 200, 4.f); },
        {2, 28, true, true, true, gridMeshVertexCount(250, 200)});
    add("a 100000-triangle grid with float UVs", [] { return gridMesh(250, 200, 40.f); },
        {2, 32, true, true, false, gridMeshVertexCount(250, 200)});
    const std::vector<MeshRef> cornell = cornellBoxMeshes();
    for (size_t i = 0; i < cornell.size(); ++i)
    {
        // Captured by value, so the case keeps its own reference after the list is gone.
        const MeshRef mesh = cornell[i];
        add("Cornell box mesh " + std::to_string(i), [mesh] { return mesh; },
            {1, 24, true, false, false, -1});
    }
    return cases;
}

} // namespace meshtest
