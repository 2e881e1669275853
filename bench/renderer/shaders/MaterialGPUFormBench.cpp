// The GPU form of a scene of 1000 materials with constant parameters (Lambertian, glossy, coated
// Lambertian and blends of Lambertian and Oren-Nayar ones, each with its own values): every
// material's unique name, parameter information and data block, and the code of each distinct
// name once, as the GPU build compiles one program per name, from the shipped sources (read,
// parsed and renamed per material).
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Phong.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialCodeEmitters.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "sorrel/base/SourceBuffer.h"
#include "foundation/BufferOutStream.h"
#include "foundation/PlatformUtils.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// Makes a new parameter and a new spectrum on each call, so no two materials of the scene share
// one.
RefPtr<SpectrumMatParameter> grey(float v)
{
    return new ConstantSpectrumMatParameter(new UniformSpectrum(v));
}

RefPtr<ScalarMatParameter> scalar(float v)
{
    return new ConstantScalarMatParameter(v);
}

// Used both as a material of its own and inside others, under the coating and as one side of the
// blend.
RefPtr<Material> diffuse(float v)
{
    return new Diffuse(grey(v), nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                       MaterialCommonSettings());
}

// The kinds repeat with a period of five: 400 plain diffuse materials and 200 each of Phong,
// Coating and BlendMaterial. For example i = 7 has remainder 2 and becomes a Phong with v =
// 0.1056.
std::vector<RefPtr<Material>> scene()
{
    std::vector<RefPtr<Material>> materials;
    for (int i = 0; i < 1000; ++i)
    {
        // Runs from 0.1 to about 0.899, so it differs for each material and stays below 1 as a
        // reflectance.
        const float v = 0.1f + 0.0008f * static_cast<float>(i);
        switch (i % 5)
        {
        case 0:
        case 1:
            materials.push_back(diffuse(v));
            break;
        case 2:
            materials.push_back(new Phong(grey(v), nullptr, nullptr, nullptr, scalar(v), 1.5f,
                                          nullptr, nullptr, nullptr, 0, "", scalar(1.f), nullptr,
                                          MaterialCommonSettings()));
            break;
        case 3:
            materials.push_back(new Coating(nullptr, scalar(1e-7f), nullptr, nullptr, scalar(v),
                                            1.5f, nullptr, nullptr, nullptr, 0, scalar(1.f),
                                            diffuse(v), 0, MaterialCommonSettings()));
            break;
        default:
            // v sets the reflectance of both sides and the constant blend parameter too, so each
            // blend differs from the others in three places.
            materials.push_back(new BlendMaterial(
                diffuse(v),
                new OrenNayar(grey(v), scalar(0.3f), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              MaterialCommonSettings()),
                nullptr, nullptr, nullptr, nullptr, nullptr, new ConstantDisplaceMatParameter(v),
                false, 0, MaterialCommonSettings()));
            break;
        }
    }
    return materials;
}

// Works in two passes. The first visits all 1000 materials for names, parameter information and
// data; the second emits code once per distinct name. The second needs the first to be complete,
// because the settings of each program take the information gathered from every material.
void BM_GPUFormOf1000Materials(benchmark::State& state)
{
    const std::vector<RefPtr<Material>> materials = scene();
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    const ShaderMaterialCodeServices services;
    size_t programs = 0, bytes = 0;
    for (auto _ : state)
    {
        // The renamer and the containers below are made anew in each iteration, so that no names,
        // parameter values or data carry over and every iteration does the same work.
        const IdentifierRenamer renamer(true);
        MaterialParameterInfo info;
        BufferOutStream data;
        std::vector<MaterialTexture> textures;
        // Ordered by name, so the programs are emitted in the same order each time. The pointers
        // are borrowed from materials, which outlives the loop.
        std::map<std::string, const Material*> by_name;
        for (const RefPtr<Material>& m : materials)
        {
            const std::string name = m->getUniqueGPUName();
            // emplace leaves an existing entry alone, so the first material with a name stands for
            // all later ones that share it.
            by_name.emplace(name, m.getPointer());
            m->collectParameterInfo(info, name);
            m->writeGPUData(data, textures);
        }
        // Running totals over the distinct names, not over all materials: each program's start
        // offset is the sum of the data sizes of the programs before it.
        int32_t offset = 0;
        size_t num_buffers = 0;
        for (const auto& entry : by_name)
        {
            MaterialCodeGenSettings settings;
            // The same name under which collectParameterInfo gathered the values in the first
            // pass, so the two must stay equal.
            settings.name_prefix = entry.first;
            settings.resources_dir = resources;
            settings.start_offset = offset;
            settings.renamer = &renamer;
            settings.services = &services;
            settings.int_values = info.kinds;
            settings.float_values = info.constantValues;
            MaterialSourceBuffers code;
            // The count so far makes the buffer prefix distinct: if the first program emits 3
            // buffers, it uses m0 and the next one uses m3.
            entry.second->emitSorrelCode(settings, "m" + std::to_string(num_buffers), code);
            num_buffers += code.size();
            offset += entry.second->getGPUDataSize();
        }
        // These two come from the last iteration, which matches the others since the scene does
        // not change. bytes covers the data of all 1000 materials, programs only the distinct
        // names.
        programs = by_name.size();
        bytes = data.buf.size();
        benchmark::DoNotOptimize(num_buffers);
    }
    state.counters["programs"] = static_cast<double>(programs);
    state.counters["data_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GPUFormOf1000Materials)->Unit(benchmark::kMillisecond);

} // namespace
