// Material and medium building: 10^4 materials of each simple type through getMaterial, and
// 10^4 glossy materials whose medium nodes all hold equal content, which must share one engine
// medium (the count is reported and checked).

#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/SceneNodeMedium.h"
#include "renderer/media/Medium.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using Vestra::Reference;

namespace
{

const int NUM_MATERIALS = 10000;

Reference<Vestra::WavelengthDependentParam> colour(double v)
{
    return new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(v));
}

Reference<Vestra::WavelengthIndependentParam> scalar(double v)
{
    return new Vestra::ConstantWavelengthIndependentParam(v);
}

// Each call makes a new medium and a new node that differ from earlier ones only in the UID.
// Sharing among them can therefore come only from comparing content, not from meeting the same
// object twice.
Reference<Vestra::SceneNodeMedium> glassNode(Vestra::SceneNodeUID uid)
{
    Reference<Vestra::BasicMedium> glass(new Vestra::BasicMedium());
    glass->name = Vestra::String("glass");
    Reference<Vestra::SceneNodeMedium> n(new Vestra::SceneNodeMedium());
    n->medium = glass;
    n->setUID(uid);
    return n;
}

// One API material of the benchmark's type code, its constant parameters varied by i.
Reference<Vestra::Material> simpleMaterial(int type, int i)
{
    // Seven values in turn, from 0.1 for i = 0 to about 0.786 for i = 6, then 0.1 again for i = 7.
    // The materials thus repeat their parameters but not their names.
    const double v = 0.1 + 0.8 * (i % 7) / 7.0;
    Reference<Vestra::Material> m;
    switch (type)
    {
    case Vestra::Material::Diffuse:
    {
        Reference<Vestra::DiffuseMaterial> d(new Vestra::DiffuseMaterial());
        d->albedo = colour(v);
        m = d;
        break;
    }
    case Vestra::Material::Phong:
    {
        Reference<Vestra::PhongMaterial> p(new Vestra::PhongMaterial());
        p->diffuse_albedo = colour(v);
        p->roughness = scalar(0.3);
        p->ior = 1.5;
        m = p;
        break;
    }
    case Vestra::Material::OrenNayar:
    {
        Reference<Vestra::OrenNayarMaterial> o(new Vestra::OrenNayarMaterial());
        o->albedo = colour(v);
        o->sigma = scalar(0.3);
        m = o;
        break;
    }
    // Has no parameters to vary, so these materials differ in name alone.
    case Vestra::Material::Null:
        m = new Vestra::NullMaterial();
        break;
    case Vestra::Material::DiffuseTransmitterType:
    {
        Reference<Vestra::DiffuseTransmitter> t(new Vestra::DiffuseTransmitter());
        t->albedo = colour(v);
        m = t;
        break;
    }
    // GlossyTransparentType arrives here, and so would any type code without a case of its own.
    default:
    {
        Reference<Vestra::GlossyTransparent> g(new Vestra::GlossyTransparent());
        g->roughness = scalar(0.2);
        // The offset keeps the medium UIDs apart from the material UIDs, which run from 1 to 10000
        // in the benchmark; the media use 100000 to 109999.
        g->medium_node = glassNode(100000 + i);
        m = g;
        break;
    }
    }
    m->name = Vestra::String("m" + std::to_string(i));
    return m;
}

void BM_BuildSimpleMaterials(benchmark::State& state)
{
    const int type = (int)state.range(0);
    // The API materials are made once and reused by all iterations, so only their conversion by
    // the loader is timed.
    std::vector<Reference<Vestra::Material>> api;
    for (int i = 0; i < NUM_MATERIALS; ++i)
        api.push_back(simpleMaterial(type, i));
    RefPtr<DataManagers> data_managers(new DataManagers(std::string()));
    size_t media = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A new loader per iteration: the UIDs repeat from pass to pass, and a loader kept from
        // the last one would already hold materials under them.
        RefPtr<Vestra::SceneLoader> loader(new Vestra::SceneLoader(data_managers));
        Vestra::SceneLoadContext context;
        state.ResumeTiming();
        // UIDs start at 1 and differ for each material, so no two materials of a pass compete for
        // the same one.
        for (int i = 0; i < NUM_MATERIALS; ++i)
            loader->getMaterial(api[i].getPointer(), context, (Vestra::SceneNodeUID)(i + 1), true);
        benchmark::DoNotOptimize(loader->materials.size());
        // Must be read while the loader still exists; it is released a few steps below.
        media = loader->mediaByUID.size();
        state.PauseTiming();
        // Releasing the loader here, with the timer paused, keeps the destruction of 10000
        // materials out of the result.
        loader.setNull();
        state.ResumeTiming();
    }
    state.counters["materials"] = NUM_MATERIALS;
    state.counters["engine_media"] = (double)media;
    // Only the glossy type is checked: its 10000 medium nodes have equal content and must end as a
    // single entry. For the other types the count is merely reported.
    if (type == Vestra::Material::GlossyTransparentType && media != 1)
        state.SkipWithError("equal media were not shared");
}

} // namespace

// Each argument is a Material type code, passed to simpleMaterial as it is, so a new type needs
// both a case there and an argument here.
BENCHMARK(BM_BuildSimpleMaterials)
    ->ArgName("type")
    ->Arg(Vestra::Material::Diffuse)
    ->Arg(Vestra::Material::Phong)
    ->Arg(Vestra::Material::OrenNayar)
    ->Arg(Vestra::Material::Null)
    ->Arg(Vestra::Material::DiffuseTransmitterType)
    ->Arg(Vestra::Material::GlossyTransparentType)
    ->Unit(benchmark::kMillisecond);
