/*
 * Times writing, reading and hashing a mesh of about a million triangles. gridMesh builds the mesh
 * once, and sharedMesh hands that same object to the three benchmarks before their timed loops
 * start. The write and read benchmarks go through a scratch file in /tmp, which they remove after
 * the loop.
 */
#include "api/scene/Mesh.h"
#include "api/files/MeshFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{

// A height-field grid of side n vertices with normals and one UV set: 2 (n-1)^2 triangles,
// float noise in every position like a scanned or sculpted model.
Vestra::Mesh* gridMesh(int n)
{
    Vestra::Mesh* m = new Vestra::Mesh();
    m->setMaxNumTexcoordSets(1);
    m->addMaterialUsed("default");
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const float h = 0.05f * std::sin(x * 0.37f) * std::cos(y * 0.21f);
            const Vec2f uv((float)x / (n - 1), (float)y / (n - 1));
            m->addUVs(&uv, 1);
            m->addVertexWithNormal(Vec3f(x * 0.01f, y * 0.01f, h), Vec3f(-h, 0.3f * h, 1.0f));
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x)
        {
            // Vertices are numbered row by row, n to a row. For n = 708 the first quad gives a =
            // 0, b = 1, c = 708, d = 709.
            const uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
            const uint32_t t0[3] = {a, b, d}, t1[3] = {a, d, c};
            m->addTriangle(t0, t0, 0);
            m->addTriangle(t1, t1, 0);
        }
    m->endOfModel();
    return m;
}

const int GRID = 708; // 1,000,000 triangles, 501,264 vertices

Vestra::Mesh& sharedMesh()
{
    // Built on the first call and never deleted, so the reference stays valid for the whole run.
    static Vestra::Mesh* m = gridMesh(GRID);
    return *m;
}

std::string scratchPath()
{
    // mkstemp writes the chosen name into this array; the descriptor is closed because the mesh
    // functions take a path.
    char templ[] = "/tmp/vestra_meshbench_XXXXXX";
    const int fd = mkstemp(templ);
    if (fd >= 0)
        close(fd);
    return templ;
}

void BM_WriteVrmesh1MTriangles(benchmark::State& state)
{
    Vestra::Mesh& m = sharedMesh();
    const std::string path = scratchPath();
    for (auto _ : state)
        MeshFile::writeVrmesh(path, m);
    state.counters["triangles"] = (double)m.triangles.size();
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteVrmesh1MTriangles)->Unit(benchmark::kMillisecond);

void BM_ReadVrmesh1MTriangles(benchmark::State& state)
{
    const std::string path = scratchPath();
    MeshFile::writeVrmesh(path, sharedMesh());
    for (auto _ : state)
    {
        // A fresh mesh for each pass; its construction and destruction are timed with the read.
        Vestra::Mesh m;
        MeshFile::readVrmesh(Vestra::String(path), m);
        benchmark::DoNotOptimize(m.triangles.data());
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadVrmesh1MTriangles)->Unit(benchmark::kMillisecond);

void BM_ComputeMeshHash(benchmark::State& state)
{
    Vestra::Mesh& m = sharedMesh();
    // This sum feeds the throughput figure alone and is separate from the hashing, so a change to
    // what computeMeshHash reads has to be repeated here.
    const size_t bytes = 4 + 7 + 4 + 12 * (m.verts.size() + m.normals.size()) +
                         8 * m.uv_pairs.size() + 28 * m.triangles.size() + 36 * m.quads.size();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeshFile::computeMeshHash(m));
    state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
}
BENCHMARK(BM_ComputeMeshHash)->Unit(benchmark::kMillisecond);

} // namespace
