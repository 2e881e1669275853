// The texture control's redraw after an edit of a, b, c or the gamma (from the cached 300-pixel
// thumbnail: no file is read), and the aperture picture of a 32-blade shape.

#include "api/scene/ApertureShape.h"
#include "qt/controls/AperturePreview.h"
#include "qt/controls/TextureControl2.h"
#include "qt/controls/ThumbnailCache.h"
#include "tests/qt/controls/ThumbnailTestImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace
{

std::string resourcesDirectory()
{
    return QDir(QCoreApplication::applicationDirPath() + "/../Resources").absolutePath().toStdString();
}

} // namespace

// One edit of a value box: the texture is written, the preview and the facts drawn again.
static void BM_TexturePreviewRedrawOnEdit(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/texture.png";
    uint32_t noise = 7;
    guitest::writePng(path, 1024, 1024, 3,
                      [&](int x, int y, unsigned char* p)
                      {
                          noise = noise * 1664525u + 1013904223u;
                          p[0] = static_cast<unsigned char>(x / 4);
                          p[1] = static_cast<unsigned char>(y / 4);
                          p[2] = static_cast<unsigned char>(noise >> 24);
                      });
    ThumbnailCache cache(resourcesDirectory());
    ThumbnailCache::setInstance(&cache);
    {
        TextureControl2 control;
        UITextureRef texture(new UITexture);
        texture->path = path;
        control.setTexture(texture, 0, DisplayUnit());
        const uint64_t decodes = cache.decodeCount();
        QDoubleSpinBox* boxes[4] = {control.spinA, control.spinB, control.spinC,
                                    control.spinExponent};
        int i = 0;
        for (auto _ : state)
        {
            // Each box takes another value than it holds, so each is an edit.
            QDoubleSpinBox* box = boxes[i % 4];
            const int turn = (i / 4 + 1) & 1;
            box->setValue(box == control.spinExponent ? 1.8 + 0.1 * turn : 0.25 * turn);
            ++i;
        }
        if (i >= 4 && (texture->exponent != control.spinExponent->value() || !texture->exponent_set))
            state.SkipWithError("the edits did not reach the texture");
        if (cache.decodeCount() != decodes)
            state.SkipWithError("an edit read the file again");
    }
    ThumbnailCache::clearInstance();
}
BENCHMARK(BM_TexturePreviewRedrawOnEdit)->Unit(benchmark::kMillisecond);

static void BM_AperturePreview(benchmark::State& state)
{
    const Vestra::ApertureGenerated shape(int(state.range(0)), 0.45, 0.5, 0.1);
    for (auto _ : state)
        benchmark::DoNotOptimize(drawAperturePreview(shape));
}
BENCHMARK(BM_AperturePreview)->Arg(6)->Arg(32)->Unit(benchmark::kMillisecond);
