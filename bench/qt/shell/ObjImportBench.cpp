// Import Model's two steps over an OBJ file of 2 x 10^5 triangles (a 317 x 317 grid of
// positions, two triangles per cell, 200 cells short of the full grid): the parse into a mesh,
// done without the scene root's mutex, and the addition of the mesh, material and model nodes,
// done holding it. And the film read of one Pick Info on a 64 x 64 film.

#include "api/scene/SceneNodeRoot.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/ObjReader.h"
#include "foundation/Lock.h"
#include "renderer/film/MasterBuffer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

const int kSide = 317;
const int kTriangles = 200000;

std::string gridObj()
{
    std::string text;
    text.reserve(size_t(kSide) * kSide * 24 + size_t(kTriangles) * 24);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            text += "v " + std::to_string(x * 0.01) + " " + std::to_string(y * 0.01) + " 0\n";
    int made = 0;
    for (int y = 0; y + 1 < kSide && made < kTriangles; ++y)
        for (int x = 0; x + 1 < kSide && made < kTriangles; ++x)
        {
            const int a = y * kSide + x + 1, b = a + 1, c = a + kSide, d = c + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + "\n";
            text += "f " + std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(c) + "\n";
            made += 2;
        }
    return text;
}

const std::string& objText()
{
    static const std::string text = gridObj();
    return text;
}

} // namespace

static void BM_ObjImportParse(benchmark::State& state)
{
    const std::string& text = objText();
    for (auto _ : state)
    {
        Vestra::Reference<Vestra::Mesh> mesh = ObjReader::parseMemory(text.data(), text.size(), "grid.obj");
        benchmark::DoNotOptimize(mesh.getPointer());
    }
    state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_ObjImportParse)->Unit(benchmark::kMillisecond);

// The part of the import that holds the root's mutex.
static void BM_ObjImportAddUnderMutex(benchmark::State& state)
{
    const std::string& text = objText();
    const Vestra::Reference<Vestra::Mesh> mesh = ObjReader::parseMemory(text.data(), text.size(), "grid.obj");
    for (auto _ : state)
    {
        state.PauseTiming();
        Vestra::Reference<Vestra::SceneNodeRoot> root(new Vestra::SceneNodeRoot());
        state.ResumeTiming();
        ObjReader::addToScene(mesh, *root);
        state.PauseTiming();
        root = Vestra::Reference<Vestra::SceneNodeRoot>();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ObjImportAddUnderMutex)->Unit(benchmark::kMicrosecond);

// What Pick Info reads of the film, with both of its mutexes: the value and its scale.
static void BM_PickInfoFilmRead(benchmark::State& state)
{
    MasterBuffer film(72 * 2, 72 * 2, 2, 64, 64, 4, 2, {"a", "b"}, false, {}, true, false, 0, false);
    film.addSamples(1000.0);
    const std::vector<Colour3f> gains = {Colour3f(1, 1, 1), Colour3f(0.5f, 0.5f, 0.5f)};
    int i = 0;
    for (auto _ : state)
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        const int x = i & 63, y = (i >> 6) & 63;
        const Colour3f v = MainWindow::computePixelValue(film, film.getLayerBuffers(), x, y, 2, 4, gains);
        benchmark::DoNotOptimize(v.r * float(MainWindow::pixelInformationScale(film, x, y)));
        ++i;
    }
}
BENCHMARK(BM_PickInfoFilmRead);
