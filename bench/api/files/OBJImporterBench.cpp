/*
 * Times MeshFile::readOBJ on a generated grid. The text is built in memory and written to a
 * temporary file before the loop, so the timed passes cover the reading alone. The text's size
 * gives the throughput, and the last mesh read gives the triangle count.
 */
#include "api/scene/Mesh.h"
#include "api/files/OBJImporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

// A w x h grid of quads split into triangles, as exporters write it: positions, texture
// coordinates and normals with six significant digits, faces as v/vt/vn.
std::string makeGridOBJ(int w, int h)
{
    std::string s;
    // Allows 100 bytes for the three lines of a vertex and 80 for the two faces of a quad:
    // 90,150,100 bytes for 1000 x 500.
    s.reserve((size_t)(w + 1) * (h + 1) * 100 + (size_t)w * h * 80);
    char line[128];
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i <= w; ++i)
        {
            const double x = i * 0.013, y = j * 0.017, z = 0.25 * std::sin(x) * std::cos(y);
            std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", x, y, z);
            s += line;
            std::snprintf(line, sizeof(line), "vt %.6f %.6f\n", (double)i / w, (double)j / h);
            s += line;
            std::snprintf(line, sizeof(line), "vn %.6f %.6f %.6f\n", -0.1 * std::cos(x),
                          0.1 * std::sin(y), 0.99);
            s += line;
        }
    s += "usemtl grid\n";
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            // OBJ indices start at 1, hence the + 1. With w = 1000 the first quad has a = 1, b =
            // 2, c = 1002, d = 1003. One index serves for v, vt and vn because each vertex wrote
            // one of each.
            const int a = j * (w + 1) + i + 1, b = a + 1, c = a + w + 1, d = c + 1;
            std::snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d,
                          d, d);
            s += line;
            std::snprintf(line, sizeof(line), "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c,
                          c, c);
            s += line;
        }
    return s;
}

// Reading a file of about 1M triangles from the page cache, vertex de-duplication included.
void BM_OBJImport(benchmark::State& state)
{
    const std::string text = makeGridOBJ(1000, 500);
    char path[] = "/tmp/vestra_obj_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
    {
        state.SkipWithError("could not write the OBJ file");
        return;
    }
    close(fd);
    size_t triangles = 0;
    for (auto _ : state)
    {
        Vestra::Mesh mesh;
        MTLLibrary library;
        MeshFile::readOBJ(path, mesh, false, library, 1.f);
        triangles = mesh.triangles.size();
        benchmark::DoNotOptimize(mesh.verts.data());
    }
    unlink(path);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["triangles"] = (double)triangles;
    state.counters["MB"] = text.size() / 1e6;
}
// Wall time decides the figures, so work done on other threads would count too.
BENCHMARK(BM_OBJImport)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
