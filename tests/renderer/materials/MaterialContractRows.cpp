#include "tests/renderer/materials/MaterialContractRows.h"

#include "renderer/materials/Diffuse.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/Translucent.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/SumMaterial.h"
#include "tests/renderer/materials/GlassTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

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
        // Transmitters.
        {"TranslucentTinted", tintedRoughGlass, ContractRow::Scattering, false},
        {"TranslucentRoughWater", roughWater, ContractRow::Scattering, false},
        {"DiffuseTransmitter", diffuseTransmitter, ContractRow::Scattering, false},
    };
    return rows;
}
