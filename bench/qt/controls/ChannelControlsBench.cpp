// Binding the channel rows of a material page: the twenty rows of a material, one setParam each,
// every channel on a texture whose thumbnails the cache holds. A bind decodes no image: the
// decode counter must stay 0.

#include "qt/controls/DisplacementControl2.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/Vec3ParamControl.h"
#include "qt/controls/WavelengthDependentControl2.h"
#include "qt/controls/WavelengthIndependentControl2.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "tests/qt/controls/ThumbnailTestImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::string resourcesDirectory()
{
    return QDir(QCoreApplication::applicationDirPath() + "/../Resources")
        .absolutePath()
        .toStdString();
}

// Requires a non-null record.texture. The source type is left to the caller, because the normal
// map's enum differs from that of the other channels.
template <class Record> void putOnTexture(Record& record, const std::string& path)
{
    record.texture->path = path;
    record.texture_shader_mode = 1;
    record.enabled = true;
}

// Members are destroyed in reverse order, so the window and its rows go before the material, the
// cache, the manager and the folder of texture files.
struct Page
{
    QTemporaryDir dir;
    UIMaterialWindowManager manager;
    ThumbnailCache cache{resourcesDirectory()};
    UIMaterial material{false};
    QWidget window;
    std::vector<std::function<void()>> binds;

    Page()
    {
        UIMaterialWindowManager::setInstance(&manager);
        ThumbnailCache::setInstance(&cache);
        auto* layout = new QVBoxLayout(&window);
        int n = 0;
        // Each call writes a new file, so no two rows share a cache entry. The path takes n before
        // the increment and the pixel function copies it after: t0.png is drawn with n = 1, its
        // red running 1 to 255 and then wrapping to 0 at x = 255.
        auto texture = [&]
        {
            const std::string path = dir.path().toStdString() + "/t" + std::to_string(n++) + ".png";
            guitest::writePng(path, 256, 256, 3,
                              [n](int x, int y, unsigned char* p)
                              {
                                  p[0] = static_cast<unsigned char>(x + n);
                                  p[1] = static_cast<unsigned char>(y);
                                  p[2] = static_cast<unsigned char>(x ^ y);
                              });
            return path;
        };
        const DisplayUnit metres("Metres", " m", 1.0);
        // The loops make 7 spectral, 9 scalar and 3 length rows, and the normal map is the
        // twentieth. They go through pointers to the material's own references, so that a record
        // made for a null slot is stored in the material.
        for (UIWavelengthDependentParamRef* r :
             {&material.albedo, &material.absorption_layer_transmittance,
              &material.specular_reflectivity, &material.base_emission, &material.emission,
              &material.transmittance, &material.absorption})
        {
            if (r->isNull())
                *r = new UIWavelengthDependentParam(UIChannel::Albedo);
            putOnTexture(**r, texture());
            (*r)->type = UIChannelSource::Texture;
            auto* row = new WavelengthDependentControl2(&window);
            layout->addWidget(row);
            // The closure holds its own reference to the record, since r is gone once the loop
            // ends. The row is a plain pointer, owned by the window.
            const UIWavelengthDependentParamRef record = *r;
            binds.push_back([row, record] { row->setParam(record, "Spectral:", 1); });
        }
        for (UIWavelengthIndependentParamRef* r :
             {&material.roughness, &material.sigma, &material.fresnel_scale,
              &material.front_roughness, &material.back_roughness, &material.front_fresnel_scale,
              &material.back_fresnel_scale, &material.r_f, &material.thickness})
        {
            if (r->isNull())
                *r = new UIWavelengthIndependentParam(UIChannel::Roughness);
            putOnTexture(**r, texture());
            (*r)->type = UIChannelSource::Texture;
            auto* row = new WavelengthIndependentControl2(&window);
            layout->addWidget(row);
            const UIWavelengthIndependentParamRef record = *r;
            binds.push_back([row, record] { row->setParam(record, "Scalar:", 1, DisplayUnit()); });
        }
        for (UIDisplacementParamRef* r : {&material.blend, &material.bump, &material.displacement})
        {
            if (r->isNull())
                *r = new UIDisplacementParam(UIChannel::Displacement);
            putOnTexture(**r, texture());
            (*r)->type = UIChannelSource::Texture;
            auto* row = new DisplacementControl2(&window);
            layout->addWidget(row);
            const UIDisplacementParamRef record = *r;
            binds.push_back([row, record, metres] { row->setParam(record, "Length:", 1, metres); });
        }
        // No record is made here for a null slot, so the material must come with its normal map
        // and that map's texture.
        putOnTexture(*material.normal_map, texture());
        material.normal_map->type = UIVec3Source::Texture;
        auto* normal = new Vec3ParamControl(&window);
        layout->addWidget(normal);
        const UIVec3ParamRef record = material.normal_map;
        binds.push_back([normal, record] { normal->setParam(record, "Normal:", 1); });
        window.show();
    }

    ~Page()
    {
        // The destructor body runs before any member is destroyed, so both registrations are
        // dropped while the cache and the manager still exist.
        ThumbnailCache::clearInstance();
        UIMaterialWindowManager::clearInstance();
    }

    void bindAll()
    {
        for (const std::function<void()>& bind : binds)
            bind();
    }
};

} // namespace

static void BM_BindTwentyChannelRows(benchmark::State& state)
{
    // Benchmark may call this function several times while it settles the iteration count. Each
    // call writes the textures and builds the page anew, outside the timed loop.
    Page page;
    page.bindAll(); // the first bind fills the cache, as the first showing of a node does
    const uint64_t decodes = page.cache.decodeCount();
    // Every pass gives the same rows the same records again. The loop itself runs no events, so
    // painting that Qt defers to the event loop is not timed.
    for (auto _ : state)
        page.bindAll();
    state.counters["rows"] = double(page.binds.size());
    // This is the total over all iterations, not an average, so even one decode in a long run
    // shows as 1.
    state.counters["decodes"] = double(page.cache.decodeCount() - decodes);
}
BENCHMARK(BM_BindTwentyChannelRows)->Unit(benchmark::kMillisecond);
