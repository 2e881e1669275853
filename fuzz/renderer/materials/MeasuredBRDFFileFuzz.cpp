// Builds the measured material from a spectral reflectance file (".brdf") made of arbitrary
// bytes. Bad files must end in MaterialExcep, never in a crash, a hang or an allocation beyond
// what the file holds; a table that loads must answer lookups at any angles and wavelengths
// (NaN, infinite and out-of-range ones included) from inside its storage.

#include "fuzz/FuzzBytes.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "renderer/materials/MeasuredBRDFMaterial.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"

#include <cmath>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = writeFuzzInput("brdf", data, size);
    RefPtr<Material> m;
    try
    {
        m = new MeasuredBRDFMaterial(nullptr, nullptr, nullptr, nullptr, nullptr, 0, path,
                                     MaterialCommonSettings());
    }
    catch (const MaterialExcep&)
    {
        return 0;
    }
    const auto& table = *static_cast<const MeasuredBRDFMaterial&>(*m).spectral_table;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float angles[] = {0.f, 1.5707964f, -1.f, 7.f, 1e30f, -inf, inf, nan};
    SpectralVector wl, out;
    for (int k = 0; k < 8; ++k)
        wl[k] = k < 2 ? (k == 0 ? nan : -inf) : 300.f + 80.f * k;
    float sum = 0.f;
    for (float a : angles)
        for (float b : angles)
        {
            table.lookup(a, b, a - b, wl, out);
            sum += out.sum();
        }

    // The material's operations over the table.
    FullHitInfo hit;
    hit.geometric_normal = hit.shading_normal = hit.pre_bump_shading_normal =
        Vec4f(0.f, 0.f, 1.f, 0.f);
    ThreadContext context;
    MersenneTwister rng(static_cast<uint32_t>(size));
    SampleSource source;
    source.rng = &rng;
    ScatterArgs args;
    args.geometric_normal = hit.geometric_normal;
    args.time = 0.f;
    args.recomputeShadingNormal = false;
    args.entering_medium = false;
    ScatterResults r;
    for (int adjoint = 0; adjoint < 2; ++adjoint)
        if (m->scatter(context, args, source, hit, wl, Vec4f(0.6f, 0.f, -0.8f, 0.f), adjoint != 0,
                       true, r))
            sum += r.bsdf.sum();
    volatile float sink = sum;
    (void)sink;
    return 0;
}
