// The thumbnail cache and its images on the GUI thread: a hit, a preview image of a 300-pixel
// entry, and the miss of a 4096 x 4096 picture, which the cache decodes synchronously.

#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"
#include "tests/qt/controls/ThumbnailTestImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace
{

// The resources folder of the build tree, beside bin/.
std::string resourcesDir()
{
    return QDir(QCoreApplication::applicationDirPath() + "/../Resources").absolutePath().toStdString();
}

// A picture that compresses like a photograph rather than like a flat colour.
void writeTexture(const std::string& path, int size)
{
    uint32_t state = 12345;
    guitest::writePng(path, size, size, 3,
                      [&](int x, int y, unsigned char* p)
                      {
                          state = state * 1664525u + 1013904223u;
                          const int noise = int(state >> 28);
                          p[0] = static_cast<unsigned char>((x * 255 / size + noise) & 255);
                          p[1] = static_cast<unsigned char>((y * 255 / size + noise) & 255);
                          p[2] = static_cast<unsigned char>(((x ^ y) + noise) & 255);
                      });
}

struct Fixture
{
    QTemporaryDir dir;
    std::string texture;
    ThumbnailCache cache{resourcesDir()};

    explicit Fixture(int size) : texture(dir.path().toStdString() + "/texture.png")
    {
        writeTexture(texture, size);
    }
};

} // namespace

// A lookup of a stored entry: the path resolved on disk, then the map's search.
static void BM_ThumbnailCacheHit(benchmark::State& state)
{
    Fixture f(512);
    const int size = int(state.range(0));
    if (!f.cache.getThumbnail(f.texture, size))
        state.SkipWithError("the texture did not load");
    for (auto _ : state)
        benchmark::DoNotOptimize(f.cache.getThumbnail(f.texture, size));
}
BENCHMARK(BM_ThumbnailCacheHit)->Arg(20)->Arg(300)->Unit(benchmark::kMicrosecond);

// The preview of a square 300-pixel RGB entry with the default texture: two powers per channel.
static void BM_PixmapFromThumbnail300(benchmark::State& state)
{
    Fixture f(512);
    const Thumbnail* entry = f.cache.getThumbnail(f.texture, 300);
    if (!entry)
        state.SkipWithError("the texture did not load");
    for (auto _ : state)
        benchmark::DoNotOptimize(pixmapFromThumbnail(entry));
    state.SetItemsProcessed(int64_t(state.iterations()) * 300 * 300);
}
BENCHMARK(BM_PixmapFromThumbnail300)->Unit(benchmark::kMillisecond);

// The same as an image, without the pixmap's copy.
static void BM_ImageFromThumbnail300(benchmark::State& state)
{
    Fixture f(512);
    const Thumbnail* entry = f.cache.getThumbnail(f.texture, 300);
    if (!entry)
        state.SkipWithError("the texture did not load");
    for (auto _ : state)
        benchmark::DoNotOptimize(imageFromThumbnail(entry));
}
BENCHMARK(BM_ImageFromThumbnail300)->Unit(benchmark::kMillisecond);

// A miss: the whole decode of a 4096 x 4096 RGB PNG and both downsizings, as the GUI thread
// pays it the first time a texture's thumbnail is shown.
static void BM_ThumbnailCacheMiss4096(benchmark::State& state)
{
    Fixture f(4096);
    for (auto _ : state)
    {
        f.cache.clear();
        benchmark::DoNotOptimize(f.cache.getThumbnail(f.texture, 20));
    }
}
BENCHMARK(BM_ThumbnailCacheMiss4096)->Unit(benchmark::kMillisecond)->Iterations(5);
