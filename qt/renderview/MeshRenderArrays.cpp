#include "qt/renderview/MeshRenderArrays.h"

#include "api/scene/Mesh.h"
#include "foundation/Exception.h"
#include "graphics/Half.h"
#include "qt/renderview/VertexHashTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <smmintrin.h>
#include <string>

namespace
{

size_t initialTableCapacity(size_t num_normals)
{
    size_t capacity = 32;
    while (capacity < 2 * num_normals)
        capacity *= 2;
    return capacity;
}

bool allUVsSmall(const Vestra::Mesh& mesh)
{
    for (const Vec2f& uv : mesh.uv_pairs)
        if (!(std::fabs(uv.x) <= 10.f && std::fabs(uv.y) <= 10.f))
            return false;
    return true;
}

// The primitives of one kind sorted by material: (material << 32 | primitive index).
template <class Prim> std::vector<uint64_t> sortedByMaterial(const Vestra::Vector<Prim>& prims)
{
    std::vector<uint64_t> keys(prims.size());
    for (size_t i = 0; i < prims.size(); ++i)
        keys[i] = ((uint64_t)prims[i].mat_index << 32) | (uint64_t)i;
    std::sort(keys.begin(), keys.end());
    return keys;
}

class ArrayBuilder
{
public:
    ArrayBuilder(const Vestra::Mesh& mesh_, MeshRenderArrays& out_)
        : mesh(mesh_), out(out_), table(initialTableCapacity(mesh_.normals.size())),
          num_uv_sets(mesh_.num_uv_mappings),
          uv_indices_per_set(mesh_.num_uv_mappings ? mesh_.uv_pairs.size() / mesh_.num_uv_mappings
                                                   : 0)
    {
    }

    // The vertex index of a corner, made when new.
    uint32_t corner(uint32_t p, uint32_t t)
    {
        if (p >= mesh.verts.size())
            throw Vestra::Exception("vert index out of bounds");
        Vec2f uv(0.f, 0.f);
        if (num_uv_sets > 0)
        {
            size_t k;
            if (mesh.uv_layout == 1)
            {
                if (t >= uv_indices_per_set)
                    throw Vestra::Exception("UV index out of bounds");
                k = t;
            }
            else
            {
                // In 64 bits: a 32-bit product wraps and would let a huge index through.
                const uint64_t first = (uint64_t)t * num_uv_sets;
                if (first >= mesh.uv_pairs.size())
                    throw Vestra::Exception("UV index out of bounds");
                k = (size_t)first;
            }
            uv = mesh.uv_pairs[k];
        }

        const std::pair<VertexHashTable::Bucket*, bool> r =
            table.insert(VertexKey{p, uv.x, uv.y}, out.num_vertices);
        if (!r.second)
            return r.first->value;
        appendVertex(p, uv);
        return out.num_vertices++;
    }

    void appendVertex(uint32_t p, const Vec2f& uv)
    {
        const size_t start = out.vertex_data.size();
        out.vertex_data.resizeUninitialised(start + out.vertex_size);
        uint8_t* v = out.vertex_data.data() + start;
        const Vec3f& pos = mesh.verts[p];
        std::memcpy(v, &pos, 12);
        if (out.has_normals)
            std::memcpy(v + 12, &mesh.normals[p], 12);
        if (out.has_uvs)
        {
            if (out.half_uvs)
            {
                const uint16_t h[2] = {halfBits(half(uv.x)), halfBits(half(uv.y))};
                std::memcpy(v + out.uv_offset, h, 4);
            }
            else
                std::memcpy(v + out.uv_offset, &uv, 8);
        }
        // A NaN lane of the point leaves that lane of the box alone: the second operand is
        // returned when either is NaN.
        const __m128 q = _mm_set_ps(1.f, pos.z, pos.y, pos.x);
        out.aabb.min.v = _mm_min_ps(q, out.aabb.min.v);
        out.aabb.max.v = _mm_max_ps(q, out.aabb.max.v);
    }

    // Emits the primitives of one kind in material order and their batches, offsets counted from
    // base_offset in 32-bit indices.
    template <class Prim, int N>
    void emitPrimitives(const Vestra::Vector<Prim>& prims, uint32_t base_offset,
                        std::vector<uint32_t>& indices)
    {
        if (prims.empty())
            return;
        const uint32_t indices_per_prim = (N == 3) ? 3 : 6;
        const uint32_t bytes_per_prim = 4 * indices_per_prim;
        const std::vector<uint64_t> order = sortedByMaterial(prims);
        uint32_t current_material = 0xFFFFFFFFu;
        size_t run_start = 0;
        for (size_t i = 0; i < order.size(); ++i)
        {
            const Prim& prim = prims[(size_t)(order[i] & 0xFFFFFFFFu)];
            if (prim.mat_index != current_material)
            {
                if (i > run_start)
                    out.batches.push_back(OpenGLBatch{
                        current_material, (uint32_t)(base_offset + bytes_per_prim * run_start),
                        (uint32_t)(indices_per_prim * (i - run_start))});
                current_material = prim.mat_index;
                run_start = i;
            }
            uint32_t c[N];
            for (int k = 0; k < N; ++k)
                c[k] = corner(prim.vertex_indices[k], prim.uv_indices[k]);
            if (N == 3)
                indices.insert(indices.end(), c, c + N);
            else
            {
                const uint32_t two_triangles[6] = {c[0], c[1], c[2], c[0], c[2], c[N - 1]};
                indices.insert(indices.end(), two_triangles, two_triangles + 6);
            }
        }
        out.batches.push_back(
            OpenGLBatch{current_material, (uint32_t)(base_offset + bytes_per_prim * run_start),
                        (uint32_t)(indices_per_prim * (order.size() - run_start))});
    }

private:
    const Vestra::Mesh& mesh;
    MeshRenderArrays& out;
    VertexHashTable table;
    const uint32_t num_uv_sets;
    const size_t uv_indices_per_set;
};

template <class T>
void narrowIndices(const std::vector<uint32_t>& indices, AlignedArray<uint8_t, 16>& out)
{
    out.resizeUninitialised(indices.size() * sizeof(T));
    T* narrowed = reinterpret_cast<T*>(out.data());
    for (size_t i = 0; i < indices.size(); ++i)
        narrowed[i] = (T)indices[i];
}

} // namespace

void buildMeshRenderArrays(const Vestra::Mesh& mesh, MeshRenderArrays& out)
{
    if (!mesh.normals.empty() && mesh.normals.size() != mesh.verts.size())
        throw Vestra::Exception("Mesh has " + std::to_string(mesh.normals.size()) +
                                " normals for " + std::to_string(mesh.verts.size()) + " vertices.");

    out = MeshRenderArrays();
    out.aabb.setEmpty();
    out.has_normals = !mesh.normals.empty();
    out.has_uvs = mesh.num_uv_mappings > 0;
    out.half_uvs = out.has_uvs && allUVsSmall(mesh);
    out.uv_offset = out.has_normals ? 24 : 12;
    out.vertex_size = 12 + (out.has_normals ? 12 : 0) + (out.has_uvs ? (out.half_uvs ? 4 : 8) : 0);
    out.vertex_data.reserve(mesh.verts.size() * out.vertex_size);

    std::vector<uint32_t> indices;
    indices.reserve(3 * mesh.triangles.size() + 6 * mesh.quads.size());

    ArrayBuilder builder(mesh, out);
    builder.emitPrimitives<Vestra::Triangle, 3>(mesh.triangles, 0, indices);
    builder.emitPrimitives<Vestra::Quad, 4>(mesh.quads, (uint32_t)(12 * mesh.triangles.size()),
                                            indices);

    uint32_t divisor = 1;
    if (out.num_vertices <= 255)
    {
        out.index_size = 1;
        divisor = 4;
        narrowIndices<uint8_t>(indices, out.index_data);
    }
    else if (out.num_vertices <= 65535)
    {
        out.index_size = 2;
        divisor = 2;
        narrowIndices<uint16_t>(indices, out.index_data);
    }
    else
    {
        out.index_size = 4;
        narrowIndices<uint32_t>(indices, out.index_data);
    }
    for (OpenGLBatch& b : out.batches)
        b.prim_start_offset /= divisor;
}
