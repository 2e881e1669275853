// The scene values the loader converts: spectra of every kind, wavelength and angle tables,
// texture-coordinate generators and the material parameters built from them, all read from
// the input bytes as a parsed scene would hand them over. Every conversion must either succeed,
// giving spectra whose lookups at path wavelengths stay inside their tables, or end in
// Vestra::SceneLoaderExcep.

#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/Rotation.h"
#include "foundation/TaskManager.h"
#include "fuzz/FuzzBytes.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/spectra/Spectrum.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/spectra/SampleWavelengths.h"

#include <cstring>

#include <cstdint>
#include <cstdlib>
#include <string>

using Vestra::Reference;

namespace
{

double realFrom(FuzzBytes& in)
{
    // Mostly plain numbers, sometimes the bit patterns of the input (NaN, infinities).
    const uint8_t mode = in.byte();
    if (mode < 200)
        return (double)in.i() / 65536.0;
    uint64_t bits = (uint64_t)(uint32_t)in.i() | ((uint64_t)(uint32_t)in.i() << 32);
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

// Wavelengths in metres near the visible band, or anything.
double wavelengthFrom(FuzzBytes& in)
{
    if (in.byte() < 200)
        return (300.0 + (double)(in.byte() * 2)) * 1e-9;
    return realFrom(in);
}

Reference<Vestra::Spectrum> wavelengthDependenceFrom(FuzzBytes& in)
{
    switch (in.byte() % 6)
    {
    case 0:
        return new Vestra::BlackBodySpectrum(realFrom(in), realFrom(in));
    case 1:
        return new Vestra::PeakSpectrum(realFrom(in), realFrom(in), realFrom(in), realFrom(in));
    case 2:
        return new Vestra::RGBSpectrum(realFrom(in), realFrom(in), realFrom(in), realFrom(in));
    case 3:
    {
        const double start = wavelengthFrom(in), end = wavelengthFrom(in);
        Vestra::Vector<double> values;
        const size_t n = in.byte() % 40;
        for (size_t i = 0; i < n; ++i)
            values.push_back(realFrom(in));
        return new Vestra::RegularSpectrum(start, end, values);
    }
    case 4:
        return new Vestra::UniformSpectrum(realFrom(in));
    default:
        return Reference<Vestra::Spectrum>();
    }
}

Reference<Vestra::Rotation> rotationFrom(FuzzBytes& in)
{
    switch (in.byte() % 3)
    {
    case 0:
    {
        double m[9];
        for (double& x : m)
            x = realFrom(in);
        return new Vestra::MatrixRotation(m);
    }
    case 1:
        return new Vestra::AxisRotation(realFrom(in), realFrom(in), realFrom(in), realFrom(in));
    default:
        return Reference<Vestra::Rotation>();
    }
}

Reference<Vestra::TexCoordGenerator> generatorFrom(FuzzBytes& in)
{
    switch (in.byte() % 4)
    {
    case 0:
    {
        double m[4], t[2];
        for (double& x : m)
            x = realFrom(in);
        for (double& x : t)
            x = realFrom(in);
        return new Vestra::UVTexCoordGenerator(m, t);
    }
    case 1:
        return new Vestra::SphericalTexCoordGenerator(rotationFrom(in));
    case 2:
        return new Vestra::SphericalEnvTexCoordGenerator(rotationFrom(in));
    default:
        return Reference<Vestra::TexCoordGenerator>();
    }
}

Vestra::Texture textureFrom(FuzzBytes& in)
{
    Vestra::Texture t;
    // No file by these names exists: the grey substitute is bound.
    t.path = Vestra::String("/nonexistent/vestra_fuzz_" + std::to_string(in.byte() % 4) + ".png");
    t.a = realFrom(in);
    t.b = realFrom(in);
    t.c = realFrom(in);
    t.exponent = realFrom(in);
    t.exponent_set = in.byte() & 1;
    t.smooth = in.byte() & 1;
    t.uv_set_index = in.byte() % 3;
    t.tex_coord_generation = generatorFrom(in);
    return t;
}

void checkLookups(const ::Spectrum& s)
{
    for (float u = 0.f; u < 1.f; u += 0.0625f)
    {
        SpectralVector w, out;
        sampleWavelengths(w, u);
        s.evaluateVector(w, out);
    }
    s.evaluate(400.f);
    s.evaluate(699.9f);
}

struct Loader
{
    Loader()
        : task_manager(1), data_managers(new DataManagers(std::string())),
          loader(new Vestra::SceneLoader(data_managers))
    {
        context.taskManager = &task_manager;
    }
    TaskManager task_manager;
    RefPtr<DataManagers> data_managers;
    RefPtr<Vestra::SceneLoader> loader;
    Vestra::SceneLoadContext context;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Loader l;
    l.context.missingFiles.clear();
    FuzzBytes in{data, size};
    const Vestra::String name("fuzz");
    const Reference<Vestra::ShaderInfo> no_shader;
    while (!in.empty())
    {
        try
        {
            switch (in.byte() % 6)
            {
            case 0:
            {
                const RefPtr<::Spectrum> s = Vestra::SceneLoader::buildSpectrum(wavelengthDependenceFrom(in));
                checkLookups(*s);
                break;
            }
            case 1:
            {
                Reference<Vestra::TabulatedSpectralData> t(new Vestra::TabulatedSpectralData());
                t->start_wavelength = wavelengthFrom(in);
                t->end_wavelength = wavelengthFrom(in);
                t->num_rows = (int32_t)(in.byte() % 8) - 1;
                t->num_columns = (int32_t)(in.byte() % 8) - 1;
                const size_t n = in.byte() % 64;
                for (size_t i = 0; i < n; ++i)
                    t->values.push_back(realFrom(in));
                const auto table = Vestra::SceneLoader::buildAngleWavelengthTable(t);
                if (table)
                    for (float x = 350.f; x < 750.f; x += 25.f)
                        table->getValue(x, (float)in.byte() / 100.f);
                break;
            }
            case 2:
                l.loader->buildTexCoordGenerator(generatorFrom(in));
                break;
            case 3:
            {
                Reference<Vestra::TextureWavelengthDependentParam> p(
                    new Vestra::TextureWavelengthDependentParam());
                p->texture = textureFrom(in);
                l.loader->buildSpectrumMatParameter(l.context, name, p, no_shader);
                break;
            }
            case 4:
            {
                Reference<Vestra::WavelengthDependentParam> p(
                    new Vestra::ConstantWavelengthDependentParam(wavelengthDependenceFrom(in)));
                l.loader->buildSpectrumMatParameter(l.context, name, p, no_shader);
                break;
            }
            default:
            {
                Reference<Vestra::TextureWavelengthIndependentParam> p(
                    new Vestra::TextureWavelengthIndependentParam());
                p->texture = textureFrom(in);
                if (in.byte() & 1)
                    l.loader->buildScalarMatParameter(l.context, name, p, no_shader);
                else
                    l.loader->buildRoughnessFromExponent(l.context, name, p);
                break;
            }
            }
        }
        catch (Vestra::SceneLoaderExcep&)
        {
        }
    }
    return 0;
}
