#include "tests/renderer/materials/MaterialContractRows.h"

#include "renderer/materials/Coating.h"
#include "renderer/materials/ComplexIOR.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/DoubleSidedThinMaterial.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/MeasuredBRDFMaterial.h"
#include "renderer/materials/Translucent.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Phong.h"
#include "renderer/materials/SumMaterial.h"
#include "tests/renderer/materials/GlossyTestSupport.h"
#include "tests/renderer/materials/GlassTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/materials/MeasuredBRDFTestSupport.h"

#include <string>

using namespace mattest;

namespace
{
RefPtr<Material> greyDiffuse()
{
    SpectralVector lanes;
    for (int i = 0; i < 8; ++i)
        lanes[i] = 0.2f + 0.1f * static_cast<float>(i);
    return RefPtr<Material>(
        new Diffuse(RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(lanes, 0)), nullptr,
                    nullptr, nullptr, nullptr, nullptr, 0, false, MaterialCommonSettings()));
}

RefPtr<Material> roughDiffuse()
{
    SpectralVector lanes;
    for (int i = 0; i < 8; ++i)
        lanes[i] = 0.9f - 0.1f * static_cast<float>(i);
    return RefPtr<Material>(new OrenNayar(
        RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(lanes, 0)), constantScalar(0.5f),
        nullptr, nullptr, nullptr, nullptr, nullptr, 0, MaterialCommonSettings()));
}

// Oren-Nayar gives its reverse density only when asked: the blend must ask whenever the path is
// adjoint, or the mixed density of light paths loses the unchosen child's share.
RefPtr<Material> diffuseRoughBlend()
{
    return RefPtr<Material>(new BlendMaterial(
        greyDiffuse(), roughDiffuse(), nullptr, nullptr, nullptr, nullptr, nullptr,
        RefPtr<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.35)), false, 0,
        MaterialCommonSettings()));
}

// Lanes rising from low to high, as a spectral colour.
RefPtr<SpectrumMatParameter> rising(float low, float high)
{
    SpectralVector lanes;
    for (int i = 0; i < 8; ++i)
        lanes[i] = low + (high - low) * static_cast<float>(i) / 7.f;
    return RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(lanes, 0));
}

RefPtr<Material> phong(float roughness, const RefPtr<SpectrumMatParameter>& reflectivity,
                       const std::string& nk_data = "", ComplexIOR* cache = nullptr)
{
    return RefPtr<Material>(new Phong(rising(0.3f, 0.9f), reflectivity, nullptr, nullptr,
                                      constantScalar(roughness), 1.5f, nullptr, nullptr, nullptr, 0,
                                      nk_data, constantScalar(1.f), cache,
                                      MaterialCommonSettings()));
}

// A Drude metal written once per run to a directory of its own, and the cache that reads it.
ComplexIOR& drudeCache()
{
    static const glossytest::TempDir dir;
    static ComplexIOR cache((dir.write("drude.nk", glossytest::drudeMetalText()), dir.path));
    return cache;
}

RefPtr<Material> coating(float roughness, const RefPtr<Material>& substrate, bool film)
{
    return RefPtr<Material>(new Coating(
        film ? rising(2e4f, 2e5f) : RefPtr<SpectrumMatParameter>(), constantScalar(4e-7f), nullptr,
        nullptr, constantScalar(roughness), 1.6f, nullptr, nullptr, nullptr, 0,
        constantScalar(0.9f), substrate, film ? 1 : 0, MaterialCommonSettings()));
}

// A sheet with a glossy front (whose reverse density is 0 unless asked for) and a grey back.
RefPtr<Material> sheet(float r_f)
{
    return RefPtr<Material>(new DoubleSidedThinMaterial(
        nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, phong(0.5f, nullptr), greyDiffuse(),
        constantScalar(r_f), rising(0.4f, 1.f), constantScalar(0.4f), constantScalar(0.6f),
        constantScalar(1.f), constantScalar(0.7f), 0, MaterialCommonSettings()));
}
// Transmitters: rough glass tinted on refraction, rough water whose roughness is evaluated per
// hit, and the Lambertian transmitter (whose light paths sample about the geometric normal).
// The glass lobes are kept wide enough for the table's sphere grid; the narrow ones have their
// own tests.
RefPtr<Material> tintedRoughGlass()
{
    SpectralVector tint;
    for (int i = 0; i < 8; ++i)
        tint[i] = 0.3f + 0.1f * static_cast<float>(i);
    return RefPtr<Material>(new Translucent(
        constantScalar(0.7f), glasstest::glassMedium(1.5f),
        RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(tint, 0)), nullptr, nullptr,
        nullptr, nullptr, nullptr, 0, MaterialCommonSettings()));
}

RefPtr<Material> roughWater()
{
    return RefPtr<Material>(new Translucent(
        RefPtr<ScalarMatParameter>(new FixedScalarParameter(0.9f, false)),
        glasstest::glassMedium(1.33f), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
        MaterialCommonSettings()));
}

RefPtr<Material> diffuseTransmitter()
{
    SpectralVector lanes;
    for (int i = 0; i < 8; ++i)
        lanes[i] = 0.85f - 0.1f * static_cast<float>(i);
    return RefPtr<Material>(new DiffuseTransmitter(
        RefPtr<SpectrumMatParameter>(new FixedSpectrumParameter(lanes, 0)), nullptr, nullptr,
        nullptr, nullptr, nullptr, 0, nullptr, MaterialCommonSettings()));
}

// Measured materials, read once per run: the tables are immutable and the MERL one is large.
RefPtr<Material> measured(const std::string& path)
{
    return RefPtr<Material>(new MeasuredBRDFMaterial(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     0, path, MaterialCommonSettings()));
}

RefPtr<Material> measuredLambertian()
{
    static const RefPtr<Material> m = measured(measuredtest::lambertianMerlPath());
    return m;
}

// Not symmetric in its two elevations: light paths must evaluate it with the light's direction
// first, as evaluateBSDF does for swapped adjoint vertices.
RefPtr<Material> measuredAsymmetric()
{
    static const RefPtr<Material> m = measured(measuredtest::referenceBrdfPath());
    return m;
}
} // namespace

const std::vector<ContractRow>& contractRows()
{
    static const std::vector<ContractRow> rows = {
        {"Diffuse", greyDiffuse, ContractRow::Scattering, true},
        {"OrenNayar", roughDiffuse, ContractRow::Scattering, true},
        {"BlendDiffuseOrenNayar", diffuseRoughBlend, ContractRow::Scattering, true},
        {"Sum",
         []
         {
             return RefPtr<Material>(
                 new SumMaterial({RefPtr<Material>(new NullMaterial(constantSpectrum(1.f), nullptr,
                                                                    0, MaterialCommonSettings()))},
                                 {constantScalar(1.f)}));
         },
         ContractRow::Absorbing, false},
        {"Null",
         [] {
             return RefPtr<Material>(
                 new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()));
         },
         ContractRow::Delta, false},
        {"PhongDielectric", [] { return phong(0.4f, nullptr); }, ContractRow::Scattering, true},
        {"PhongSchlickMetal", [] { return phong(0.5f, rising(0.2f, 0.95f)); },
         ContractRow::Scattering, true},
        {"PhongMeasuredMetal", [] { return phong(0.5f, nullptr, "drude.nk", &drudeCache()); },
         ContractRow::Scattering, true},
        {"CoatingOverDiffuse", [] { return coating(0.4f, greyDiffuse(), true); },
         ContractRow::Scattering, true},
        {"CoatingOverPhong", [] { return coating(0.5f, phong(0.7f, nullptr), false); },
         ContractRow::Scattering, true},
        {"CoatingOverCoating",
         [] { return coating(0.45f, coating(0.8f, greyDiffuse(), false), true); },
         ContractRow::Scattering, true},
        {"DoubleSidedThinRf0", [] { return sheet(0.f); }, ContractRow::Scattering, true},
        {"DoubleSidedThinRf05", [] { return sheet(0.5f); }, ContractRow::Scattering, true},
        {"DoubleSidedThinRf1", [] { return sheet(1.f); }, ContractRow::Scattering, true},
        {"ExitPortal", [] { return RefPtr<Material>(new ExitPortalMaterial(nullptr)); },
         ContractRow::Delta, false},
        // Transmitters.
        {"TranslucentTinted", tintedRoughGlass, ContractRow::Scattering, false},
        {"TranslucentRoughWater", roughWater, ContractRow::Scattering, false},
        {"DiffuseTransmitter", diffuseTransmitter, ContractRow::Scattering, false},
        // Measured tables.
        {"MeasuredLambertianMERL", measuredLambertian, ContractRow::Scattering, true},
        {"MeasuredAsymmetricTable", measuredAsymmetric, ContractRow::Scattering, false},
    };
    return rows;
}
