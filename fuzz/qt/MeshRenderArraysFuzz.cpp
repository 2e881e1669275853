// A scene mesh reaches the preview as parsed: any counts, indices, NaN or infinite positions,
// any UV layout and set count. The builder either throws Vestra::Exception, exactly when some
// index or the normal count does not fit, or returns arrays that keep their shape: every index
// names a vertex, every corner's vertex holds that corner's position, the batches tile the
// indices in material order, and the box holds every finite position.

#include "api/scene/Mesh.h"
#include "foundation/Exception.h"
#include "fuzz/FuzzBytes.h"
#include "graphics/Half.h"
#include "qt/renderview/MeshRenderArrays.h"
#include "qt/renderview/VertexHashTable.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

// Small values mostly, so that indices hit; now and then anything.
uint32_t index(FuzzBytes& in, uint32_t count)
{
    // One byte picks the index in the usual case; 0xFF switches to a full raw integer, so huge
    // indices turn up as well.
    const uint8_t b = in.byte();
    if (b == 0xFF)
        return (uint32_t)in.i();
    // The modulus is count + 1, so the result can equal count, one past the end: with 8 vertices,
    // byte 17 gives 17 % 9 = 8. With a count of 0, both possible results are out of range.
    return count ? (uint32_t)(b % (count + 1)) : b % 2;
}

// Bytes below 200 land on a grid of 16 values from -2 to 1.75, e.g. 37 gives 5 * 0.25 - 2 = -0.75;
// the rest take a raw float.
float coordinate(FuzzBytes& in)
{
    const uint8_t b = in.byte();
    if (b < 200)
        return (float)(b % 16) * 0.25f - 2.f; // repeats, so corners are shared
    return in.f();
}

Vestra::Mesh decode(FuzzBytes& in)
{
    Vestra::Mesh mesh;
    const uint32_t num_verts = in.byte() % 64;
    for (uint32_t i = 0; i < num_verts; ++i)
        mesh.verts.push_back(Vec3f(coordinate(in), coordinate(in), coordinate(in)));
    // Below 200 the normal count matches the vertices, above it is 0 to 7 and mostly does not: 203
    // gives three normals. A multiple of 3 leaves the mesh without normals.
    const uint8_t normals = in.byte();
    const uint32_t num_normals = normals < 200 ? num_verts : normals % 8;
    if (normals % 3 != 0)
        for (uint32_t i = 0; i < num_normals; ++i)
            mesh.normals.push_back(Vec3f(coordinate(in), coordinate(in), coordinate(in)));
    // The low two bits give the set count and the rest the layout: 7 means three UV sets in layout
    // 1.
    const uint8_t layout = in.byte();
    mesh.num_uv_mappings = layout % 4;
    mesh.uv_layout = (layout >> 2) % 3; // 2 is no layout the builder knows: read as 0
    const uint32_t num_pairs = in.byte() % 96;
    for (uint32_t i = 0; i < num_pairs; ++i)
    {
        const uint8_t b = in.byte();
        mesh.uv_pairs.push_back(b < 128 ? Vec2f((float)(b % 9) - 4.f, (float)(b % 5) * 0.5f)
                                        : Vec2f(in.f(), in.f()));
    }
    const uint32_t num_triangles = in.byte() % 48;
    for (uint32_t i = 0; i < num_triangles; ++i)
    {
        Vestra::Triangle t;
        for (int k = 0; k < 3; ++k)
        {
            t.vertex_indices[k] = index(in, num_verts);
            // Bounded by the number of pairs, not pairs per set, so with several sets even a small
            // index may not fit.
            t.uv_indices[k] = index(in, num_pairs);
        }
        t.mat_index = in.byte() % 5;
        mesh.triangles.push_back(t);
    }
    const uint32_t num_quads = in.byte() % 48;
    for (uint32_t i = 0; i < num_quads; ++i)
    {
        Vestra::Quad q;
        for (int k = 0; k < 4; ++k)
        {
            q.vertex_indices[k] = index(in, num_verts);
            q.uv_indices[k] = index(in, num_pairs);
        }
        const uint8_t m = in.byte();
        q.mat_index = m == 0xFF ? (uint32_t)in.i() : m % 5;
        mesh.quads.push_back(q);
    }
    return mesh;
}

// Tells whether the first UV set has a pair for index t; without UV sets, UV indices are ignored
// and any value fits.
bool uvIndexFits(const Vestra::Mesh& mesh, uint32_t t)
{
    if (mesh.num_uv_mappings == 0)
        return true;
    // Layout 1 stores whole sets one after another, and the division rounds down: 10 pairs in 3
    // sets leave 3 per set, so t = 3 does not fit.
    if (mesh.uv_layout == 1)
        return t < mesh.uv_pairs.size() / mesh.num_uv_mappings;
    // Here the sets of one index lie side by side. The product is 64-bit because a raw t of
    // 0x80000000 with two sets would wrap to 0 in 32 bits and seem to fit.
    return (uint64_t)t * mesh.num_uv_mappings < mesh.uv_pairs.size();
}

// N must be the corner count of Prim, since it bounds both index arrays. Material indices are not
// judged: any value is acceptable.
template <class Prim, int N>
bool primitivesFit(const Vestra::Mesh& mesh, const Vestra::Vector<Prim>& prims)
{
    for (const Prim& p : prims)
        for (int k = 0; k < N; ++k)
            if (p.vertex_indices[k] >= mesh.verts.size() || !uvIndexFits(mesh, p.uv_indices[k]))
                return false;
    return true;
}

// The expected verdict on the mesh, worked out without the builder: the entry point compares it
// with whether the builder threw.
bool meshFits(const Vestra::Mesh& mesh)
{
    if (!mesh.normals.empty() && mesh.normals.size() != mesh.verts.size())
        return false;
    return primitivesFit<Vestra::Triangle, 3>(mesh, mesh.triangles) &&
           primitivesFit<Vestra::Quad, 4>(mesh, mesh.quads);
}

// Widens the i-th index to 32 bits. It does no bounds check, so checkArrays compares the size of
// index_data first; memcpy lets the bytes lie at any alignment.
uint32_t indexAt(const MeshRenderArrays& a, size_t i)
{
    const uint8_t* p = a.index_data.data() + i * a.index_size;
    if (a.index_size == 1)
        return *p;
    if (a.index_size == 2)
    {
        uint16_t x;
        std::memcpy(&x, p, 2);
        return x;
    }
    uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
}

// The corner's vertex holds its position, its normal and (up to halving) its UVs.
void checkCorner(const Vestra::Mesh& mesh, const MeshRenderArrays& a, uint32_t vertex, uint32_t p,
                 uint32_t t)
{
    // Must come before the pointer arithmetic below, which trusts the vertex number.
    if (vertex >= a.num_vertices)
        abort();
    const uint8_t* v = a.vertex_data.data() + (size_t)vertex * a.vertex_size;
    // Compares the bits of three floats, so a NaN position matches its own copy, which == would
    // reject.
    if (std::memcmp(v, &mesh.verts[p], 12) != 0)
        abort();
    if (a.has_normals && std::memcmp(v + 12, &mesh.normals[p], 12) != 0)
        abort();
    if (!a.has_uvs)
        return;
    const size_t k = mesh.uv_layout == 1 ? t : (size_t)t * mesh.num_uv_mappings;
    const Vec2f uv = mesh.uv_pairs[k];
    if (a.half_uvs)
    {
        uint16_t h[2];
        std::memcpy(h, v + a.uv_offset, 4);
        if (h[0] != halfBits(half(uv.x)) || h[1] != halfBits(half(uv.y)))
            abort();
    }
    else if (std::memcmp(v + a.uv_offset, &uv, 8) != 0)
        abort();
}

// Needs a mesh that passed meshFits, as it indexes positions and UVs unchecked. A first pass
// checks the shape of the batches, a second matches them to the primitives, and then the vertex
// count and box are checked.
void checkArrays(const Vestra::Mesh& mesh, const MeshRenderArrays& a)
{
    // A quad is drawn as two triangles, so it has 6 indices but only 4 corners: two triangles and
    // a quad make 12 indices and at most 10 vertices.
    const size_t num_indices = 3 * mesh.triangles.size() + 6 * mesh.quads.size();
    const size_t corners = 3 * mesh.triangles.size() + 4 * mesh.quads.size();
    if (a.num_vertices > corners || a.vertex_data.size() != (size_t)a.num_vertices * a.vertex_size)
        abort();
    // The limits are 255 and 65535 vertices, so the largest value of each index type stays unused:
    // 256 vertices already need two bytes.
    const uint32_t expected_size = a.num_vertices <= 255 ? 1 : a.num_vertices <= 65535 ? 2 : 4;
    if (a.index_size != expected_size || a.index_data.size() != num_indices * a.index_size)
        abort();
    if (a.has_normals != !mesh.normals.empty() || a.has_uvs != (mesh.num_uv_mappings > 0))
        abort();

    // The batches tile the indices: triangles by ascending material, then quads likewise.
    size_t next = 0;
    bool in_quads = false;
    uint32_t last_material = 0;
    bool first_of_kind = true;
    for (const OpenGLBatch& b : a.batches)
    {
        // The offset is in bytes while next counts indices: after 6 two-byte indices the next
        // batch starts at 12.
        if (b.prim_start_offset != next * a.index_size || b.num_indices == 0)
            abort();
        // Judged by where the batch starts. One that starts in the triangles and runs on into the
        // quads is caught by the second pass, which counts only triangles for it.
        const bool quad_batch = next >= 3 * mesh.triangles.size();
        if (quad_batch != in_quads)
        {
            if (!quad_batch)
                abort();
            in_quads = true;
            // Material order starts afresh for quads, so triangles of materials 1 and 3 may be
            // followed by quads of material 0.
            first_of_kind = true;
        }
        // Strictly ascending, so a material has at most one batch per kind.
        if (!first_of_kind && b.material_index <= last_material)
            abort();
        if (b.num_indices % (quad_batch ? 6 : 3) != 0)
            abort();
        // Every primitive in the batch has the batch's material; the corners match.
        const size_t per_prim = quad_batch ? 6 : 3;
        for (size_t i = next; i < next + b.num_indices; i += per_prim)
            for (size_t k = 0; k < per_prim; ++k)
                if (indexAt(a, i + k) >= a.num_vertices)
                    abort();
        first_of_kind = false;
        last_material = b.material_index;
        next += b.num_indices;
        if (next > num_indices)
            abort();
    }
    if (next != num_indices)
        abort();

    // Each primitive appears once, in its batch; find it by material order and check corners.
    std::vector<size_t> tri_seen(mesh.triangles.size(), 0), quad_seen(mesh.quads.size(), 0);
    size_t i = 0;
    for (const OpenGLBatch& b : a.batches)
    {
        const bool quad_batch = i >= 3 * mesh.triangles.size();
        // The primitives of this material, in their original order (the sort is stable by index).
        size_t emitted = 0;
        if (!quad_batch)
        {
            for (size_t j = 0; j < mesh.triangles.size() && emitted < b.num_indices; ++j)
            {
                const Vestra::Triangle& t = mesh.triangles[j];
                if (t.mat_index != b.material_index)
                    continue;
                for (int k = 0; k < 3; ++k)
                    checkCorner(mesh, a, indexAt(a, i + emitted + k), t.vertex_indices[k],
                                t.uv_indices[k]);
                tri_seen[j]++;
                emitted += 3;
            }
        }
        else
        {
            // Maps the six indices to quad corners: triangles 0-1-2 and 0-2-3 share a diagonal.
            static const int corner_of[6] = {0, 1, 2, 0, 2, 3};
            for (size_t j = 0; j < mesh.quads.size() && emitted < b.num_indices; ++j)
            {
                const Vestra::Quad& q = mesh.quads[j];
                if (q.mat_index != b.material_index)
                    continue;
                for (int k = 0; k < 6; ++k)
                    checkCorner(mesh, a, indexAt(a, i + emitted + k),
                                q.vertex_indices[corner_of[k]], q.uv_indices[corner_of[k]]);
                quad_seen[j]++;
                emitted += 6;
            }
        }
        // Fewer matching primitives than the batch has room for means it holds something of
        // another material or kind.
        if (emitted != b.num_indices)
            abort();
        i += b.num_indices;
    }
    // A count of 0 means the triangle's material has no batch, or its batch ended too early.
    for (size_t s : tri_seen)
        if (s != 1)
            abort();
    for (size_t s : quad_seen)
        if (s != 1)
            abort();

    // One vertex per distinct corner: position index and first-set UVs compared as floats.
    std::vector<VertexKey> keys;
    // A plain linear search that needs only the key's equality, so the expected count does not
    // depend on any hashing. Equal positions under different indices stay separate keys.
    auto addKey = [&](uint32_t p, uint32_t t)
    {
        Vec2f uv(0.f, 0.f);
        if (mesh.num_uv_mappings > 0)
            uv = mesh.uv_pairs[mesh.uv_layout == 1 ? t : (size_t)t * mesh.num_uv_mappings];
        const VertexKey key{p, uv.x, uv.y};
        for (const VertexKey& k : keys)
            if (k == key)
                return;
        keys.push_back(key);
    };
    for (const Vestra::Triangle& t : mesh.triangles)
        for (int k = 0; k < 3; ++k)
            addKey(t.vertex_indices[k], t.uv_indices[k]);
    for (const Vestra::Quad& q : mesh.quads)
        for (int k = 0; k < 4; ++k)
            addKey(q.vertex_indices[k], q.uv_indices[k]);
    // The corner checks would accept needless duplicate vertices; this count does not.
    if (keys.size() != a.num_vertices)
        abort();

    // The box holds every finite used position, w = 1; it stays empty without vertices.
    if (a.num_vertices == 0)
    {
        // The empty box is inverted, min at +infinity and max at -infinity.
        const float inf = std::numeric_limits<float>::infinity();
        for (int c = 0; c < 3; ++c)
            if (a.aabb.min.x[c] != inf || a.aabb.max.x[c] != -inf)
                abort();
        return;
    }
    if (a.aabb.min.x[3] != 1.f || a.aabb.max.x[3] != 1.f)
        abort();
    for (uint32_t x = 0; x < a.num_vertices; ++x)
    {
        float pos[3];
        std::memcpy(pos, a.vertex_data.data() + (size_t)x * a.vertex_size, 12);
        // Only NaN is skipped, so an infinite position must be inside too. Negating the whole test
        // also makes a NaN bound fail, since comparisons with NaN are false.
        for (int c = 0; c < 3; ++c)
            if (!std::isnan(pos[c]) && !(a.aabb.min.x[c] <= pos[c] && pos[c] <= a.aabb.max.x[c]))
                abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const Vestra::Mesh mesh = decode(in);
    const bool fits = meshFits(mesh);
    MeshRenderArrays arrays;
    try
    {
        buildMeshRenderArrays(mesh, arrays);
    }
    catch (const Vestra::Exception&)
    {
        // Refusing a mesh that fits is as much a failure as accepting one that does not.
        if (fits)
            abort();
        return 0;
    }
    // Must precede checkArrays, whose lookups into the mesh rely on every index fitting.
    if (!fits)
        abort();
    checkArrays(mesh, arrays);
    return 0;
}
